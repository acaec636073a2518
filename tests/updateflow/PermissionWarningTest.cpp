// The permission warning is for a hub the user cannot open, not for a node the update's rescans
// meet before udev has given the user access to it.
#include "FlowWindow.h"

#include <QPushButton>

#include <string>
#include <vector>

using namespace flow;
using namespace hublink;
namespace ut = hidiap::updatetexts;

namespace {

// Each new node of the hub (boot loader, application after the restart) is listed at once but
// opens only 700 ms later, when its add event comes: the rescans every 500 ms meet it before.
TEST(PermissionWarning, NotGivenForANodeARunsRescanMeetsEarly) {
    FlowWindow fw;
    fw.UseImage(SmallImage());
    std::vector<std::string> warnings;
    fw.w->FHidCtl->OnPermissionDenied = [&](const HidDeviceInfo& info) {
        warnings.push_back(PermissionDeniedWarning(info));
    };
    fw.hub.setAccessDelay(Ms(700));
    fw.bus.clearTrace();
    fw.w->btnUpdate->click();
    ASSERT_EQ(fw.LogLines().last(), T(ut::DONE));
    // The rescans did meet nodes that refused them.
    int refused = 0;
    for (const auto& e : fw.hub.trace().ofKind(emuhub::TraceKind::FaultFired))
        refused += e.text.find("open denied") != std::string::npos;
    EXPECT_GT(refused, 0) << fw.hub.trace().dump();
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    PumpFor(1200);
    EXPECT_TRUE(warnings.empty());
}

// A hub that still cannot be opened after its add event and the retries is reported, once.
TEST(PermissionWarning, GivenOnceForAHubThatStaysClosed) {
    FlowWindow fw(false);
    std::vector<std::string> warnings;
    fw.w->FHidCtl->OnPermissionDenied = [&](const HidDeviceInfo& info) {
        warnings.push_back(PermissionDeniedWarning(info));
    };
    fw.hub.setOpenDenied(true);
    fw.hub.plug();
    ASSERT_TRUE(PumpUntil([&] { return !warnings.empty(); }, 3000));
    PumpFor(1000);
    EXPECT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(fw.hub.path()), std::string::npos);
    // It points at what the package installs, and says what the manual page says: reload and
    // trigger, no replug.
    EXPECT_NE(warnings[0].find("`man hidiap`"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("sudo udevadm control --reload && sudo udevadm trigger"),
              std::string::npos)
        << warnings[0];
    EXPECT_NE(warnings[0].find("no replug"), std::string::npos) << warnings[0];
    EXPECT_EQ(warnings[0].find("README"), std::string::npos) << warnings[0];
}

} // namespace

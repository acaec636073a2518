// A click on 检查版本 or 升级 while a Tool-page refresh read waits for a slow hub's reply is not
// dropped: it runs right after that read, which still shows its own reply.
#include "FlowWindow.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <ostream>

using namespace flow;
using namespace hublink;
namespace ut = hidiap::updatetexts;

namespace {

struct ClickCase {
    const char* name;
    bool connect; // 检查版本
    bool update;  // 升级 (after 检查版本 when both)
};

void PrintTo(const ClickCase& c, std::ostream* os) {
    *os << c.name;
}

class ClickInsideARefreshRead : public ::testing::TestWithParam<ClickCase> {};

TEST_P(ClickInsideARefreshRead, RunsRightAfterTheRead) {
    const ClickCase c = GetParam();
    FlowWindow fw;
    fw.UseImage(SmallImage());
    emuhub::RunData data;
    data.voltage = 4660;
    fw.hub.setRunData(data);
    fw.hub.setVersion({0x11, 0x10, 0x01, 0x01});
    // Every running-data reply comes 80 ms late: the refresh spends most of its time waiting.
    fw.hub.addLateReply(CMD_GET_RUNDATA, 0, Ms(80));
    fw.w->pgcMain->setCurrentWidget(fw.w->rztbshtTool);
    fw.bus.clearTrace();
    fw.w->chkRefresh->click();

    // Only running-data frames so far: the first read's attempts. On a loaded machine its first
    // attempt may run out of time before the late reply is taken, and the read retries; the
    // retries are still that read.
    int clicks = 0;
    Probe clicker(2, [&] {
        if (clicks > 0 || !OnlyReads(fw.hub.trace().receivedCommands()) || !fw.w->ExchangeBusy())
            return;
        ++clicks;
        if (c.connect)
            fw.w->btnConnect->click();
        if (c.update) {
            fw.w->btnUpdate->click();
            fw.w->btnUpdate->click(); // a second click on a waiting request adds nothing
        }
    });
    ASSERT_TRUE(PumpUntil([&] { return clicks > 0; }, 3000));
    // The click did not start an exchange inside the read's wait.
    EXPECT_TRUE(OnlyReads(fw.hub.trace().receivedCommands())) << fw.hub.trace().dump();

    const auto done = [&] {
        const bool checked =
            !c.connect || fw.w->lblDeviceVersion->text().contains(QStringLiteral("1.1.10.0101"));
        const bool updated =
            !c.update || (!fw.LogLines().isEmpty() && fw.LogLines().last() == T(ut::DONE) &&
                          fw.w->pnlUpdate->isEnabled());
        return checked && updated;
    };
    ASSERT_TRUE(PumpUntil(done, 8000)) << fw.hub.trace().dump();
    clicker.timer.stop();
    if (c.update)
        fw.w->chkRefresh->setChecked(false); // already off: the update unchecked it
    else
        fw.w->chkRefresh->click();

    const emuhub::Trace trace = fw.hub.trace();
    const auto commands = trace.receivedCommands();
    // Right after the read (its one attempt, or its retries): nothing else comes between.
    const auto firstOther = std::find_if(commands.begin(), commands.end(),
                                         [](std::uint8_t c) { return c != CMD_GET_RUNDATA; });
    ASSERT_NE(firstOther, commands.end()) << trace.dump();
    EXPECT_TRUE(OnlyReads({commands.begin(), firstOther})) << trace.dump();
    EXPECT_EQ(*firstOther, c.connect ? CMD_GET_VERSION : CMD_GET_STATE) << trace.dump();
    EXPECT_EQ(fw.w->edtVolt->text(), QStringLiteral("4660"));
    if (c.update) {
        EXPECT_EQ(fw.hub.imagesApplied(), 1u);
        EXPECT_EQ(trace.countReceived(CMD_ENTER_UPDATE), 1u) << "one update for two clicks";
        EXPECT_FALSE(fw.w->chkRefresh->isChecked());
    }
    EXPECT_FALSE(trace.anyRuleBroken());
}

INSTANTIATE_TEST_SUITE_P(Buttons, ClickInsideARefreshRead,
                         ::testing::Values(ClickCase{"CheckVersion", true, false},
                                           ClickCase{"Update", false, true},
                                           ClickCase{"CheckThenUpdate", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A window closed while such a click waits for the read: the click is forgotten, so no update
// starts behind the closed window.
TEST(ClickInsideARefreshRead, CloseMeanwhileForgetsTheClick) {
    FlowWindow fw;
    fw.UseImage(SmallImage());
    fw.hub.addLateReply(CMD_GET_RUNDATA, 1, Ms(80));
    fw.bus.clearTrace();
    bool clicked = false;
    Probe clicker(2, [&] {
        if (clicked || fw.hub.trace().countReceived(CMD_GET_RUNDATA) != 1 || !fw.w->ExchangeBusy())
            return;
        clicked = true;
        fw.w->btnUpdate->click();
        fw.w->close();
    });
    fw.w->btnRead->click();
    clicker.timer.stop();
    ASSERT_TRUE(clicked);
    PumpFor(300);
    EXPECT_FALSE(fw.w->isVisible());
    // The read's frames alone. On a loaded machine its first attempt may run out of time before
    // the late reply is taken, and the read retries; the retries are still that read.
    EXPECT_TRUE(OnlyReads(fw.hub.trace().receivedCommands())) << fw.hub.trace().dump();
    EXPECT_TRUE(fw.LogLines().isEmpty());
}

} // namespace

// A hub that is plugged in but whose node refuses the user (no udev rule yet): the window says
// so in its bottom strip and in what 检查版本 and 升级 log, never "设备未连接", writes nothing to
// it, and takes it as usual once access is given, without a replug.
#include "FlowWindow.h"

#include <QAccessible>
#include <QPushButton>

#include <memory>
#include <ostream>

using namespace flow;
using namespace hublink;
namespace ut = hidiap::updatetexts;

namespace {

// Long enough for udev's event and the layer's retries before it gives up on the node.
constexpr int REFUSAL_MS = 3000;

// What the bottom strip says while the status strip is hidden (empty when it says nothing).
QString Notice(const FlowWindow& fw) {
    return fw.w->lblHubNotice->isHidden() ? QString() : fw.w->lblHubNotice->text();
}

QString LampDescription(const FlowWindow& fw) {
    QAccessibleInterface* lamp = QAccessible::queryAccessibleInterface(fw.w->imgIndicator);
    return lamp ? lamp->text(QAccessible::Description) : QStringLiteral("<no interface>");
}

bool HubTaken(const FlowWindow& fw) {
    return fw.w->FHub != nullptr && fw.w->FHub->HasReader();
}

// The window made anew over a bus whose hub is already plugged in, as at program start.
void RestartWindow(FlowWindow& fw) {
    fw.w.reset();
    fw.w = std::make_unique<TfrmMain>(fw.bus);
    fw.w->show();
}

// How access comes: the rule and `udevadm trigger` (a "change" event for the node), or the rule
// and any later scan (another device plugged in).
enum class Grant { ChangeEvent, LaterScan };

struct AccessCase {
    const char* name;
    bool presentAtStart; // plugged in before the program started, or while it runs
    Grant grant;
};
void PrintTo(const AccessCase& c, std::ostream* os) {
    *os << c.name;
}

class HubWithoutAccess : public ::testing::TestWithParam<AccessCase> {};

TEST_P(HubWithoutAccess, SaidInTheStripAndTheLogThenTakenWhenAccessComes) {
    const AccessCase& c = GetParam();
    FlowWindow fw(false);
    fw.hub.setOpenDenied(true);
    fw.hub.plug();
    if (c.presentAtStart)
        RestartWindow(fw);
    // Waited for, not assumed: what the clicks log below is checked either way.
    EXPECT_TRUE(PumpUntil([&] { return Notice(fw) == T(ut::NO_ACCESS); }, REFUSAL_MS))
        << Notice(fw).toStdString();
    EXPECT_EQ(fw.w->FHub, nullptr);
    EXPECT_TRUE(fw.LampIs(1));
    EXPECT_EQ(fw.w->lblHubNotice->text(), T("已找到设备，但无权访问，请参阅 man hidiap"));
    EXPECT_TRUE(fw.w->pnl2->isHidden()) << "the notice needs no status strip";
    EXPECT_EQ(LampDescription(fw), T(ut::NO_ACCESS)) << "a screen reader hears it with the lamp";

    const QString device = fw.w->lblDeviceVersion->text();
    fw.w->btnConnect->click();
    EXPECT_EQ(fw.LogLines(), QStringList{T(ut::NO_ACCESS)});
    EXPECT_EQ(fw.w->lblDeviceVersion->text(), device);
    fw.w->btnUpdate->click();
    EXPECT_EQ(fw.LogLines(), QStringList{T(ut::NO_ACCESS)});
    EXPECT_TRUE(fw.LampIs(1));
    EXPECT_EQ(Notice(fw), T(ut::NO_ACCESS)) << "the clicks leave the notice standing";
    EXPECT_TRUE(fw.hub.trace().receivedCommands().empty());
    EXPECT_EQ(fw.hub.openHandleCount(), 0);

    fw.hub.setOpenDenied(false); // the rule is in place
    if (c.grant == Grant::ChangeEvent) {
        fw.hub.sendChange(); // udevadm trigger
    } else {
        fw.bus.addDecoy(0x1234, 0x5678).plug();
    }
    ASSERT_TRUE(PumpUntil([&] { return HubTaken(fw); }, REFUSAL_MS));
    EXPECT_TRUE(fw.LampIs(0));
    EXPECT_TRUE(fw.w->lblHubNotice->isHidden());
    EXPECT_TRUE(fw.w->lblHubNotice->text().isEmpty());
    EXPECT_TRUE(LampDescription(fw).isEmpty());
    EXPECT_EQ(fw.hub.enumerationCount(), 1) << "taken without a replug";

    fw.hub.setVersion({0x11, 0x14, 0x12, 0x25});
    fw.w->btnConnect->click();
    EXPECT_EQ(fw.w->lblDeviceVersion->text(), T("版本: 1.1.14.1225"));
    EXPECT_EQ(fw.w->lblUpdateAvail->text(), T(ut::UPDATE_AVAILABLE));
    EXPECT_EQ(fw.LogLines(), QStringList{T(ut::NO_ACCESS)}) << "the check logs nothing new";
}

INSTANTIATE_TEST_SUITE_P(
    Ways, HubWithoutAccess,
    ::testing::Values(AccessCase{"PluggedWhileRunningThenTrigger", false, Grant::ChangeEvent},
                      AccessCase{"PresentAtStartThenTrigger", true, Grant::ChangeEvent},
                      AccessCase{"PluggedWhileRunningThenALaterScan", false, Grant::LaterScan},
                      AccessCase{"PresentAtStartThenALaterScan", true, Grant::LaterScan}),
    [](const auto& info) { return std::string(info.param.name); });

// On the Tool page with the automatic update's strip shown, the strip's text line carries the
// notice instead, and it clears there too.
TEST(HubWithoutAccessStrip, TheShownStatusStripCarriesTheNotice) {
    FlowWindow fw(false);
    fw.hub.setOpenDenied(true);
    fw.hub.plug();
    ASSERT_TRUE(PumpUntil([&] { return Notice(fw) == T(ut::NO_ACCESS); }, REFUSAL_MS));

    // The strip appears while the notice stands.
    fw.ShowStatusStrip();
    EXPECT_EQ(fw.Status(), T(ut::NO_ACCESS));
    EXPECT_TRUE(fw.w->lblHubNotice->isHidden()) << "never both at once";
    fw.w->btnUpdate->click();
    EXPECT_EQ(fw.Status(), T(ut::NO_ACCESS));

    fw.hub.setOpenDenied(false);
    fw.hub.sendChange();
    ASSERT_TRUE(PumpUntil([&] { return HubTaken(fw); }, REFUSAL_MS));
    EXPECT_TRUE(fw.Status().isEmpty());
    EXPECT_TRUE(fw.w->lblHubNotice->isHidden());

    // Refused while the strip is shown, then the strip goes: the notice takes its place.
    fw.hub.unplug();
    fw.hub.setOpenDenied(true);
    fw.hub.plug();
    ASSERT_TRUE(PumpUntil([&] { return fw.Status() == T(ut::NO_ACCESS); }, REFUSAL_MS));
    EXPECT_TRUE(fw.w->lblHubNotice->isHidden());
    fw.w->pgcMain->setCurrentWidget(fw.w->rztbshtHome);
    EXPECT_TRUE(fw.w->pnl2->isHidden());
    EXPECT_EQ(Notice(fw), T(ut::NO_ACCESS));
}

// The notice is about the hub that is there: it goes when that hub leaves, and a hub that does
// open is taken with nothing said about another that does not.
TEST(HubWithoutAccessStrip, FollowsWhichHubsArePresent) {
    FlowWindow fw(false);
    emuhub::EmulatedHub& other = fw.bus.addHub();
    fw.hub.setOpenDenied(true);
    fw.hub.plug();
    ASSERT_TRUE(PumpUntil([&] { return Notice(fw) == T(ut::NO_ACCESS); }, REFUSAL_MS));

    other.plug();
    ASSERT_TRUE(PumpUntil([&] { return HubTaken(fw); }, REFUSAL_MS));
    EXPECT_EQ(fw.w->FHub->Identity(), other.identity());
    EXPECT_TRUE(fw.LampIs(0));
    EXPECT_TRUE(Notice(fw).isEmpty());
    fw.w->btnConnect->click();
    EXPECT_TRUE(fw.LogLines().isEmpty());
    EXPECT_EQ(other.trace().countReceived(CMD_GET_VERSION), 2u);

    // The hub that opened leaves; the one still plugged in refuses the user.
    other.unplug();
    ASSERT_TRUE(PumpUntil([&] { return Notice(fw) == T(ut::NO_ACCESS); }, REFUSAL_MS));
    EXPECT_TRUE(fw.LampIs(1));
    fw.w->btnConnect->click();
    EXPECT_EQ(fw.LogLines(), QStringList{T(ut::NO_ACCESS)});

    // It leaves too: nothing is plugged in, and that is what the window says.
    fw.hub.unplug();
    ASSERT_TRUE(PumpUntil([&] { return Notice(fw).isEmpty(); }, REFUSAL_MS));
    EXPECT_TRUE(fw.w->lblHubNotice->isHidden());
    fw.w->btnConnect->click();
    EXPECT_EQ(fw.LogLines(), (QStringList{T(ut::NO_ACCESS), T(ut::NO_HUB_LOG)}));
    EXPECT_TRUE(fw.hub.trace().receivedCommands().empty());
}

// With the automatic update on, a refused hub starts no cycle; once access comes it is updated
// as a newly plugged hub is.
TEST(HubWithoutAccessStrip, AutomaticUpdateWaitsForAccess) {
    FlowWindow fw(false);
    fw.UseImage(SmallImage());
    fw.w->chkAutoPRG->click();
    ASSERT_TRUE(fw.w->chkAutoPRG->isChecked());
    fw.hub.setOpenDenied(true);
    fw.hub.plug();
    ASSERT_TRUE(PumpUntil([&] { return Notice(fw) == T(ut::NO_ACCESS); }, REFUSAL_MS));
    PumpFor(1500); // three ticks of the automatic update
    EXPECT_TRUE(fw.hub.trace().receivedCommands().empty());
    EXPECT_FALSE(AutoUpdatePending);

    fw.hub.setOpenDenied(false);
    fw.hub.sendChange();
    ASSERT_TRUE(PumpUntil([&] { return fw.hub.imagesApplied() == 1; }, 15000))
        << fw.LogLines().join(QLatin1Char('|')).toStdString();
    ASSERT_TRUE(PumpUntil([&] { return fw.LogLines().contains(T(ut::DONE)); }, 5000));
    EXPECT_FALSE(fw.LogLines().contains(T(ut::NO_ACCESS)));
    EXPECT_TRUE(Notice(fw).isEmpty());
}

} // namespace

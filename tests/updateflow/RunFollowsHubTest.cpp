// An update follows the hub it started on: across its re-enumerations (also when the kernel
// gives it back the same node), past a second hub on the bus, past an automatic-update tick
// queued behind a device change, and through a close of the window.
#include "FlowWindow.h"

#include <QLabel>
#include <QPushButton>

#include <chrono>
#include <thread>

using namespace flow;
using namespace hublink;
namespace ut = hidiap::updatetexts;

namespace {

bool HubReady(TfrmMain& w) {
    return w.FHub != nullptr && w.FHub->HasReader();
}

QString LastLine(const FlowWindow& fw) {
    const QStringList lines = fw.LogLines();
    return lines.isEmpty() ? QString() : lines.back();
}

bool RunOver(const FlowWindow& fw) {
    const QString last = LastLine(fw);
    return fw.w->pnlUpdate->isEnabled() && (last == T(ut::DONE) || last == T(ut::FAILED) ||
                                            last == T(ut::STATE_ERROR) || last == T(ut::TIMEOUT));
}

} // namespace

// The hub leaves for its boot loader and comes back within one step under the same
// /dev/hidrawN, and again after its restart: the run must talk to the hub that came back.
TEST(RunFollowsHub, BackUnderTheSameNodeWithinOneScan) {
    FlowWindow fw(false);
    fw.bus.setKernelNumbering(true);
    fw.hub.plug();
    ASSERT_TRUE(PumpUntil([&] { return HubReady(*fw.w); }));
    fw.hub.setReenumerationDelays(Ms(20), Ms(0));
    fw.UseImage(SmallImage());
    fw.w->btnUpdate->click();
    EXPECT_EQ(LastLine(fw), T(ut::DONE)) << fw.LogLines().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(fw.hub.imagesApplied(), 1u);
    EXPECT_EQ(fw.hub.path(), "/dev/hidraw0");
}

// The first hub leaves for its boot loader while a second hub stays on the bus: the second one
// must not answer for it.
TEST(RunFollowsHub, ASecondHubOnTheBusNeverAnswersForTheFirst) {
    FlowWindow fw;
    emuhub::EmulatedHub& second = fw.bus.addHub("second");
    second.plug();
    ASSERT_TRUE(PumpUntil([&] { return fw.w->FHubList.size() == 2; }));
    fw.UseImage(SmallImage());
    const emuhub::LedValues secondLeds = second.storedLeds();
    fw.w->btnUpdate->click();
    EXPECT_EQ(LastLine(fw), T(ut::DONE)) << fw.LogLines().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(fw.hub.imagesApplied(), 1u);
    EXPECT_EQ(second.trace().count(emuhub::TraceKind::Received), 0u) << second.trace().dump();
    EXPECT_EQ(second.storedLeds(), secondLeds);
}

// The first hub never comes back from its restart and a second hub is plugged in during the
// image: the restart wait runs out ("升级失败."), and the first hub's LED values never reach the
// second hub.
TEST(RunFollowsHub, AHubPluggedDuringTheImageIsNotTakenForTheOneThatLeft) {
    FlowWindow fw;
    emuhub::EmulatedHub& second = fw.bus.addHub("second");
    fw.UseImage(SmallImage());
    fw.hub.setNeverComeBack(true);
    const emuhub::LedValues secondLeds = second.storedLeds();
    Probe plugSecond(5, [&] {
        if (!second.isPlugged() && fw.hub.receivedImage().size() >= 1)
            second.plug();
    });
    fw.w->btnUpdate->click();
    EXPECT_TRUE(second.isPlugged());
    EXPECT_EQ(LastLine(fw), T(ut::FAILED)) << fw.LogLines().join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(fw.LogLines().contains(T(ut::DONE)));
    EXPECT_EQ(LedCommands(second.trace()), std::vector<std::uint8_t>{}) << second.trace().dump();
    EXPECT_EQ(second.storedLeds(), secondLeds);
    // With the run over, the hub on the bus is selected as usual.
    EXPECT_TRUE(PumpUntil([&] { return fw.w->FHub && fw.w->FHub->Path() == second.path(); }));
}

// An automatic-update tick that is due while a scan runs starts its update after the scan, and
// that update can follow the hub through its re-enumerations (inside the scan, every rescan of
// the update was skipped).
TEST(RunFollowsHub, AutomaticTickDueDuringAScanRunsAWholeUpdate) {
    FlowWindow fw;
    fw.UseImage(SmallImage());
    fw.w->chkAutoPRG->click();
    fw.w->tmrAuto->stop(); // the test gives the ticks
    AutoUpdatePending = true;
    AutoTickCount = 1; // the next tick starts the cycle
    // A tick that is due when the scan for a new device starts.
    QTimer::singleShot(1, fw.w.get(), [&] { fw.w->tmrAutoTimer(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    emuhub::EmulatedDecoy& decoy = fw.bus.addDecoy(0x1234, 0x5678, "keyboard");
    decoy.plug();
    fw.w->RescanDevices();
    ASSERT_TRUE(PumpUntil([&] { return RunOver(fw) && fw.w->chkAutoPRG->isEnabled(); }, 15000))
        << fw.LogLines().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(LastLine(fw), T(ut::DONE)) << fw.LogLines().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(fw.hub.imagesApplied(), 1u);
    EXPECT_EQ(fw.hub.mode(), emuhub::HubMode::Application);
}

// Closing the window in the middle of the image lets the run finish (a hub is never left in
// the middle of its image); destroying the window afterwards releases everything.
TEST(RunFollowsHub, CloseInTheMiddleOfTheImageLetsTheRunFinish) {
    FlowWindow fw;
    fw.UseImage(SmallImage());
    bool closed = false;
    Probe closer(5, [&] {
        if (!closed && fw.hub.receivedImage().size() >= 1) {
            closed = true;
            fw.w->close();
        }
    });
    fw.w->btnUpdate->click();
    EXPECT_TRUE(closed);
    EXPECT_EQ(LastLine(fw), T(ut::DONE));
    EXPECT_EQ(fw.hub.imagesApplied(), 1u);
    fw.w.reset();
    EXPECT_EQ(fw.hub.openHandleCount(), 0);
}

// Whatever runs inside the update's waits (timer ticks, clicks on the Tool page, the automatic
// update) cannot harm it: only the run's own frames reach the hub while it runs, and no
// exchange is taken for another.
#include "FlowWindow.h"

#include "SliderHandle.h"
#include "TrackBar.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <ostream>

using namespace flow;
using namespace hublink;
namespace ut = hidiap::updatetexts;

namespace {

QStringList DoneLog() {
    return {T(ut::ENTER_UPDATE), T(ut::UPDATING), T(ut::RESTARTING) + T(ut::RESTART_OK),
            T(ut::DONE)};
}

// Commands received from the first CMD_ENTER_UPDATE to the CMD_RESTART: the image alone.
std::vector<std::uint8_t> DuringImage(const emuhub::Trace& t) {
    const auto all = t.receivedCommands();
    const auto from = std::find(all.begin(), all.end(), CMD_ENTER_UPDATE);
    const auto to = std::find(from, all.end(), CMD_RESTART);
    return {from, to};
}

// Once, the first time the condition holds inside whatever event loop runs.
struct Once {
    Probe probe;
    bool fired = false;
    Once(std::function<bool()> when, std::function<void()> what)
        : probe(2, [this, when = std::move(when), what = std::move(what)] {
              if (!fired && when()) {
                  fired = true;
                  what();
              }
          }) {}
};

// A refresh tick inside the run-state query and inside the LED read: the reply of a nested
// running-data read must not be taken for the run's own.
struct TickCase {
    const char* name;
    std::uint8_t lateCommand; // its reply comes 60 ms late, so the tick lands in its wait
};
void PrintTo(const TickCase& c, std::ostream* os) {
    *os << c.name;
}

class RefreshTickInside : public ::testing::TestWithParam<TickCase> {};

TEST_P(RefreshTickInside, RunReadsAndKeepsTheHubsOwnCalibration) {
    const TickCase& c = GetParam();
    FlowWindow fw;
    fw.UseImage(SmallImage());
    const emuhub::LedValues before = fw.hub.storedLeds();
    fw.w->chkRefresh->click(); // the running data refresh is on when the update is started
    ASSERT_TRUE(fw.w->chkRefresh->isChecked());
    fw.hub.addLateReply(c.lateCommand, 1, Ms(60));
    fw.bus.clearTrace();
    Once tick(
        [&] {
            const auto t = fw.hub.trace();
            return t.countReceived(c.lateCommand) == 1 && t.countSent(c.lateCommand) == 0;
        },
        [&] { fw.w->tmrRefreshTimer(); });

    fw.w->btnUpdate->click();
    tick.probe.timer.stop();

    ASSERT_TRUE(tick.fired);
    EXPECT_EQ(fw.LogLines(), DoneLog());
    const emuhub::Trace trace = fw.hub.trace();
    EXPECT_EQ(trace.countReceived(CMD_GET_RUNDATA), 0u) << trace.dump();
    // One LED read: its first attempt and, when a loaded machine lets the late reply miss the
    // wait, its own retries.
    EXPECT_GE(trace.countReceived(CMD_GET_LEDS), 1u) << trace.dump();
    EXPECT_LE(trace.countReceived(CMD_GET_LEDS), 3u) << trace.dump();
    EXPECT_EQ(fw.hub.storedLeds(), before) << trace.dump();
    EXPECT_FALSE(fw.w->chkRefresh->isChecked());
}

INSTANTIATE_TEST_SUITE_P(Waits, RefreshTickInside,
                         ::testing::Values(TickCase{"StateQuery", CMD_GET_STATE},
                                           TickCase{"LedRead", CMD_GET_LEDS}),
                         [](const auto& info) { return std::string(info.param.name); });

// One action on the Tool page, done once inside the image.
struct ToolAction {
    const char* name;
    std::function<void(TfrmMain&)> act;
};
void PrintTo(const ToolAction& a, std::ostream* os) {
    *os << a.name;
}

std::vector<ToolAction> ToolActions() {
    std::vector<ToolAction> actions = {
        {"Read", [](TfrmMain& w) { w.btnRead->click(); }},
        // Checked again and left on: its ticks fall inside the rest of the run.
        {"AutoRefresh", [](TfrmMain& w) { w.chkRefresh->click(); }},
        {"ReadAndStart", [](TfrmMain& w) { w.btnStartAdj->click(); }},
        {"WriteAndEnd", [](TfrmMain& w) { w.btnEndAdj->click(); }},
        {"SliderDrag",
         [](TfrmMain& w) {
             QSlider& s = *w.rztrckbr[2];
             const QPoint start = HandleCentre(s);
             QTest::mousePress(&s, Qt::LeftButton, {}, start);
             for (int dx : {10, 20, 30, 40})
                 QTest::mouseMove(&s, start + QPoint(dx, 0));
             QTest::mouseRelease(&s, Qt::LeftButton, {}, start + QPoint(40, 0));
         }},
    };
    static const char* const SLIDERS[] = {"Slider1", "Slider2", "Slider3", "Slider4",
                                          "Slider5", "Slider6", "Slider7", "Slider8"};
    for (std::size_t i = 0; i < 8; ++i)
        actions.push_back({SLIDERS[i], [i](TfrmMain& w) {
                               TRzTrackBar& bar = *w.rztrckbr[i];
                               bar.SetPosition(bar.Position() == 100 ? 99 : bar.Position() + 1);
                           }});
    return actions;
}

class ToolPageInsideImage : public ::testing::TestWithParam<ToolAction> {};

// The update finishes with the whole image, and the hub keeps its own calibration.
TEST_P(ToolPageInsideImage, UpdateFinishesAndNothingElseReachesTheHub) {
    FlowWindow fw;
    const QStringList image = LongImage(300); // over a second of records
    fw.UseImage(image);
    fw.w->pgcMain->setCurrentWidget(fw.w->rztbshtTool);
    fw.w->activateWindow();
    const emuhub::LedValues before = fw.hub.storedLeds();
    fw.bus.clearTrace();
    Once action([&] { return fw.hub.trace().countReceived(CMD_DATA) >= 2; },
                [&] { GetParam().act(*fw.w); });

    fw.w->btnUpdate->click();
    action.probe.timer.stop();

    ASSERT_TRUE(action.fired);
    EXPECT_EQ(fw.LogLines(), DoneLog());
    const emuhub::Trace trace = fw.hub.trace();
    EXPECT_EQ(trace.recordPairs(), RecordsOf(image));
    EXPECT_EQ(
        Only(DuringImage(trace), {CMD_GET_RUNDATA, CMD_GET_LEDS, CMD_SET_LED, CMD_STORE_LEDS}),
        std::vector<std::uint8_t>{})
        << trace.dump();
    EXPECT_EQ(trace.countReceived(CMD_GET_RUNDATA), 0u);
    EXPECT_EQ(trace.countReceived(CMD_STORE_LEDS), 1u);
    EXPECT_EQ(fw.hub.storedLeds(), before);
    EXPECT_EQ(fw.hub.mode(), emuhub::HubMode::Application);
    EXPECT_FALSE(trace.anyRuleBroken()) << trace.dump();
}

INSTANTIATE_TEST_SUITE_P(Controls, ToolPageInsideImage, ::testing::ValuesIn(ToolActions()),
                         [](const auto& info) { return std::string(info.param.name); });

// Automatic update switched on while a run started by a click goes on: the hub's return after
// the restart arms a cycle, which must wait until this run has ended.
TEST(AutoUpdateDuringClickedRun, CycleWaitsForTheRunToEnd) {
    FlowWindow fw;
    fw.UseImage(SmallImage());
    const emuhub::LedValues before = fw.hub.storedLeds();
    // Two polls of the restart wait tell nothing: the wait lasts over a second after the hub
    // is back, long enough for the armed cycle's ticks.
    fw.hub.addStatusFault(CMD_GET_STATE, 3, 1);
    fw.hub.addStatusFault(CMD_GET_STATE, 4, 1);
    fw.bus.clearTrace();
    Once check([&] { return fw.hub.trace().countReceived(CMD_DATA) >= 1; },
               [&] { fw.w->chkAutoPRG->click(); });

    fw.w->btnUpdate->click();

    ASSERT_TRUE(check.fired);
    ASSERT_TRUE(fw.w->chkAutoPRG->isChecked());
    EXPECT_EQ(fw.LogLines(), DoneLog());
    EXPECT_EQ(fw.hub.trace().countReceived(CMD_ENTER_UPDATE), 1u) << fw.hub.trace().dump();
    EXPECT_EQ(fw.hub.imagesApplied(), 1u);
    EXPECT_EQ(fw.hub.storedLeds(), before);

    // The armed cycle runs after the run, as a cycle of its own.
    ASSERT_TRUE(PumpUntil([&] { return fw.hub.imagesApplied() == 2 && !AutoUpdatePending; }, 8000));
    fw.w->chkAutoPRG->click();
    EXPECT_EQ(fw.LogLines(), DoneLog());
    EXPECT_EQ(fw.hub.storedLeds(), before);
}

// Outside a run: a slider moved while a running-data read waits for its reply is sent after
// that read, and the read shows its own reply.
TEST(ExchangeGuard, SliderMoveInsideAReadWaitGoesOutAfterIt) {
    HubWindow hw;
    emuhub::RunData data;
    data.voltage = 4660;
    data.current = 1234;
    hw.hub.setRunData(data);
    hw.hub.addLateReply(CMD_GET_RUNDATA, 1, Ms(60));
    hw.bus.clearTrace();
    TRzTrackBar& bar = *hw.w->rztrckbr[5];
    Once move([&] { return hw.hub.trace().countReceived(CMD_GET_RUNDATA) == 1; },
              [&] {
                  bar.SetPosition(73);
                  bar.SetPosition(74);
              });

    hw.w->btnRead->click();
    move.probe.timer.stop();
    PumpUntil([&] { return hw.hub.trace().countSent(CMD_SET_LED) >= 2; });

    ASSERT_TRUE(move.fired);
    EXPECT_EQ(hw.w->edtVolt->text(), QStringLiteral("4660"));
    EXPECT_EQ(hw.w->edtCurr->text(), QStringLiteral("1234"));
    const emuhub::Trace trace = hw.hub.trace();
    // The read (its first attempt and, on a loaded machine, its own retries), then the two moves.
    const auto commands = trace.receivedCommands();
    ASSERT_GE(commands.size(), 3u) << trace.dump();
    EXPECT_TRUE(OnlyReads({commands.begin(), commands.end() - 2})) << trace.dump();
    EXPECT_EQ(std::vector<std::uint8_t>(commands.end() - 2, commands.end()),
              (std::vector<std::uint8_t>{CMD_SET_LED, CMD_SET_LED}))
        << trace.dump();
    const auto sets = trace.receivedFrames(CMD_SET_LED);
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0].bytes[6], 73);
    EXPECT_EQ(sets[1].bytes[6], 74);
    EXPECT_EQ(hw.hub.liveLeds()[5], 74);
    // One exchange at a time: the first CMD_SET_LED arrives after the reply to the read's last
    // attempt.
    const auto lastRead = trace.receivedFrames(CMD_GET_RUNDATA).back();
    const auto replies = trace.ofKind(emuhub::TraceKind::Sent);
    EXPECT_TRUE(std::any_of(replies.begin(), replies.end(), [&](const emuhub::TraceEntry& r) {
        return r.command == CMD_GET_RUNDATA && r.time >= lastRead.time && r.time < sets[0].time;
    })) << trace.dump();
}

// The progress bars take every position of the run, in order, but are painted no more often
// than a screen shows them. Positions are set and bars painted only in the pause an exchange
// makes after its write, where they add nothing to the exchange's time.
TEST(Progress, EveryPositionSetPaintingCoalesced) {
    FlowWindow fw;
    const QStringList image = LongImage(400);
    fw.UseImage(image);
    fw.w->pgcMain->setCurrentWidget(fw.w->rztbshtUpdate);
    struct PaintCounter : QObject {
        TfrmMain* w = nullptr;
        int paints = 0;
        int outsideExchanges = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) {
                ++paints;
                outsideExchanges += !w->ExchangeBusy();
            }
            return false;
        }
    } counter;
    counter.w = fw.w.get();
    std::vector<int> values;
    // Setting a position costs too: during the image it happens in an exchange's pause.
    int setOutsideExchanges = 0;
    QObject::connect(fw.w->pbProgram, &QProgressBar::valueChanged, [&](int v) {
        values.push_back(v);
        if (v >= 1 && v < 400)
            setOutsideExchanges += !fw.w->ExchangeBusy();
    });
    std::chrono::steady_clock::time_point imageStart, imageEnd;
    QObject::connect(fw.w->pbProgram, &QProgressBar::valueChanged, [&](int v) {
        if (v == 1) {
            imageStart = std::chrono::steady_clock::now();
            fw.w->pbProgram->installEventFilter(&counter);
        } else if (v == 399) {
            imageEnd = std::chrono::steady_clock::now();
            fw.w->pbProgram->removeEventFilter(&counter);
        }
    });

    fw.w->btnUpdate->click();

    ASSERT_EQ(fw.LogLines(), DoneLog());
    std::vector<int> expected;
    for (int i = 0; i <= 400; ++i)
        expected.push_back(i);
    if (!values.empty() && values.front() != 0)
        expected.erase(expected.begin()); // the bar already stood at 0
    EXPECT_EQ(values, expected);
    const double ms = std::chrono::duration<double, std::milli>(imageEnd - imageStart).count();
    ASSERT_GT(ms, 0.0);
    // About 60 paints a second, with room for a late frame; one per record would be 400.
    EXPECT_LE(counter.paints, static_cast<int>(ms / 16.0) + 10) << ms << " ms";
    EXPECT_GT(counter.paints, 0);
    EXPECT_EQ(counter.outsideExchanges, 0) << "of " << counter.paints << " paints";
    EXPECT_EQ(setOutsideExchanges, 0);
    EXPECT_EQ(fw.w->pbProgram->value(), 400);
}

} // namespace

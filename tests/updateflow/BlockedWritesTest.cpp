// A hub that stays on the bus but no longer takes reports: each write to it would block until
// the kernel's USB time-out. The window keeps answering input all the while, whether a version
// check, the refresh timer or an update meets such a hub.
#include "FlowWindow.h"
#include "SleepLateness.h"

#include <QCheckBox>
#include <QEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <mutex>
#include <ostream>
#include <thread>

using namespace flow;
using namespace hublink;
namespace ut = hidiap::updatetexts;

namespace {

using SteadyClock = std::chrono::steady_clock;

// Input from outside: another thread posts an event every 10 ms, as the window system queues
// input; the UI thread's delay in taking each one up is what a user waits for.
class InputProbe : public QObject {
public:
    static const QEvent::Type ProbeType;
    // Made on the probe's thread, read on the UI thread: Qt's post queue orders the two with a
    // mutex the thread checker cannot see, so the time itself carries that order.
    struct Posted : QEvent {
        explicit Posted(SteadyClock::time_point t) : QEvent(ProbeType) {
            at.store(t.time_since_epoch().count(), std::memory_order_release);
        }
        SteadyClock::time_point When() const {
            return SteadyClock::time_point(
                SteadyClock::duration(at.load(std::memory_order_acquire)));
        }
        std::atomic<SteadyClock::rep> at{0};
    };

    InputProbe()
        : FThread([this] {
              while (!FStop) {
                  QCoreApplication::postEvent(this, new Posted(SteadyClock::now()));
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              }
          }) {}
    ~InputProbe() override { Stop(); }
    void Stop() {
        FStop = true;
        if (FThread.joinable())
            FThread.join();
        QCoreApplication::removePostedEvents(this, ProbeType);
    }
    // The longest any posted event waited, in ms, and how many were taken up.
    long long WorstMs() const { return FWorstUs / 1000; }
    int Taken() const { return FTaken; }
    std::function<void()> OnEvent;

protected:
    void customEvent(QEvent* e) override {
        if (e->type() != ProbeType)
            return;
        const auto waited = std::chrono::duration_cast<std::chrono::microseconds>(
                                SteadyClock::now() - static_cast<Posted*>(e)->When())
                                .count();
        FWorstUs = std::max<long long>(FWorstUs, waited);
        ++FTaken;
        if (OnEvent)
            OnEvent();
    }

private:
    std::atomic<bool> FStop{false};
    long long FWorstUs = 0;
    int FTaken = 0;
    std::thread FThread;
};
const QEvent::Type InputProbe::ProbeType = static_cast<QEvent::Type>(QEvent::registerEventType());

// Clicks the module button 首页 and notes how long until the Home page shows.
struct HomeClick {
    TfrmMain& w;
    SteadyClock::time_point clicked{};
    long long tookMs = -1;
    QMetaObject::Connection shown;

    explicit HomeClick(TfrmMain& window) : w(window) {
        shown = QObject::connect(w.pgcMain, &QTabWidget::currentChanged, [this](int) {
            if (w.pgcMain->currentWidget() == w.rztbshtHome && tookMs < 0 &&
                clicked != SteadyClock::time_point{})
                tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() -
                                                                               clicked)
                             .count();
        });
    }
    ~HomeClick() { QObject::disconnect(shown); }
    void Click() {
        for (const auto& c : w.FControls)
            if (c.Kind == 2 && c.Id == 100) {
                clicked = SteadyClock::now();
                QTest::mouseClick(&w, Qt::LeftButton, Qt::NoModifier,
                                  QPoint(c.Left + c.Width / 2, c.Top + c.Height / 2));
                return;
            }
    }
};

// The hub holds every write this long before failing it: far beyond any bound below.
constexpr Ms HOLD{1500};
constexpr long long ANSWER_MS = 100;

// How long posted input waits with the window idle, on this machine as loaded as it is now.
// A machine shared with other work adds that much to any wait, whatever the window does; the
// window's own answer must stay within ANSWER_MS beyond it. A window stuck in a write would
// miss that by about the hold.
long long IdleWorstMs() {
    InputProbe idle;
    PumpFor(500);
    idle.Stop();
    return idle.WorstMs();
}

struct BlockedCase {
    const char* name;
    // Blocks the hub's writes and starts the exchange; returns when the action is over.
    std::function<void(FlowWindow&)> run;
    std::function<void(FlowWindow&)> check;
};
void PrintTo(const BlockedCase& c, std::ostream* os) {
    *os << c.name;
}

// How the window answered while a case ran on a fresh window, and how far the machine alone
// held threads back meanwhile.
struct Answer {
    long long worstMs = 0; // the longest any posted input waited
    long long homeMs = -1; // from the click on 首页 to the Home page
    long long idleMs = 0;  // the machine's own hold-back
    bool Timely() const {
        return worstMs < ANSWER_MS + idleMs && homeMs >= 0 && homeMs < ANSWER_MS + idleMs;
    }
};

Answer RunBlockedCase(const BlockedCase& c) {
    FlowWindow fw;
    fw.UseImage(SmallImage());
    fw.w->pgcMain->setCurrentWidget(fw.w->rztbshtUpdate);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(fw.w.get()));
    PumpFor(50);

    const long long idleWorst = IdleWorstMs();
    HomeClick home(*fw.w);
    SleepLateness sleeper;
    InputProbe probe;
    // Once writes block, click 首页 from inside whatever wait is running.
    probe.OnEvent = [&] {
        if (home.clicked == SteadyClock::time_point{} && fw.hub.blockedWrites() > 0)
            home.Click();
    };
    c.run(fw);
    PumpFor(150);
    probe.Stop();
    sleeper.Stop();

    EXPECT_GT(fw.hub.blockedWrites() + fw.hub.writesTimedOut(), 0) << "no write ever blocked";
    EXPECT_GT(probe.Taken(), 20);
    c.check(fw);
    fw.hub.releaseWrites();
    // The load may change after the idle measurement: whichever held threads back longer.
    return Answer{probe.WorstMs(), home.tookMs, std::max(idleWorst, sleeper.WorstMs())};
}

class HubThatTakesNoReports : public ::testing::TestWithParam<BlockedCase> {};

TEST_P(HubThatTakesNoReports, WindowAnswersWithin100ms) {
    const BlockedCase& c = GetParam();
    Answer a = RunBlockedCase(c);
    // A loaded machine now and then holds the UI thread back longer than the sleeping thread
    // beside it saw, and seldom twice in a row: the case runs once more on a fresh window. A
    // window stuck in a write misses the bound in every run, by about the hold.
    if (!a.Timely())
        a = RunBlockedCase(c);
    EXPECT_LT(a.worstMs, ANSWER_MS + a.idleMs)
        << "posted input waited this long; the machine alone held it up to " << a.idleMs << " ms";
    EXPECT_GE(a.homeMs, 0) << "the click on 首页 never took effect";
    EXPECT_LT(a.homeMs, ANSWER_MS + a.idleMs)
        << "the machine alone held input up to " << a.idleMs << " ms";
}

INSTANTIATE_TEST_SUITE_P(
    Exchanges, HubThatTakesNoReports,
    ::testing::Values(BlockedCase{"VersionCheck",
                                  [](FlowWindow& fw) {
                                      fw.hub.blockWrites(HOLD);
                                      fw.w->btnConnect->click();
                                  },
                                  [](FlowWindow& fw) {
                                      // No reply: nothing to show, and the check is over well
                                      // before the hub gives up its first write.
                                      EXPECT_EQ(fw.w->lblDeviceVersion->text().trimmed(),
                                                QString());
                                      EXPECT_GT(fw.hub.blockedWrites(), 0);
                                  }},
                      BlockedCase{
                          "RefreshTimer",
                          [](FlowWindow& fw) {
                              fw.w->pgcMain->setCurrentWidget(fw.w->rztbshtTool);
                              fw.hub.blockWrites(HOLD);
                              fw.w->chkRefresh->click();
                              // Two ticks of the refresh timer, each meeting a blocked write.
                              PumpFor(2300);
                              fw.w->chkRefresh->click();
                          },
                          [](FlowWindow& fw) { EXPECT_TRUE(fw.w->edtVolt->text().isEmpty()); }},
                      BlockedCase{"Update",
                                  [](FlowWindow& fw) {
                                      fw.hub.blockWritesAt(CMD_DATA, 2, HOLD);
                                      fw.w->btnUpdate->click();
                                  },
                                  [](FlowWindow& fw) {
                                      EXPECT_EQ(fw.LogLines().last(), T(ut::TIMEOUT));
                                      EXPECT_TRUE(fw.w->pnlUpdate->isEnabled());
                                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// A write the hub never takes counts as a failed attempt after the reply time-out: the
// exchange gives up after its three attempts, long before the hub's own time-out, and the
// next exchange, once the hub takes reports again, gets its reply.
TEST(BlockedWrite, FailsTheAttemptAfterTheReplyTimeout) {
    FlowWindow fw;
    fw.hub.blockWrites(HOLD);
    TFrameRequest request;
    const auto start = SteadyClock::now();
    const int status = fw.w->SendFrame(CMD_GET_VERSION, request);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count();
    EXPECT_EQ(status, -1);
    // Three attempts of 100 ms each; the hub would have held the first write 1.5 s.
    EXPECT_GE(took, 300);
    EXPECT_LT(took, 1000);
    fw.hub.releaseWrites();
    ASSERT_TRUE(PumpUntil([&] { return fw.hub.blockedWrites() == 0; }));
    PumpFor(150);
    EXPECT_EQ(fw.w->SendFrame(CMD_GET_VERSION, request), 0) << fw.hub.trace().dump();
}

} // namespace

// A whole update with the built-in image in a real, shown window on the Update page, where the
// progress bars are painted, timed against the floor the protocol's own pauses set: 1,250
// plain 2 ms sleeps (one per record frame), measured in the same process right before and
// after the update. Run it once with QT_QPA_PLATFORM=offscreen and once under Xvfb
// (QT_QPA_PLATFORM=xcb): the two ratios tell what painting the window costs.
//
// Per run it also prints the image's exchanges as the hub saw them (the time from one record
// frame to the next, which holds everything the program does per frame) against the plain
// sleep, the share of them over 3 ms, the two distributions (median, 90th, 99th percentile), and
// what was painted during the image: paint events per widget and the time spent in them, and the
// time spent in the window's update requests (painting plus handing the picture to the window
// system).
#include "BenchSupport.h"
#include "EmulatedHub.h"
#include "HidIap.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QTabWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Adds each sleep's length to `each`; returns the whole.
double SleepsMs(int count, std::vector<double>& each) {
    const auto t0 = Clock::now();
    auto last = t0;
    for (int i = 0; i < count; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const auto now = Clock::now();
        each.push_back(std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
    }
    return std::chrono::duration<double, std::milli>(last - t0).count();
}

double Quantile(std::vector<double> v, double q) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

// Times the delivery of paint events and update requests while switched on.
class TimedApplication final : public QApplication {
public:
    using QApplication::QApplication;

    struct Tally {
        int count = 0;
        double ms = 0;
    };
    bool on = false;
    std::map<std::string, Tally> paints;   // per receiving widget
    std::map<std::string, Tally> requests; // update requests, per receiver

    bool notify(QObject* receiver, QEvent* e) override {
        const QEvent::Type type = e->type();
        if (!on || (type != QEvent::Paint && type != QEvent::UpdateRequest))
            return QApplication::notify(receiver, e);
        const auto t0 = Clock::now();
        const bool result = QApplication::notify(receiver, e);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        std::string name = receiver->metaObject()->className();
        if (!receiver->objectName().isEmpty())
            name += " " + receiver->objectName().toStdString();
        Tally& t = (type == QEvent::Paint ? paints : requests)[name];
        ++t.count;
        t.ms += ms;
        return result;
    }
};

void PrintTallies(const char* what, const std::map<std::string, TimedApplication::Tally>& m) {
    for (const auto& [name, t] : m)
        std::printf("  %s %-40s %5d, %.2f ms in all, %.3f ms each\n", what, name.c_str(), t.count,
                    t.ms, t.count ? t.ms / t.count : 0.0);
}

// The time from each record frame the hub received to the next one.
std::vector<double> RecordIntervalsMs(const emuhub::Trace& trace) {
    std::vector<Clock::time_point> times;
    for (const emuhub::TraceEntry& e : trace.entries())
        if (e.kind == emuhub::TraceKind::Received && e.command &&
            (*e.command == hublink::CMD_DATA || *e.command == hublink::CMD_ADDR_DATA))
            times.push_back(e.time);
    std::vector<double> out;
    for (std::size_t i = 1; i < times.size(); ++i)
        out.push_back(std::chrono::duration<double, std::milli>(times[i] - times[i - 1]).count());
    return out;
}

} // namespace

int main(int argc, char** argv) {
    TimedApplication app(argc, argv);
    constexpr int SLEEPS = 1250;
    constexpr int RUNS = 9; // the machine's scheduling shows in single runs: the median is printed
    std::vector<double> ratios, exchangeRatios;
    bool ok = true;
    for (int run = 0; run < RUNS; ++run) {
        emuhub::EmulatedBus bus;
        emuhub::EmulatedHub& hub = bus.addHub();
        hub.setReenumerationDelays(emuhub::Ms(20), emuhub::Ms(30));
        hub.plug();
        TfrmMain w(bus);
        w.show();
        w.pgcMain->setCurrentWidget(w.rztbshtUpdate);
        if (!PumpUntil([&] { return w.FHub && w.FHub->HasReader(); }, 3000)) {
            std::printf("hub not selected\n");
            return 1;
        }
        PumpUntil([] { return false; }, 200); // the window is shown and painted

        std::vector<double> eachSleep;
        const double before = SleepsMs(SLEEPS, eachSleep);
        // The sleeps kept the event loop from running: what queued up meanwhile (timer ticks,
        // window system events) is served before the click, as it is in a window in use.
        PumpUntil([] { return false; }, 50);
        bus.clearTrace();
        app.paints.clear();
        app.requests.clear();
        app.on = true;
        const auto t0 = Clock::now();
        w.btnUpdateClick();
        const double wall = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        app.on = false;
        const double after = SleepsMs(SLEEPS, eachSleep);
        const double sleeps = (before + after) / 2;
        const bool done = w.mmoUplog->toPlainText().endsWith(QString::fromUtf8("升级完成."));
        ok &= done;
        // The two state waits (their first poll 500 ms in) and the eight 10 ms pauses of the
        // replay are the same on every platform: they are taken off before the comparison.
        const double fixed = 2 * 500.0 + 8 * 10.0;
        const double ratio = (wall - fixed) / sleeps;
        ratios.push_back(ratio);
        std::printf("%s run %d: %s, update %.1f ms; %d x 2 ms sleeps %.1f ms (before %.1f, after "
                    "%.1f); (update - %.0f ms of state waits and replay pauses) / sleeps = %.3f\n",
                    qPrintable(QGuiApplication::platformName()), run + 1,
                    done ? "done" : "NOT DONE", wall, SLEEPS, sleeps, before, after, fixed, ratio);

        const emuhub::Trace trace = bus.trace();
        for (const emuhub::TraceEntry& e : trace.entries())
            if (e.kind == emuhub::TraceKind::Received) {
                std::printf("  first frame %.1f ms after the click\n",
                            std::chrono::duration<double, std::milli>(e.time - t0).count());
                break;
            }
        const std::vector<double> intervals = RecordIntervalsMs(trace);
        if (!intervals.empty()) {
            double sum = 0;
            int over3 = 0;
            for (double ms : intervals) {
                sum += ms;
                over3 += ms > 3.0;
            }
            const double mean = sum / static_cast<double>(intervals.size());
            const double sleep = sleeps / SLEEPS;
            exchangeRatios.push_back(mean / sleep);
            std::printf("  image exchanges: %zu, mean %.3f ms against the plain sleep's %.3f ms "
                        "= %.3f x; over 3 ms: %d (%.1f %%)\n",
                        intervals.size(), mean, sleep, mean / sleep, over3,
                        100.0 * over3 / static_cast<double>(intervals.size()));
            std::printf("  median / 90th / 99th percentile: exchanges %.3f / %.3f / %.3f ms, "
                        "plain sleeps %.3f / %.3f / %.3f ms\n",
                        Quantile(intervals, 0.5), Quantile(intervals, 0.9),
                        Quantile(intervals, 0.99), Quantile(eachSleep, 0.5),
                        Quantile(eachSleep, 0.9), Quantile(eachSleep, 0.99));
        }
        PrintTallies("paint  ", app.paints);
        PrintTallies("request", app.requests);
    }
    std::sort(ratios.begin(), ratios.end());
    std::sort(exchangeRatios.begin(), exchangeRatios.end());
    std::printf("%s median ratio %.3f\n", qPrintable(QGuiApplication::platformName()),
                ratios[ratios.size() / 2]);
    if (!exchangeRatios.empty())
        std::printf("%s median exchange / sleep %.3f\n",
                    qPrintable(QGuiApplication::platformName()),
                    exchangeRatios[exchangeRatios.size() / 2]);
    return ok ? 0 : 1;
}

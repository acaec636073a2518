// A whole update with the built-in image in a real, shown window on the Update page, where the
// progress bars are painted, timed against the floor the protocol's own pauses set: 1,250
// plain 2 ms sleeps (one per record frame), measured in the same process right before and
// after the update. Run it once with QT_QPA_PLATFORM=offscreen and once under Xvfb
// (QT_QPA_PLATFORM=xcb): the two ratios tell what painting the window costs.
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
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double SleepsMs(int count) {
    const auto t0 = Clock::now();
    for (int i = 0; i < count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    constexpr int SLEEPS = 1250;
    constexpr int RUNS = 3;
    std::vector<double> ratios;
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

        const double before = SleepsMs(SLEEPS);
        const auto t0 = Clock::now();
        w.btnUpdateClick();
        const double wall = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        const double after = SleepsMs(SLEEPS);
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
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("%s median ratio %.3f\n", qPrintable(QGuiApplication::platformName()),
                ratios[ratios.size() / 2]);
    return ok ? 0 : 1;
}

// One whole update of the emulated hub with the built-in image, timed against the floor that
// the protocol's own pauses set.
#include "BenchSupport.h"
#include "EmulatedHub.h"
#include "FirmwareImage.h"
#include "HidIap.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

using emuhub::Ms;

// User plus system time of the whole process in seconds, so the emulated bus's worker threads
// count as well as the window's.
double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// What a plain 2 ms sleep costs on this machine now (timer slack and wake-up delay).
double MeasuredPauseMs() {
    // Averaging 200 sleeps evens out single late wake-ups: if each 2 ms sleep overshoots by 0.1
    // ms, the result is 2.1 ms.
    constexpr int samples = 200;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < samples; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
               .count() /
           samples;
}

// Returns false when the run did not complete.
bool RunOnce(int latencyMs) {
    emuhub::EmulatedBus bus;
    emuhub::EmulatedHub& hub = bus.addHub();
    // Quick re-enumerations: each state wait then ends at its first poll.
    hub.setReenumerationDelays(Ms(20), Ms(30));
    hub.setReplyLatency(Ms(latencyMs));
    hub.plug();
    TfrmMain w(bus);
    w.show();
    // Waits up to 3 s for the window to select the hub and start its reader; only then is the
    // update started.
    if (!PumpUntil([&] { return w.FHub && w.FHub->HasReader(); }, 3000)) {
        std::printf("latency %d ms: hub not selected\n", latencyMs);
        return false;
    }
    // Counts the image's record lines; the floor below allows two 2 ms pauses for each.
    int records = 0;
    for (const QString& line : *FirmwareLines)
        records += hidiap::ParseFirmwareLine(line).status == hidiap::ParseStatus::Record;
    const double pause = MeasuredPauseMs();
    // Cleared here so the trace's counts and times below cover the update alone.
    bus.clearTrace();

    const double cpu0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    // The click returns only when the run has ended, so t0 to t1 spans the whole update.
    w.btnUpdateClick();
    const auto t1 = std::chrono::steady_clock::now();
    const double cpu = CpuSeconds() - cpu0;

    const emuhub::Trace trace = bus.trace();
    const std::size_t exchanges = trace.count(emuhub::TraceKind::Received);
    const double wall = std::chrono::duration<double, std::milli>(t1 - t0).count();
    // Two 2 ms pauses per record, two 500 ms state waits, eight 10 ms pauses and the reply latency
    // once per received frame: for example 100 records, 1 ms latency and 300 exchanges give 400 +
    // 1000 + 80 + 300 = 1780 ms.
    const double floor = 2.0 * records * 2 + 2 * 500.0 + 8 * 10.0 + double(latencyMs) * exchanges;
    // The run counts as done only when the log ends with the completion line.
    const bool done = w.mmoUplog->toPlainText().endsWith(QString::fromUtf8("升级完成."));
    std::printf("latency %d ms: %s, %d records, %zu exchanges, %llu image(s) applied\n", latencyMs,
                done ? "done" : "NOT DONE", records, exchanges,
                static_cast<unsigned long long>(hub.imagesApplied()));
    std::printf("  wall %.1f ms, floor %.1f ms (%d x 2 ms + 2 x 500 ms + 8 x 10 ms + %d ms x %zu), "
                "ratio %.3f\n",
                wall, floor, records * 2, latencyMs, exchanges, wall / floor);
    // Mean time of one record exchange, first CMD_DATA to last CMD_ADDR_DATA.
    const auto data = trace.receivedFrames(hublink::CMD_DATA);
    const auto addr = trace.receivedFrames(hublink::CMD_ADDR_DATA);
    // The span runs from the first CMD_DATA to the last CMD_ADDR_DATA, so it holds one gap fewer
    // than the frames of both kinds together.
    if (!data.empty() && !addr.empty()) {
        const double span =
            std::chrono::duration<double, std::milli>(addr.back().time - data.front().time).count();
        std::printf("  record exchange %.3f ms on average; a plain 2 ms sleep takes %.3f ms here\n",
                    span / double(data.size() + addr.size() - 1), pause);
    }
    std::printf("  cpu %.1f ms = %.1f %% of wall\n", cpu * 1000, 100.0 * cpu * 1000 / wall);
    return done;
}

} // namespace

int main(int argc, char** argv) {
    // Offscreen unless a platform is already set, so the bench runs without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bool ok = true;
    // Exits with 1 if either latency's run did not complete.
    for (int latency : {0, 1})
        ok &= RunOnce(latency);
    return ok ? 0 : 1;
}

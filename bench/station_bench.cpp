// hidiap-cli's parallel update: whole updates of 1, 4 and 8 emulated hubs in one process (the
// tool's own RunCli, one thread and hub link per hub, the built-in image, a journal in a
// temporary folder), each timed against one hub's update of the same round, with the CPU the
// process used (getrusage: the tool's threads and the emulated bus's worker alike).
//
//   bench_station [rounds]      (3 by default; the figures are the medians of the rounds)
#include "Cli.h"
#include "EmulatedHub.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <vector>

namespace {

constexpr int HUB_COUNTS[] = {1, 4, 8};
constexpr double TARGET_RATIO = 1.15; // 8 hubs against one
constexpr double TARGET_CPU = 40.0;   // % of one core

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Measure {
    double wallMs = 0;
    double cpuMs = 0;
    int done = 0;
    int exitCode = -1;
};

// One `hidiap-cli update --all --json` over a fresh bus of n hubs.
Measure UpdateAll(int n, const QString& journal) {
    emuhub::EmulatedBus bus;
    bus.setKernelNumbering(true);
    for (int i = 0; i < n; ++i)
        bus.addHub().plug();
    for (emuhub::EmulatedDevice* d : bus.devices())
        d->waitForPlugged(true, emuhub::Ms(1000));

    QByteArray out;
    QByteArray err;
    hidiapcli::StopControl stop;
    hidiapcli::CliEnv env;
    env.backend = &bus;
    env.out = [&](const QByteArray& t) { out += t; };
    env.err = [&](const QByteArray& t) { err += t; };
    env.journalPath = journal;
    env.stop = &stop;
    env.leaveNow = [](int) {};

    Measure m;
    const double cpu0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    m.exitCode = hidiapcli::RunCli(
        {QStringLiteral("update"), QStringLiteral("--all"), QStringLiteral("--json")}, env);
    m.wallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    m.cpuMs = (CpuSeconds() - cpu0) * 1000;
    m.done = int(out.count("\"outcome\":\"done\""));
    if (m.exitCode != 0 || m.done != n)
        std::printf("  %d hub(s): exit %d, %d done; standard error: %s\n", n, m.exitCode, m.done,
                    err.constData());
    return m;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    QTemporaryDir dir;
    const QString journal = dir.filePath(QStringLiteral("journal.jsonl"));

    std::map<int, std::vector<double>> wall, ratio, cpuShare;
    bool complete = true;
    for (int r = 1; r <= rounds; ++r) {
        std::printf("round %d:", r);
        double one = 0;
        for (int n : HUB_COUNTS) {
            const Measure m = UpdateAll(n, journal);
            complete &= m.exitCode == 0 && m.done == n;
            if (n == 1)
                one = m.wallMs;
            wall[n].push_back(m.wallMs);
            ratio[n].push_back(m.wallMs / one);
            cpuShare[n].push_back(100.0 * m.cpuMs / m.wallMs);
            std::printf("  %d hub(s) %.0f ms (%.3f x, cpu %.1f %%)", n, m.wallMs, m.wallMs / one,
                        100.0 * m.cpuMs / m.wallMs);
            std::fflush(stdout);
        }
        std::printf("\n");
    }

    std::printf("medians of %d round(s), whole updates with the built-in image:\n", rounds);
    for (int n : HUB_COUNTS)
        std::printf("  %d hub(s): wall %.0f ms, %.3f x one hub's, cpu %.1f %% of one core\n", n,
                    Median(wall[n]), Median(ratio[n]), Median(cpuShare[n]));
    const double r8 = Median(ratio[8]);
    const double c8 = Median(cpuShare[8]);
    std::printf("8 hubs: %.3f x one hub's time (target <= %.2f: %s), cpu %.1f %% of one core "
                "(target <= %.0f %%: %s)\n",
                r8, TARGET_RATIO, r8 <= TARGET_RATIO ? "met" : "NOT met", c8, TARGET_CPU,
                c8 <= TARGET_CPU ? "met" : "NOT met");
    if (!complete)
        std::printf("NOT every update completed\n");
    return complete ? 0 : 1;
}

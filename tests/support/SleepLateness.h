#pragma once

// How late this machine wakes a thread that does nothing but sleep, measured over the same span
// as the test's own timing. On a machine shared with other work the scheduler holds back every
// thread now and then, the window's as much as this one; a bound on the window's answer adds
// the worst such hold-back seen while the window was measured, not one seen beforehand.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace flow {

class SleepLateness {
public:
    SleepLateness()
        : FThread([this] {
              using Clock = std::chrono::steady_clock;
              constexpr auto PERIOD = std::chrono::milliseconds(10);
              while (!FStop.load()) {
                  const auto due = Clock::now() + PERIOD;
                  std::this_thread::sleep_until(due);
                  const auto lateUs =
                      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - due)
                          .count();
                  long long worst = FWorstUs.load();
                  while (lateUs > worst && !FWorstUs.compare_exchange_weak(worst, lateUs)) {
                  }
              }
          }) {}
    ~SleepLateness() { Stop(); }
    SleepLateness(const SleepLateness&) = delete;
    SleepLateness& operator=(const SleepLateness&) = delete;

    void Stop() {
        FStop = true;
        if (FThread.joinable())
            FThread.join();
    }
    // The worst wake-up beyond the due time so far, in whole ms.
    long long WorstMs() const { return FWorstUs.load() / 1000; }

private:
    std::atomic<bool> FStop{false};
    std::atomic<long long> FWorstUs{0};
    std::thread FThread;
};

} // namespace flow

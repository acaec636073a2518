/*
 * Turns SIGINT and SIGTERM into stop requests through a self-pipe: the handler writes one byte to
 * a non-blocking pipe, and a notifier on the read end drains it on the event loop, making one
 * Request per byte. If pipe2 fails, no handler is installed.
 */
#include "Signals.h"

#include "Cli.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace hidiapcli {

namespace {

int SignalPipe[2] = {-1, -1};

// Saves and restores errno, as write may change it under the interrupted code; when the pipe is
// full, the byte is dropped.
void OnSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(SignalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

void RouteStopSignals(StopControl& stop) {
    if (::pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read, &stop);
    QObject::connect(notifier, &QSocketNotifier::activated, &stop, [&stop] {
        char buf[16];
        ssize_t n = 0;
        // One byte per signal: a second signal is a second request.
        while ((n = ::read(SignalPipe[0], buf, sizeof buf)) > 0)
            for (ssize_t i = 0; i < n; ++i)
                stop.Request();
    });
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
}

} // namespace hidiapcli

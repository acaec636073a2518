#include "WindowLink.h"

#include "HidIap.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// The port part of a device path: the emulated bus names a device "emu:NAME#N", N counting its
// enumerations, so NAME stays while the hub re-enumerates.
std::string PortOfPath(const std::string& path) {
    const auto hash = path.rfind('#');
    if (hash == std::string::npos || hash + 1 == path.size())
        return path;
    for (std::size_t i = hash + 1; i < path.size(); ++i)
        if (path[i] < '0' || path[i] > '9')
            return path;
    return path.substr(0, hash);
}

} // namespace

bool TWindowLink::HubSelected() const {
    return W.FHub != nullptr;
}

hidiap::HubIdentity TWindowLink::SelectedHub() const {
    if (!W.FHub)
        return {};
    return {PortOfPath(W.FHub->Path()), {}};
}

hidiap::ExchangeReply TWindowLink::Exchange(std::uint8_t command,
                                            const hublink::TFrameRequest& request) {
    const bool outer = W.FRunExchange;
    W.FRunExchange = W.FUpdateRunning;
    const hidiap::ExchangeReply reply = W.Exchange(command, request);
    W.FRunExchange = outer;
    return reply;
}

bool TWindowLink::Rescan() {
    return W.RescanDevices();
}

// Spends the time inside the event loop, so the window stays alive and hand-overs are served,
// without spinning: the loop blocks until the next event, at the latest the deadline timer.
void TWindowLink::ServeEvents(int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return;
        if (!wake.isActive())
            wake.start(static_cast<int>(left.count()));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

void TWindowLink::PumpPending() {
    QCoreApplication::processEvents();
}

void TWindowLink::BeginRun(const hidiap::HubIdentity&) {
    W.FUpdateRunning = true;
}

void TWindowLink::EndRun() {
    W.FUpdateRunning = false;
}

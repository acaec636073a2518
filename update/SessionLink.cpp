#include "SessionLink.h"

#include "HubSession.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>

namespace hidiap {

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

bool TSessionLink::HubSelected() const {
    return FSession.FHub != nullptr;
}

// What the kernel keeps across the hub's re-enumerations: the USB port, and the serial number.
bool TSessionLink::HubHeldElsewhere() const {
    return FSession.HubHeldElsewhere();
}

HubIdentity TSessionLink::SelectedHub() const {
    if (!FSession.FHub)
        return {};
    const hublink::THubIdentity id = FSession.HubIdentity();
    return {id.UsbPort, id.Serial};
}

ExchangeReply TSessionLink::Exchange(std::uint8_t command, const hublink::TFrameRequest& request) {
    const hublink::THubReply r = FSession.UpdateRunning()
                                     ? FSession.UpdateExchange(command, request)
                                     : FSession.Exchange(command, request);
    return {r.Status, r.Data};
}

bool TSessionLink::Rescan() {
    return FSession.RescanDevices();
}

// Spends the time inside the event loop, so the owner stays alive and hand-overs are served,
// without spinning: the loop blocks until the next event, at the latest the deadline timer.
void TSessionLink::ServeEvents(int ms) {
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

void TSessionLink::PumpPending() {
    QCoreApplication::processEvents();
}

// The run follows its hub across re-enumerations (selection keeps to its port) and only its
// own frames reach the hub.
void TSessionLink::BeginRun(const HubIdentity&) {
    FSession.BeginUpdate();
}

void TSessionLink::EndRun() {
    FSession.EndUpdate();
}

} // namespace hidiap

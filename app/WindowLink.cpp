#include "WindowLink.h"

#include "HidIap.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

bool TWindowLink::HubSelected() const {
    return W.FHub != nullptr;
}

// What the kernel keeps across the hub's re-enumerations: the USB port, and the serial number.
hidiap::HubIdentity TWindowLink::SelectedHub() const {
    if (!W.FHub)
        return {};
    const hublink::THubIdentity id = W.FSession.HubIdentity();
    return {id.UsbPort, id.Serial};
}

hidiap::ExchangeReply TWindowLink::Exchange(std::uint8_t command,
                                            const hublink::TFrameRequest& request) {
    const hublink::THubReply r = W.FSession.UpdateRunning()
                                     ? W.FSession.UpdateExchange(command, request)
                                     : W.FSession.Exchange(command, request);
    return {r.Status, r.Data};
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

// The run follows its hub across re-enumerations (selection keeps to its port) and only its
// own frames reach the hub.
void TWindowLink::BeginRun(const hidiap::HubIdentity&) {
    W.FSession.BeginUpdate();
}

void TWindowLink::EndRun() {
    W.FSession.EndUpdate();
}

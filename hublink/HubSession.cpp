#include "HubSession.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <thread>

namespace hublink {

namespace {

constexpr int SEND_ATTEMPTS = 3;
constexpr int REPLY_TIMEOUT_MS = 100;
constexpr auto WRITE_PAUSE = std::chrono::milliseconds(2);
constexpr int HUB_INPUT_BUFFERS = 128;

} // namespace

bool IsHub(const HidDeviceInfo& info) {
    return info.vendorId == HUB_VENDOR_ID && info.productId == HUB_PRODUCT_ID;
}

THubSession::THubSession(HidBackend& backend, QObject* owner) : QObject(owner), FBackend(backend) {}

THubSession::~THubSession() {
    Stop();
}

void THubSession::Start() {
    if (FHidCtl || FStopped)
        return;
    FHidCtl = new THidController(FBackend, this);
    // Binding the change handler scans at once, so SelectHubs may run here already.
    FHidCtl->SetOnDeviceChange([this] { SelectHubs(); });
}

void THubSession::Stop() {
    if (FStopped)
        return;
    FStopped = true;
    OnDevicesChanged = nullptr;
    FHub.reset();
    // Releasing processes no events, so nothing can change the list meanwhile; a copy all the
    // same, as the list is ours to clear.
    const auto held = std::move(FHubList);
    FHubList.clear();
    if (FHidCtl) {
        for (const auto& d : held)
            FHidCtl->CheckIn(d);
        delete FHidCtl;
        FHidCtl = nullptr;
    }
}

void THubSession::StartReader(const THidDevicePtr& hub) {
    hub->SetOnData([this](THidDevice* dev, std::uint8_t id, const std::uint8_t* data,
                          std::uint16_t size) { DeviceData(dev, id, data, size); });
}

bool THubSession::OnRunPort(const THidDevicePtr& hub) const {
    if (!FPinnedPort.empty())
        return hub->UsbPort() == FPinnedPort;
    return hub->Identity() == FPinnedIdentity;
}

void THubSession::SelectHubs() {
    if (!FHidCtl)
        return;
    const auto held = std::move(FHubList);
    FHubList.clear();
    FHub.reset();
    for (const auto& d : held)
        FHidCtl->CheckIn(d);
    // Only hubs are taken: other HID devices are never opened.
    const auto accept = [this](const HidDeviceInfo& info) {
        return IsHub(info) && (!FOwnHubOnly || IsOwnHub(info));
    };
    while (THidDevicePtr d = FHidCtl->CheckOut(accept)) {
        FHubList.push_back(d);
        d->SetNumInputBuffers(HUB_INPUT_BUFFERS); // writing side
        d->SetNumInputBuffers(HUB_INPUT_BUFFERS); // reading side
    }
    THidDevicePtr chosen;
    if (FRunPinned) {
        for (const auto& d : FHubList)
            if (OnRunPort(d)) {
                chosen = d;
                break;
            }
    } else if (!FHubList.empty()) {
        chosen = FHubList.front();
    }
    if (chosen) {
        StartReader(chosen);
        FHub = chosen;
    }
    if (OnDevicesChanged)
        OnDevicesChanged();
}

void THubSession::SetOwnHub(const std::string& port, const std::string& identity) {
    FOwnHubOnly = true;
    FOwnPort = port;
    FOwnIdentity = identity;
}

bool THubSession::IsOwnHub(const HidDeviceInfo& info) const {
    if (!FOwnPort.empty())
        return info.usbPort == FOwnPort;
    return info.key() == FOwnIdentity;
}

bool THubSession::RescanDevices() {
    if (FHidCtl)
        FHidCtl->Scan();
    return FHub != nullptr;
}

int THubSession::SelectedIndex() const {
    for (std::size_t i = 0; i < FHubList.size(); ++i)
        if (FHubList[i] == FHub && FHub)
            return static_cast<int>(i);
    return -1;
}

bool THubSession::SelectIndex(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= FHubList.size())
        return false;
    const THidDevicePtr hub = FHubList[static_cast<std::size_t>(index)];
    if (FRunPinned && !OnRunPort(hub))
        return false;
    FHub = hub;
    // A reader that already runs keeps running; this only makes sure one does.
    StartReader(hub);
    return true;
}

THubIdentity THubSession::HubIdentity() const {
    if (!FHub)
        return {};
    return {FHub->Identity(), FHub->UsbPort(), FHub->Serial(), FHub->Path()};
}

void THubSession::BeginRun() {
    FRunPinned = true;
    FPinnedPort = FHub ? FHub->UsbPort() : std::string();
    FPinnedIdentity = FHub ? FHub->Identity() : std::string();
}

void THubSession::EndRun() {
    if (!FRunPinned)
        return;
    FRunPinned = false;
    FPinnedPort.clear();
    FPinnedIdentity.clear();
    // With the pin gone the usual choice applies again, unless the run's hub is selected.
    if (!FHub && !FHubList.empty())
        SelectHubs();
}

void THubSession::SetPinnedPort(const std::string& port) {
    FRunPinned = !port.empty();
    FPinnedPort = port;
    FPinnedIdentity.clear();
    // Takes the hub on that port at once (or none), not only at the next device change.
    if (FHidCtl && FRunPinned && (!FHub || !OnRunPort(FHub)))
        SelectHubs();
}

THubReply THubSession::Exchange(std::uint8_t command, const TFrameRequest& request) {
    THubReply reply;
    reply.Status = SendFrame(command, request);
    if (reply.Status >= 0)
        reply.Data = FReply;
    return reply;
}

int THubSession::SendFrame(std::uint8_t command, TFrameRequest request) {
    if (request.dataLength() + FRAME_OVERHEAD > FRAME_SIZE)
        return -1;
    if (FExchanging || !FHub)
        return -1;
    // While an update runs, only its own frames reach the hub.
    if (FUpdateRunning && !FUpdateExchange)
        return -1;
    int result = -1;
    {
        FExchanging = true;
        struct Release {
            bool& flag;
            ~Release() { flag = false; }
        } release{FExchanging};
        for (int attempt = 0; attempt < SEND_ATTEMPTS; ++attempt) {
            if (SendFrameSub(command, request) == 0) {
                result = FReply[REPLY_POS_STATUS];
                break;
            }
        }
    }
    if (!FDeferred.empty() && !FSendingDeferred) {
        // The caller takes its reply from the buffer once this returns.
        const auto reply = FReply;
        SendDeferredFrames();
        FReply = reply;
    }
    return result;
}

void THubSession::SendFrameWhenFree(std::uint8_t command, const TFrameRequest& request) {
    if (FExchanging) {
        FDeferred.push_back({command, request});
        return;
    }
    SendFrame(command, request);
}

// Frames put off while another exchange waited go out in their order; frames put off while
// these wait join the end of the queue.
void THubSession::SendDeferredFrames() {
    FSendingDeferred = true;
    struct Release {
        bool& flag;
        ~Release() { flag = false; }
    } release{FSendingDeferred};
    while (!FDeferred.empty()) {
        const DeferredFrame frame = FDeferred.front();
        FDeferred.pop_front();
        SendFrame(frame.command, frame.request);
    }
}

void THubSession::BeginUpdate() {
    BeginRun();
    FUpdateRunning = true;
    FDeferred.clear(); // nothing but the run's frames from now on
}

void THubSession::EndUpdate() {
    FUpdateRunning = false;
    EndRun();
}

THubReply THubSession::UpdateExchange(std::uint8_t command, const TFrameRequest& request) {
    const bool outer = FUpdateExchange;
    FUpdateExchange = FUpdateRunning;
    const THubReply reply = Exchange(command, request);
    FUpdateExchange = outer;
    return reply;
}

int THubSession::SendFrameSub(std::uint8_t command, const TFrameRequest& request) {
    OutputReport report{};
    if (!BuildOutputReport(command, request, report))
        return -1;
    // The hub may have been replaced or removed inside an earlier wait.
    const THidDevicePtr hub = FHub;
    if (!hub || !hub->WriteOutputReport(report.data(),
                                        static_cast<std::size_t>(hub->OutputReportByteLength())))
        return -1;
    // A plain pause: nothing is handed over before the wait clears the reply buffer.
    std::this_thread::sleep_for(WRITE_PAUSE);
    return WaitReply();
}

int THubSession::WaitReply() {
    FReply.fill(0);
    const auto start = std::chrono::steady_clock::now();
    // The one place of the link that processes events. Block in the event loop until the next
    // event or the deadline, instead of spinning: a handed-over report is an event, so it is
    // taken up in the first pass after it arrives.
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (FReply[0] == FRAME_SYNC)
            return 0;
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count();
        if (elapsed > REPLY_TIMEOUT_MS)
            return -1;
        wake.start(static_cast<int>(REPLY_TIMEOUT_MS + 1 - elapsed));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

void THubSession::DeviceData(THidDevice*, std::uint8_t, const std::uint8_t* Data,
                             std::uint16_t Size) {
    const std::size_t n = std::min<std::size_t>(Size, FReply.size());
    std::copy(Data, Data + n, FReply.begin());
}

} // namespace hublink

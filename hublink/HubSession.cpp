#include "HubSession.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

namespace hublink {

namespace {

constexpr int SEND_ATTEMPTS = 3;
constexpr int REPLY_TIMEOUT_MS = 100;
constexpr int HUB_INPUT_BUFFERS = 128;
// A frame awaits its reply this long from its write, also after its exchange has ended: the
// spare reply of an attempt that ran out of time is recognised as such and not given to the
// next exchange of the same command. A reply later than this counts as lost. Counted from the
// write, not from the exchange's end, so that frames the hub never answered (an exchange that
// failed in all its attempts) cannot hold back the replies of the next exchange of their
// command for more than about one attempt.
constexpr auto STALE_REPLY_GRACE = std::chrono::milliseconds(2 * REPLY_TIMEOUT_MS);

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
    FHidCtl->OnRefusedHubsChanged = [this] {
        // With a hub selected nothing shows why none would be; a selection is not repeated.
        if (!FHub && OnDevicesChanged)
            OnDevicesChanged();
    };
    // Binding the change handler scans at once, so SelectHubs may run here already.
    FHidCtl->SetOnDeviceChange([this] { SelectHubs(); });
}

void THubSession::Stop() {
    if (FStopped)
        return;
    FStopped = true;
    OnDevicesChanged = nullptr;
    FDeferredActions.clear();
    FHub.reset();
    FRunHold.reset();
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
    return OnRunPort(hub->Info());
}

bool THubSession::OnRunPort(const HidDeviceInfo& info) const {
    if (!FPinnedPort.empty())
        return info.usbPort == FPinnedPort;
    return info.key() == FPinnedIdentity;
}

NoHubReason THubSession::WhyNoHub() const {
    if (FHub || !FHidCtl)
        return NoHubReason::Absent;
    for (const HidDeviceInfo& info : FHidCtl->RefusedHubs())
        if (WouldTake(info))
            return NoHubReason::PermissionDenied;
    return HubHeldElsewhere() ? NoHubReason::InUse : NoHubReason::Absent;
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

bool THubSession::HubHeldElsewhere() const {
    if (FHub || !FHidCtl)
        return false;
    for (const HidDeviceInfo& info : FHidCtl->HeldElsewhere())
        if (WouldTake(info))
            return true;
    return false;
}

bool THubSession::WouldTake(const HidDeviceInfo& info) const {
    return IsHub(info) && (!FOwnHubOnly || IsOwnHub(info)) && (!FRunPinned || OnRunPort(info));
}

void THubSession::BeginRun() {
    FRunPinned = true;
    FPinnedPort = FHub ? FHub->UsbPort() : std::string();
    FPinnedIdentity = FHub ? FHub->Identity() : std::string();
    FRunHold = FHub ? FBackend.hold(FHub->Info()) : nullptr;
}

void THubSession::EndRun() {
    FRunHold.reset();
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
        BeginExchange();
        struct Release {
            THubSession& session;
            ~Release() {
                session.EndExchange();
                session.FExchanging = false;
            }
        } release{*this};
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
    if (!FDeferredActions.empty())
        PostDeferredActions();
    return result;
}

bool THubSession::DeferWhileExchanging(int tag, std::function<void()> action) {
    if (!FExchanging || FUpdateRunning)
        return false;
    const bool queued = std::any_of(FDeferredActions.begin(), FDeferredActions.end(),
                                    [tag](const DeferredAction& a) { return a.tag == tag; });
    if (!queued)
        FDeferredActions.push_back({tag, std::move(action)});
    return true;
}

// From the event loop, once the caller of the exchange has taken its reply: a whole update
// must not run inside the exchange's caller.
void THubSession::PostDeferredActions() {
    if (FActionsPosted || FStopped)
        return;
    FActionsPosted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            FActionsPosted = false;
            RunDeferredActions();
        },
        Qt::QueuedConnection);
}

// Taken up inside a later exchange's wait or an update run, the requests stay queued; the end
// of that exchange or run posts them again.
void THubSession::RunDeferredActions() {
    while (!FDeferredActions.empty() && !FExchanging && !FUpdateRunning && !FStopped) {
        const std::function<void()> action = std::move(FDeferredActions.front().action);
        FDeferredActions.pop_front();
        action();
    }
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
    if (!FDeferredActions.empty())
        PostDeferredActions();
}

THubReply THubSession::UpdateExchange(std::uint8_t command, const TFrameRequest& request) {
    const bool outer = FUpdateExchange;
    FUpdateExchange = FUpdateRunning;
    const THubReply reply = Exchange(command, request);
    FUpdateExchange = outer;
    return reply;
}

int THubSession::SendFrameSub(std::uint8_t command, const TFrameRequest& request) {
    // Called on its own, one attempt is an exchange of its own.
    const bool own = FExchangeSerial == 0;
    if (own)
        BeginExchange();
    struct End {
        THubSession& session;
        bool own;
        ~End() {
            if (own)
                session.EndExchange();
        }
    } end{*this, own};
    OutputReport report{};
    if (!BuildOutputReport(command, request, report))
        return -1;
    // The hub may have been replaced or removed inside an earlier wait.
    const THidDevicePtr hub = FHub;
    if (!hub)
        return -1;
    // Awaited before the write: the reply may be on its way before the write returns.
    AwaitReplyTo(command, hub->Identity());
    const AwaitedReply mine = FAwaited.back();
    if (!WriteReport(hub, report)) {
        // Nothing went out, or it went out too late to count: its reply is nobody's. Events ran
        // during the write, so the entry is found again rather than assumed to be the last.
        const auto it = std::find(FAwaited.rbegin(), FAwaited.rend(), mine);
        if (it != FAwaited.rend())
            FAwaited.erase(std::next(it).base());
        return -1;
    }
    return WaitReply();
}

// The write runs on the hub's writer thread, so a hub that stops taking reports cannot stop the
// event loop: events are processed meanwhile, as in the reply wait. A write not done within the
// reply time-out fails the attempt; one the writer has not begun yet (it is still blocked in an
// earlier one) is withdrawn, so no attempt reaches the hub after it was given up.
//
// The plain pause before the reply wait runs while the writer writes: it starts when the report
// is handed over, and the wait for the write's end follows it. A write a hub takes at once has
// ended by then, so an exchange costs the pause and not the pause plus two thread hand-offs.
// Nothing is handed over during the pause, and the reply wait clears the reply buffer before it
// takes a reply.
bool THubSession::WriteReport(const THidDevicePtr& hub, const OutputReport& report) {
    const QPointer<THidController> layer = FHidCtl;
    if (!layer)
        return false;
    layer->HoldHandOvers(true);
    struct Resume {
        const QPointer<THidController>& layer;
        ~Resume() {
            if (layer)
                layer->HoldHandOvers(false);
        }
    } resume{layer};
    const auto start = std::chrono::steady_clock::now();
    const std::uint64_t ticket =
        hub->BeginWrite(report.data(), static_cast<std::size_t>(hub->OutputReportByteLength()));
    if (hub->WriteResult(ticket) != THidDevice::WriteState::Failed) {
        if (FPauseWork)
            FPauseWork();
        std::this_thread::sleep_until(start + FWritePause);
    }
    // Made only for a write still under way after the pause, which is rare.
    std::optional<QTimer> wake;
    for (;;) {
        switch (hub->WriteResult(ticket)) {
        case THidDevice::WriteState::Written:
            return true;
        case THidDevice::WriteState::Failed:
            return false;
        case THidDevice::WriteState::Pending:
            break;
        }
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count();
        if (elapsed > REPLY_TIMEOUT_MS) {
            hub->CancelWrite(ticket);
            return false;
        }
        if (!wake) {
            wake.emplace();
            wake->setSingleShot(true);
            wake->setTimerType(Qt::PreciseTimer);
        }
        wake->start(static_cast<int>(REPLY_TIMEOUT_MS + 1 - elapsed));
        // The writer posts an event when the write ends, which ends this wait for events.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

int THubSession::WaitReply() {
    // A reply handed over while the write was under way (a release serves its reader's report
    // at once) is this attempt's already.
    if (FExchangeSerial != 0 && FReplyTaken)
        return 0;
    FReply.fill(0);
    FReplyTaken = false;
    const auto start = std::chrono::steady_clock::now();
    // The one place of the link that processes events. Block in the event loop until the next
    // event or the deadline, instead of spinning: a handed-over report is an event, so it is
    // taken up in the first pass after it arrives.
    // Made only when the reply is not there at the first pass, which is rare after the pause.
    std::optional<QTimer> wake;
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (FReplyTaken)
            return 0;
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count();
        if (elapsed > REPLY_TIMEOUT_MS)
            return -1;
        if (!wake) {
            wake.emplace();
            wake->setSingleShot(true);
            wake->setTimerType(Qt::PreciseTimer);
        }
        wake->start(static_cast<int>(REPLY_TIMEOUT_MS + 1 - elapsed));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

// ---- which report is whose reply

void THubSession::BeginExchange() {
    FExchangeSerial = ++FExchangeCount;
    FReplyTaken = false;
}

// The exchange's frames that got no reply of their own may still be answered: until they
// expire such a reply is recognised as theirs.
void THubSession::EndExchange() {
    FExchangeSerial = 0;
}

void THubSession::AwaitReplyTo(std::uint8_t command, const std::string& device) {
    DropExpiredAwaits();
    FAwaited.push_back(
        {command, FExchangeSerial, device, std::chrono::steady_clock::now() + STALE_REPLY_GRACE});
}

void THubSession::DropExpiredAwaits() {
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(FAwaited, [now](const AwaitedReply& a) { return a.expires <= now; });
}

void THubSession::DeviceData(THidDevice* HidDev, std::uint8_t, const std::uint8_t* Data,
                             std::uint16_t Size) {
    const std::size_t n = std::min<std::size_t>(Size, FReply.size());
    // A reply is a whole frame that carries at least its status byte.
    if (!Data || CheckFrame(Data, n) != FrameVerdict::Ok ||
        Data[FRAME_POS_LENGTH] < FRAME_OVERHEAD + 1) {
        ++FIgnored.Malformed;
        return;
    }
    // The hub answers its frames in order: a reply belongs to the oldest frame of its command
    // written to that hub and not answered yet.
    DropExpiredAwaits();
    const std::uint8_t command = Data[FRAME_POS_COMMAND];
    const std::string device = HidDev ? HidDev->Identity() : std::string();
    const auto owner = std::find_if(FAwaited.begin(), FAwaited.end(), [&](const AwaitedReply& a) {
        return a.command == command && a.device == device;
    });
    if (owner == FAwaited.end()) {
        ++FIgnored.Unasked;
        return;
    }
    const bool ours = owner->exchange == FExchangeSerial && FExchangeSerial != 0;
    // A hub that dropped a frame leaves that frame's entry behind, and each later reply of the
    // command is then taken for the frame before its own: every exchange would wait out an
    // attempt, for as long as the exchanges follow each other closely. The oldest frame still
    // awaited inherits the expiry of the one answered now, so such a chain ends where the grace
    // of the frame that began it ends, however many exchanges it has run through.
    const auto expires = owner->expires;
    const auto next = FAwaited.erase(owner);
    const auto heir = std::find_if(next, FAwaited.end(), [&](const AwaitedReply& a) {
        return a.command == command && a.device == device;
    });
    if (heir != FAwaited.end())
        heir->expires = std::min(heir->expires, expires);
    if (!ours || FReplyTaken) {
        ++FIgnored.Stale;
        return;
    }
    FReply.fill(0);
    std::copy(Data, Data + n, FReply.begin());
    FReplyTaken = true;
}

} // namespace hublink

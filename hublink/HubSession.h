#pragma once

#include "Frame.h"
#include "HidController.h"

#include <QObject>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

// The one owner of the hub link: the HID layer, the hubs it handed out, the selected hub, the
// reply buffer and the request/reply exchange. Qt Core only; the main window keeps the names
// of its link fields and handlers as forwarders to this.
//
// Events are processed only inside the reply wait (WaitReply). Releasing hubs, scanning,
// selecting and the destructor never process events: no timer, click or scan runs inside them.
namespace hublink {

// The outcome of one exchange, handed back by value: Status is the reply's status byte
// (0..255) or -1 when no reply came; Data the reply's 64 bytes (all zero without a reply).
struct THubReply {
    int Status = -1;
    std::array<std::uint8_t, 64> Data{};
};

// Input reports that no exchange took, by why not.
struct TIgnoredReports {
    std::uint64_t Malformed = 0; // not a reply frame: sync, length, zero byte, check byte, status
    std::uint64_t Unasked = 0;   // a reply to a command no frame of which awaits a reply
    std::uint64_t Stale = 0;     // the reply to a frame of an exchange that has ended
    std::uint64_t Total() const { return Malformed + Unasked + Stale; }
};

// Who the selected hub is, as far as the system can tell.
struct THubIdentity {
    std::string Identity; // the HID device's name for this enumeration: never reused
    std::string UsbPort;  // the same across re-enumeration; empty if unknown
    std::string Serial;   // empty when the hub has none
    std::string Path;     // the node; may be reused by the next device
};

class THubSession : public QObject {
    Q_OBJECT
public:
    // The backend must outlive the session.
    explicit THubSession(HidBackend& backend, QObject* owner = nullptr);
    ~THubSession() override;

    // Creates the HID layer and binds the change handler, which scans at once.
    void Start();
    // Releases every hub and deletes the HID layer. Processes no events; safe to call twice.
    void Stop();

    // Hub discovery and selection. Runs on every change the layer reports: releases the hubs,
    // takes every hub present, selects one and starts its reader. Outside a run the first hub
    // in the layer's order is selected; during a run the one on the run's USB port, or none.
    void SelectHubs();
    // A link of one hub's own: from now on only hubs on this USB port are taken (by identity
    // when the port is unknown); other hubs on the bus are never opened. Several such links,
    // each on its own thread over a shared backend (TBackendFanOut), serve several hubs at once.
    // Set before Start.
    void SetOwnHub(const std::string& port, const std::string& identity = {});
    // Scans now; returns whether a hub is selected.
    bool RescanDevices();
    // Runs after every SelectHubs (also the ones a scan triggers): the window's lamp, list and
    // automatic-update flag. Also runs, with no hub selected, when WhyNoHub changes without a
    // selection (a hub given up for lack of permission).
    std::function<void()> OnDevicesChanged;
    // Why no hub is selected, when none is: PermissionDenied while a hub this session would
    // take (its own, or the run's port during a run) is present but refused for lack of
    // permission, after the HID layer's retries; InUse while such a hub is held by another
    // program; otherwise Absent.
    NoHubReason WhyNoHub() const;
    // Position of the selected hub in FHubList, -1 for none.
    int SelectedIndex() const;
    // Makes the hub at that position of FHubList the selected one and makes sure it has a
    // reader (a running reader keeps running). False for a position outside the list.
    bool SelectIndex(int index);

    // Identity of the selected hub (empty fields when none is selected).
    THubIdentity HubIdentity() const;
    // No hub is selected because the one this session would take is held by another program
    // (during a run: the one on the run's port).
    bool HubHeldElsewhere() const;

    // An update run follows the hub it started on: between BeginRun and EndRun selection keeps
    // to the USB port of the hub selected at BeginRun (none while that port holds no hub), so a
    // second hub on the bus never answers for it. A hub whose port is unknown is followed by
    // identity instead. EndRun selects again as usual if the run's hub is not selected.
    void BeginRun();
    void EndRun();
    bool InRun() const { return FRunPinned; }
    const std::string& PinnedPort() const { return FPinnedPort; }
    // Pins selection to a port directly and selects the hub on it, or none (empty: no pin;
    // the selection then stays until the next change).
    void SetPinnedPort(const std::string& port);

    // An update run: pinned as BeginRun/EndRun, and in between only the run's own exchanges
    // (UpdateExchange) reach the hub; every other exchange is refused with -1.
    void BeginUpdate();
    void EndUpdate();
    bool UpdateRunning() const { return FUpdateRunning; }
    THubReply UpdateExchange(std::uint8_t command, const TFrameRequest& request);

    // Command frames. Exchange runs one SendFrame and hands the reply back as a value; FReply
    // still holds the last reply.
    //
    // One exchange at a time reaches the hub: the reply buffer serves one request, and an
    // exchange started inside another's reply wait would take that exchange's reply as its
    // own. Such an exchange is refused with -1 at once, as a failed one would be.
    THubReply Exchange(std::uint8_t command, const TFrameRequest& request);
    bool Busy() const { return FExchanging; }
    // Sent at once or, inside another exchange's wait, right after that exchange ends: in
    // order, each as an exchange of its own (every position of a slider dragged during a read).
    void SendFrameWhenFree(std::uint8_t command, const TFrameRequest& request);
    // A request of the user's that needs the link (a version check, an update) made while an
    // exchange waits for its reply: queued, and run right after that exchange from the event
    // loop, in the order made; a request already queued under the same tag is not queued
    // twice. Returns whether it was queued (the caller then does nothing now); never queues
    // during an update run, whose own waits are the only exchanges then.
    bool DeferWhileExchanging(int tag, std::function<void()> action);
    // Forgets the queued requests (the window they came from is closing).
    void DropDeferredActions() { FDeferredActions.clear(); }
    int SendFrame(std::uint8_t command, TFrameRequest request);
    int SendFrameSub(std::uint8_t command, const TFrameRequest& request);
    int WaitReply();
    // Takes a report as the reply of the exchange under way only when it is a well-formed
    // reply frame echoing that exchange's command, and the oldest frame of that command still
    // awaiting a reply belongs to this exchange (the hub answers in order). Every other
    // report is counted in IgnoredReports and dropped.
    void DeviceData(THidDevice* HidDev, std::uint8_t ReportID, const std::uint8_t* Data,
                    std::uint16_t Size);
    const TIgnoredReports& IgnoredReports() const { return FIgnored; }
    // The plain pause after a report is handed to the writer, 2 ms; the wait for the write's
    // end and the reply wait follow it. Only the reply-handling fuzzer sets another: it
    // measures the reply handling, which the pause does not touch.
    void SetWritePause(std::chrono::microseconds pause) { FWritePause = pause; }
    // Work done at the start of that pause (the window paints its progress there, in time the
    // exchange waits anyway): the pause still ends 2 ms after the hand-over, or when the work
    // is done if it took longer. The work runs inside an exchange: it processes no events and
    // starts no exchange. Empty for none.
    void SetPauseWork(std::function<void()> work) { FPauseWork = std::move(work); }

    THidController* FHidCtl = nullptr;
    THidDevicePtr FHub;
    std::vector<THidDevicePtr> FHubList; // every hub handed out, in the layer's order
    std::array<std::uint8_t, 64> FReply{};

private:
    void StartReader(const THidDevicePtr& hub);
    bool WriteReport(const THidDevicePtr& hub, const OutputReport& report);
    void SendDeferredFrames();
    // Reply matching: the frames written that await a reply, oldest first.
    void BeginExchange();
    void EndExchange();
    void AwaitReplyTo(std::uint8_t command, const std::string& device);
    void DropExpiredAwaits();
    void PostDeferredActions();
    void RunDeferredActions();
    bool OnRunPort(const THidDevicePtr& hub) const;
    bool OnRunPort(const HidDeviceInfo& info) const;
    bool IsOwnHub(const HidDeviceInfo& info) const;
    // A hub this session would take now: its own (when it has one), the run's during a run.
    bool WouldTake(const HidDeviceInfo& info) const;

    HidBackend& FBackend;
    // A run keeps its hub through its restarts: while the hub is away between two enumerations
    // no other program can take it on its port.
    std::shared_ptr<HidHold> FRunHold;
    bool FRunPinned = false;
    std::string FPinnedPort;
    std::string FPinnedIdentity; // used when the run's hub has no known port
    bool FOwnHubOnly = false;
    std::string FOwnPort;
    std::string FOwnIdentity;
    bool FStopped = false;
    bool FExchanging = false;
    bool FUpdateRunning = false;
    bool FUpdateExchange = false; // the exchange under way is the running update's own
    bool FSendingDeferred = false;
    struct DeferredFrame {
        std::uint8_t command;
        TFrameRequest request;
    };
    std::deque<DeferredFrame> FDeferred;

    struct AwaitedReply {
        std::uint8_t command;
        std::uint64_t exchange; // serial of the exchange that wrote the frame
        std::string device;     // identity of the hub it was written to
        std::chrono::steady_clock::time_point expires; // a while after its write
        friend bool operator==(const AwaitedReply&, const AwaitedReply&) = default;
    };
    std::deque<AwaitedReply> FAwaited;
    std::uint64_t FExchangeSerial = 0; // of the exchange under way; 0 between exchanges
    std::uint64_t FExchangeCount = 0;
    bool FReplyTaken = false;
    TIgnoredReports FIgnored;
    std::chrono::microseconds FWritePause{2000};
    std::function<void()> FPauseWork;
    struct DeferredAction {
        int tag;
        std::function<void()> action;
    };
    std::deque<DeferredAction> FDeferredActions;
    bool FActionsPosted = false;
};

// Pins selection for the lifetime of the object (BeginRun / EndRun).
class TRunPin {
public:
    explicit TRunPin(THubSession& session) : FSession(session) { FSession.BeginRun(); }
    ~TRunPin() { FSession.EndRun(); }
    TRunPin(const TRunPin&) = delete;
    TRunPin& operator=(const TRunPin&) = delete;

private:
    THubSession& FSession;
};

bool IsHub(const HidDeviceInfo& info);

} // namespace hublink

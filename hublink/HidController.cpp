#include "HidController.h"

#include "Frame.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>

namespace hublink {

namespace {

// A read failure (a disconnect or EINTR alike) is retried after this pause; the scan decides
// whether the device is gone.
constexpr auto READ_RETRY_PAUSE = std::chrono::milliseconds(10);
// Reader threads see a stop request at least this often.
constexpr int READ_TIMEOUT_MS = 50;
// Without change notifications the layer scans this often.
constexpr int POLL_INTERVAL_MS = 1000;
// A hub whose node would not open (not ready yet) is tried again this often, this many times
// per appearance; one that refuses for lack of permission waits for a "change" of its node.
constexpr int OPEN_RETRY_MS = 250;
constexpr int OPEN_RETRIES = 20;
// A hub refused for lack of permission after udev has announced it is tried this many more
// times before the user is warned. udev announces a node only once its rules (the access the
// package's rule gives) are applied; a scan of our own (an update's rescans) may meet the node
// before that, and a refusal then says nothing.
constexpr int DENIED_RETRIES = 2;
// A hub another program holds is tried this often until it is free: nothing announces the end
// of the other program's hold (its lock ends with it).
constexpr int IN_USE_RETRY_MS = 1000;

const QEvent::Type HandOverEventType = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type ScanEventType = static_cast<QEvent::Type>(QEvent::registerEventType());
// A scan for a change the backend reported (udev's add, remove or change event).
const QEvent::Type NoticeScanEventType = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type StartupScanEventType = static_cast<QEvent::Type>(QEvent::registerEventType());
// A write ended: wakes a wait in the event loop; nothing else to do.
const QEvent::Type WriteDoneEventType = static_cast<QEvent::Type>(QEvent::registerEventType());
// A writer that outlived its device's release has ended: its handle can be closed now.
const QEvent::Type WriterEndedEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

} // namespace

// State shared by one writer thread and the UI thread. The UI thread opens and closes the
// handle; in between only the writer uses it. hid_write on hidraw blocks until the hub takes
// the report or the kernel's USB time-out (5 s) ends it, and nothing can cut it short.
struct WriterState {
    HidBackend& backend;
    std::unique_ptr<HidHandle> handle;
    QObject* receiver;

    std::mutex m;
    std::condition_variable cv;
    bool stop = false;
    bool writing = false;
    bool finished = false;
    bool retired = false; // released while writing: the layer closes the handle afterwards
    // The program's hold on the hub: kept while this handle is open, which may be after the
    // device's release when a write was under way.
    std::shared_ptr<HidHold> hold;
    std::vector<std::uint8_t> next;
    std::uint64_t nextTicket = 0; // the report waiting to be written, 0 for none
    std::uint64_t issued = 0;
    std::uint64_t current = 0;
    std::uint64_t lastDone = 0;
    bool lastOk = false;
    std::thread thread;

    WriterState(HidBackend& b, std::unique_ptr<HidHandle> h, QObject* r)
        : backend(b), handle(std::move(h)), receiver(r) {}

    void Run() {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            cv.wait(lock, [this] { return stop || nextTicket != 0; });
            if (stop)
                break;
            const std::vector<std::uint8_t> report = std::move(next);
            next.clear();
            current = std::exchange(nextTicket, 0);
            writing = true;
            lock.unlock();
            const bool ok = backend.write(*handle, report.data(), report.size()) ==
                            static_cast<int>(report.size());
            lock.lock();
            writing = false;
            lastDone = current;
            lastOk = ok;
            QCoreApplication::postEvent(receiver, new QEvent(WriteDoneEventType));
            // The device may have left the bus: let a scan find out.
            if (!ok && !stop)
                QCoreApplication::postEvent(receiver, new QEvent(ScanEventType));
        }
        finished = true;
        if (retired)
            QCoreApplication::postEvent(receiver, new QEvent(WriterEndedEventType));
    }

    // With the thread ended, closes the handle (on the UI thread, as the backend wants).
    void Finish() {
        if (thread.joinable())
            thread.join();
        if (handle)
            backend.close(std::move(handle));
        hold.reset();
    }
};

// State shared by one reader thread and the UI thread. The reader never touches the device
// object; it only reads from its own handle and waits for each hand-over to be taken.
struct ReaderState {
    HidBackend& backend;
    std::unique_ptr<HidHandle> handle;
    std::weak_ptr<THidDevice> device;
    QObject* receiver;

    std::mutex m;
    std::condition_variable cv;
    bool stop = false;
    bool pending = false;
    bool finished = false;
    bool failing = false; // reads fail: the device may be gone, a scan was asked for
    std::uint8_t report[65] = {};
    int size = 0;
    std::thread thread;

    ReaderState(HidBackend& b, std::unique_ptr<HidHandle> h, std::weak_ptr<THidDevice> d,
                QObject* r)
        : backend(b), handle(std::move(h)), device(std::move(d)), receiver(r) {}

    void Run(const std::shared_ptr<ReaderState>& self);
};

namespace {

// Made on the reader thread, delivered and deleted on the UI thread. Qt's post queue (a mutex
// inside Qt) already orders the two, but the thread checker does not see into Qt; the release
// and acquire on `published` state the same order in our own code, so it can check the rest.
class HandOverEvent : public QEvent {
public:
    explicit HandOverEvent(std::shared_ptr<ReaderState> s)
        : QEvent(HandOverEventType), state(std::move(s)) {
        published.store(true, std::memory_order_release);
    }
    ~HandOverEvent() override { (void)published.load(std::memory_order_acquire); }
    // The reader that posted it, for the UI thread.
    std::shared_ptr<ReaderState> Take() {
        (void)published.load(std::memory_order_acquire);
        return state;
    }

private:
    std::shared_ptr<ReaderState> state;
    std::atomic<bool> published{false};
};

} // namespace

void ReaderState::Run(const std::shared_ptr<ReaderState>& self) {
    std::uint8_t buf[65];
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m);
            if (stop)
                break;
        }
        const int n = backend.readTimeout(*handle, buf, sizeof buf, READ_TIMEOUT_MS);
        if (n < 0) {
            std::unique_lock<std::mutex> lock(m);
            // An interrupted call and a vanished device look alike; a scan tells them apart.
            if (!failing && !stop)
                QCoreApplication::postEvent(receiver, new QEvent(ScanEventType));
            failing = true;
            cv.wait_for(lock, READ_RETRY_PAUSE, [this] { return stop; });
            continue;
        }
        failing = false;
        if (n == 0)
            continue;
        std::unique_lock<std::mutex> lock(m);
        if (stop)
            break;
        std::copy(buf, buf + n, report);
        size = n;
        pending = true;
        QCoreApplication::postEvent(receiver, new HandOverEvent(self));
        // Wait until the UI thread has run the handler, or for a stop: a UI thread that waits
        // for this reader to end must never wait on us in turn.
        cv.wait(lock, [this] { return !pending || stop; });
    }
    std::lock_guard<std::mutex> lock(m);
    finished = true;
    cv.notify_all();
}

THidDevice::~THidDevice() {
    // The handler may belong to an owner that is gone by now: stop without serving.
    StopReader(false);
    CloseHandles();
}

bool THidDevice::OpenWrite() {
    if (FWriter)
        return true;
    if (!FOwner || !FPlugged)
        return false;
    // Taken before the node is opened: a hub another program drives is never opened, so not a
    // report of ours can reach it, nor one of its replies reach us.
    if (!FHold)
        FHold = FOwner->FBackend.hold(FInfo);
    FInUse = !FHold;
    if (FInUse) {
        FOpenFailed = true;
        FOpenDenied = false;
        return false;
    }
    OpenResult result = OpenResult::Failed;
    auto handle = FOwner->FBackend.open(FInfo.path, &result);
    FOpenFailed = !handle;
    FOpenDenied = result == OpenResult::PermissionDenied;
    if (!handle) {
        FHold.reset();
        return false;
    }
    // The writer thread starts with the first write: most devices opened are never written.
    FWriter = std::make_shared<WriterState>(FOwner->FBackend, std::move(handle), FOwner);
    FWriter->hold = FHold;
    return true;
}

std::uint64_t THidDevice::BeginWrite(const std::uint8_t* data, std::size_t length) {
    if (!OpenWrite())
        return 0;
    WriterState& w = *FWriter;
    if (!w.thread.joinable())
        w.thread = std::thread([state = FWriter] { state->Run(); });
    std::uint64_t ticket = 0;
    {
        std::lock_guard<std::mutex> lock(w.m);
        w.next.assign(data, data + length);
        ticket = w.nextTicket = ++w.issued;
    }
    // Woken after the lock is let go, the writer does not stall on it at once.
    w.cv.notify_all();
    return ticket;
}

THidDevice::WriteState THidDevice::WriteResult(std::uint64_t ticket) const {
    const std::shared_ptr<WriterState>& w = FWriter ? FWriter : FStoppedWriter;
    if (!w || ticket == 0)
        return WriteState::Failed;
    std::lock_guard<std::mutex> lock(w->m);
    if (ticket == w->nextTicket || (w->writing && ticket == w->current))
        return WriteState::Pending;
    if (ticket == w->lastDone)
        return w->lastOk ? WriteState::Written : WriteState::Failed;
    return WriteState::Failed; // replaced, or withdrawn before it began (a release does that)
}

void THidDevice::CancelWrite(std::uint64_t ticket) {
    if (!FWriter)
        return;
    std::lock_guard<std::mutex> lock(FWriter->m);
    if (ticket != 0 && FWriter->nextTicket == ticket) {
        FWriter->nextTicket = 0;
        FWriter->next.clear();
    }
}

// A writer that is idle ends at once. One blocked in a write cannot be stopped and its handle
// must not be closed under it: it is handed to the layer, which closes the handle when the
// write has ended (at the latest at the kernel's time-out); the device is released at once.
void THidDevice::StopWriter() {
    if (!FWriter)
        return;
    const std::shared_ptr<WriterState> w = std::move(FWriter);
    FStoppedWriter = w;
    bool blocked = false;
    {
        std::lock_guard<std::mutex> lock(w->m);
        w->stop = true;
        w->nextTicket = 0;
        blocked = w->writing;
        w->retired = blocked && FOwner;
    }
    w->cv.notify_all();
    if (blocked && FOwner) {
        FOwner->FRetiredWriters.push_back(w);
        return;
    }
    w->Finish();
}

void THidDevice::SetOnData(TJvHidDataEvent handler) {
    if (!handler) {
        StopReader();
        FOnData = nullptr;
        return;
    }
    FOnData = std::move(handler);
    if (FReader || !FOwner || !FPlugged || !FCheckedOut || !OpenWrite())
        return;
    OpenResult result = OpenResult::Failed;
    auto readHandle = FOwner->FBackend.open(FInfo.path, &result);
    if (!readHandle)
        return;
    std::weak_ptr<THidDevice> self = weak_from_this();
    FReader = std::make_shared<ReaderState>(FOwner->FBackend, std::move(readHandle), self, FOwner);
    auto state = FReader;
    FReader->thread = std::thread([state] { state->Run(state); });
}

void THidDevice::StopReader(bool serveHandOver) {
    if (!FReader)
        return;
    auto state = std::move(FReader);
    {
        std::lock_guard<std::mutex> lock(state->m);
        state->stop = true;
    }
    state->cv.notify_all();
    // The reader ends within one read time-out. Meanwhile serve its own hand-over directly
    // from the shared state and run nothing else: a release happens inside scans, the change
    // handler and destructors, where no timer, click or scan may run. The posted hand-over
    // event finds nothing pending afterwards.
    for (;;) {
        std::unique_lock<std::mutex> lock(state->m);
        if (state->pending) {
            std::uint8_t report[65];
            const int size = state->size;
            std::copy(state->report, state->report + size, report);
            lock.unlock();
            if (serveHandOver && FOnData && size >= 1)
                FOnData(this, report[0], report + 1, static_cast<std::uint16_t>(size - 1));
            lock.lock();
            state->pending = false;
            state->cv.notify_all();
        }
        if (state->cv.wait_for(lock, std::chrono::milliseconds(2),
                               [&] { return state->finished || state->pending; }) &&
            state->finished)
            break;
    }
    state->thread.join();
    // Only now, with the reader gone, may its handle be closed.
    state->backend.close(std::move(state->handle));
}

void THidDevice::CloseHandles() {
    StopWriter();
    FHold.reset();
}

THidController::THidController(HidBackend& backend, QObject* owner)
    : QObject(owner), FBackend(backend) {
    OnPermissionDenied = [](const HidDeviceInfo& info) {
        std::fprintf(stderr, "%s\n", PermissionDeniedWarning(info).c_str());
    };
    // Notifications may come from any thread; posting is thread-safe, and the scan itself
    // runs on the UI thread. The backend stops calling once the callback is replaced.
    OnNoChangeNotification = [](const std::string& problem) {
        std::fprintf(stderr, "%s\n", NoChangeNotificationWarning(problem).c_str());
    };
    FBackend.setChangeCallback(
        [this] { QCoreApplication::postEvent(this, new QEvent(NoticeScanEventType)); });
    QCoreApplication::postEvent(this, new QEvent(StartupScanEventType));
    // Checked once the event loop runs, so whoever created the layer can still set the handler.
    QTimer::singleShot(0, this, [this] { StartPollingIfNeeded(); });
}

void THidController::StartPollingIfNeeded() {
    const std::string problem = FBackend.changeNotificationProblem();
    if (problem.empty() || FPollTimer)
        return;
    if (OnNoChangeNotification)
        OnNoChangeNotification(problem);
    FPollTimer = new QTimer(this);
    FPollTimer->setInterval(POLL_INTERVAL_MS);
    // Without notifications every timed scan stands for the events that do not come.
    connect(FPollTimer, &QTimer::timeout, this, [this] { ScanImpl(false, true); });
    FPollTimer->start();
}

THidController::~THidController() {
    FBackend.setChangeCallback(nullptr);
    auto devices = std::move(FDevices);
    for (auto& d : devices) {
        d->StopReader(false);
        d->CloseHandles();
        d->FCheckedOut = false;
        d->FPlugged = false;
        d->FOwner = nullptr;
    }
    // A writer still blocked in a write is waited for here (the kernel ends it within its USB
    // time-out): its handle may only be closed, and its thread may only post to us, until then.
    ReapWriters(true);
}

void THidController::ReapWriters(bool wait) {
    for (auto it = FRetiredWriters.begin(); it != FRetiredWriters.end();) {
        const std::shared_ptr<WriterState> w = *it;
        {
            std::unique_lock<std::mutex> lock(w->m);
            if (!w->finished && !wait) {
                ++it;
                continue;
            }
        }
        w->Finish();
        it = FRetiredWriters.erase(it);
    }
}

void THidController::SetOnDeviceChange(std::function<void()> handler) {
    FOnDeviceChange = std::move(handler);
    Scan();
}

void THidController::customEvent(QEvent* e) {
    if (e->type() == HandOverEventType) {
        auto state = static_cast<HandOverEvent*>(e)->Take();
        if (FHoldHandOvers) {
            FHeldHandOvers.push_back(std::move(state));
            return;
        }
        std::uint8_t report[65];
        int size = 0;
        {
            std::lock_guard<std::mutex> lock(state->m);
            if (!state->pending)
                return;
            size = state->size;
            std::copy(state->report, state->report + size, report);
        }
        auto device = state->device.lock();
        // A report that arrives while its reader is being stopped still reaches the handler.
        if (device && device->FOnData && size >= 1)
            device->FOnData(device.get(), report[0], report + 1,
                            static_cast<std::uint16_t>(size - 1));
        {
            std::lock_guard<std::mutex> lock(state->m);
            state->pending = false;
        }
        state->cv.notify_all();
    } else if (e->type() == ScanEventType) {
        Scan();
    } else if (e->type() == NoticeScanEventType) {
        ScanImpl(false, true);
    } else if (e->type() == WriterEndedEventType) {
        ReapWriters(false);
    } else if (e->type() == StartupScanEventType) {
        ScanImpl(true, true); // what is present at start was announced before
    }
}

void THidController::HoldHandOvers(bool hold) {
    FHoldHandOvers = hold;
    if (hold)
        return;
    // A reader released meanwhile was served directly; its event then finds nothing pending.
    for (auto& state : std::exchange(FHeldHandOvers, {}))
        QCoreApplication::postEvent(this, new HandOverEvent(std::move(state)));
}

bool THidController::Scan() {
    return ScanImpl(false, false);
}

bool THidController::ScanImpl(bool reportAnyway, bool announced) {
    if (FInScan) {
        // A scan asked for from inside the change handler runs once the current one is done.
        FRescanWanted = true;
        FRescanReport = FRescanReport || reportAnyway;
        FRescanAnnounced = FRescanAnnounced || announced;
        return false;
    }
    FInScan = true;
    bool anyChange = false;
    bool report = reportAnyway;
    do {
        FRescanWanted = false;
        FRescanReport = false;
        FRescanAnnounced = false;
        ++FScanCount;
        const std::vector<HidDeviceInfo> present = FBackend.enumerate();
        bool changed = false;
        // Vanished devices: unplugged, handles closed, forgotten.
        for (auto it = FDevices.begin(); it != FDevices.end();) {
            const bool stillThere =
                std::any_of(present.begin(), present.end(),
                            [&](const HidDeviceInfo& i) { return i.key() == (*it)->Identity(); });
            if (stillThere) {
                ++it;
                continue;
            }
            auto d = *it;
            it = FDevices.erase(it);
            d->FPlugged = false;
            d->StopReader();
            d->CloseHandles();
            changed = true;
        }
        for (const HidDeviceInfo& info : present) {
            const bool known =
                std::any_of(FDevices.begin(), FDevices.end(),
                            [&](const THidDevicePtr& d) { return d->Identity() == info.key(); });
            if (known)
                continue;
            FDevices.push_back(THidDevicePtr(new THidDevice(this, info)));
            changed = true;
        }
        if (announced) {
            for (const auto& d : FDevices)
                if (!d->FAnnounced) {
                    d->FAnnounced = true;
                    d->FOpenRetries = 0; // the retries before a warning count from here
                }
        }
        // Hubs that could not be opened so far: a permission fixed at run time, or a node
        // that is ready now, makes them available without a replug.
        for (const auto& d : FDevices) {
            if (d->FOpenFailed && !d->FCheckedOut && d->OpenWrite())
                changed = true;
        }
        if ((changed || report) && FOnDeviceChange)
            FOnDeviceChange();
        WarnDeniedHubs();
        std::vector<std::string> refused;
        for (const HidDeviceInfo& info : RefusedHubs())
            refused.push_back(info.key());
        if (refused != FRefusedKeys) {
            FRefusedKeys = std::move(refused);
            if (OnRefusedHubsChanged)
                OnRefusedHubsChanged();
        }
        // A node that would not open may just not be ready: look again shortly. One refused
        // for lack of permission is tried until the user has been warned.
        const bool retry = std::any_of(FDevices.begin(), FDevices.end(), [](const auto& d) {
            if (!d->FOpenFailed || d->FCheckedOut || d->FInUse)
                return false;
            return d->FOpenDenied ? !d->FDeniedReported : d->FOpenRetries < OPEN_RETRIES;
        });
        if (retry) {
            if (!FRetryTimer) {
                FRetryTimer = new QTimer(this);
                FRetryTimer->setSingleShot(true);
                FRetryTimer->setInterval(OPEN_RETRY_MS);
                connect(FRetryTimer, &QTimer::timeout, this, [this] {
                    for (const auto& d : FDevices)
                        if (d->FOpenFailed)
                            ++d->FOpenRetries;
                    Scan();
                });
            }
            if (!FRetryTimer->isActive())
                FRetryTimer->start();
        }
        const bool inUse = std::any_of(FDevices.begin(), FDevices.end(), [](const auto& d) {
            return d->FInUse && d->FOpenFailed && !d->FCheckedOut;
        });
        if (inUse) {
            if (!FInUseTimer) {
                FInUseTimer = new QTimer(this);
                FInUseTimer->setSingleShot(true);
                FInUseTimer->setInterval(IN_USE_RETRY_MS);
                connect(FInUseTimer, &QTimer::timeout, this, [this] { Scan(); });
            }
            if (!FInUseTimer->isActive())
                FInUseTimer->start();
        }
        anyChange = anyChange || changed;
        report = FRescanReport;
        announced = FRescanAnnounced;
    } while (FRescanWanted);
    FInScan = false;
    return anyChange;
}

// A hub still refused for lack of permission after udev announced it and after the retries: the
// user is told once per appearance.
void THidController::WarnDeniedHubs() {
    for (const auto& d : FDevices) {
        if (!d->FOpenFailed || !d->FOpenDenied || d->FDeniedReported || !d->FAnnounced ||
            d->FCheckedOut || d->FOpenRetries < DENIED_RETRIES ||
            d->FInfo.vendorId != HUB_VENDOR_ID || d->FInfo.productId != HUB_PRODUCT_ID)
            continue;
        d->FDeniedReported = true;
        if (OnPermissionDenied)
            OnPermissionDenied(d->FInfo);
    }
}

std::vector<HidDeviceInfo> THidController::RefusedHubs() const {
    std::vector<HidDeviceInfo> refused;
    for (const auto& d : FDevices)
        if (d->FPlugged && !d->FCheckedOut && d->FOpenFailed && d->FOpenDenied &&
            d->FDeniedReported && d->FInfo.vendorId == HUB_VENDOR_ID &&
            d->FInfo.productId == HUB_PRODUCT_ID)
            refused.push_back(d->FInfo);
    return refused;
}

std::vector<HidDeviceInfo> THidController::HeldElsewhere() const {
    std::vector<HidDeviceInfo> held;
    for (const auto& d : FDevices)
        if (d->FInUse && d->FPlugged && !d->FCheckedOut)
            held.push_back(d->FInfo);
    return held;
}

THidDevicePtr THidController::CheckOut(const std::function<bool(const HidDeviceInfo&)>& accept) {
    for (const auto& d : FDevices) {
        if (d->FCheckedOut || !d->FPlugged || (accept && !accept(d->FInfo)))
            continue;
        // A device that cannot be opened at all is not offered.
        if (!d->OpenWrite())
            continue;
        d->FCheckedOut = true;
        return d;
    }
    return nullptr;
}

void THidController::CheckIn(const THidDevicePtr& device) {
    if (!device || device->FOwner != this)
        return;
    // The hub stays this program's: another program must not slip in between a release and
    // the next take (a selection releases every hub and takes them again).
    const std::shared_ptr<HidHold> hold = device->FHold;
    device->StopReader();
    device->FOnData = nullptr;
    device->CloseHandles();
    device->FCheckedOut = false;
    // A released object is dead for good; a device still plugged is offered again as a new
    // object, so nobody keeps using a released one by mistake.
    for (auto& d : FDevices) {
        if (d == device) {
            d = THidDevicePtr(new THidDevice(this, device->FInfo));
            d->FDeniedReported = device->FDeniedReported;
            d->FAnnounced = device->FAnnounced;
            d->FHold = hold;
            break;
        }
    }
    device->FOwner = nullptr;
    device->FPlugged = false;
}

std::string NoChangeNotificationWarning(const std::string& problem) {
    return "hidiap: warning: no device-change notification (" + problem +
           "); looking for the hub once a second instead.";
}

std::string PermissionDeniedWarning(const HidDeviceInfo& info) {
    return "hidiap: warning: the hub at " + info.path +
           " cannot be opened (permission denied). Install the udev rule 70-hidiap.rules "
           "(it grants the logged-in user access to the hub), then run "
           "`sudo udevadm control --reload && sudo udevadm trigger`; no replug is needed. "
           "See `man hidiap`.";
}

} // namespace hublink

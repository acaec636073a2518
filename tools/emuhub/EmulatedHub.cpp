/*
 * Emulates a hidraw-style USB bus of protocol hubs and decoy devices inside one process, serving
 * enumerate, open, write, readTimeout, hold and a change callback. All state sits in a shared
 * detail::Core under one mutex m: a DeviceState per device, a HandleState queue per open handle, a
 * bounded trace, and a time-ordered task map run by a worker thread. A write passes into
 * Core::receive, which traces the frame, applies fault triggers, builds a Reply through the
 * application or boot-loader handler, and queues it at once or schedules it. Re-enumerations and
 * floods are scheduled tasks too. EmulatedDevice and EmulatedHub are locked accessors by device
 * index; changes set notifyPending, and unlockAndNotify calls the callback after releasing m.
 */
#include "EmulatedHub.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

#include <cstdlib>
#include <dirent.h>
#include <unistd.h>

namespace emuhub {

using namespace hublink;

namespace detail {

// One per open handle, shared by the EmuHandle and the device's handles list. capacity is copied
// from the bus at open, so a later setQueueCapacity applies only to handles opened after it.
struct HandleState {
    std::size_t device = 0;
    std::size_t capacity = 0;
    bool dead = false;  // the device left the bus or the bus is gone: reads and writes fail
    int interrupts = 0; // reads still to fail once each
    std::deque<Bytes> queue;
    std::condition_variable cv; // waited on with Core::m
};

// Fires on the occurrence-th frame of a command counted from when the fault was set;
// occurrence 0 fires on every one.
struct Trigger {
    std::uint8_t command = 0;
    int occurrence = 0;
    int seen = 0;

    // Counts only frames of its own command. With occurrence 3, the first two such frames return
    // false and the third returns true; spent() is then true and the owner removes the trigger.
    // With occurrence 0 every frame of the command hits and it is never spent.
    bool hit(std::uint8_t cmd) {
        if (cmd != command)
            return false;
        ++seen;
        return occurrence == 0 || seen == occurrence;
    }
    bool spent() const { return occurrence != 0 && seen >= occurrence; }
};

// Adds extra to the reply latency of the frame that hits the trigger. Several may hit the same
// frame, and their delays add up.
struct LateReply {
    Trigger trigger;
    Ms extra{0};
};

// Replaces the computed reply's status, and its data too when data is set, keeping the reply's
// command.
struct StatusFault {
    Trigger trigger;
    std::uint8_t status = 0;
    std::optional<Bytes> data;
};

constexpr LedValues DEFAULT_STORED_LEDS{62, 38, 57, 43, 71, 29, 66, 34}; // a "calibrated" hub
// What stored becomes, and through powerUp live as well, after a restart that applies a complete
// image.
constexpr LedValues DEFAULT_FACTORY_LEDS{50, 50, 50, 50, 50, 50, 50, 50};

// Everything about one device, hub or decoy, reached by its index in Core::devices. Devices are
// only ever appended, so an index stays valid. Every field is read and written with Core::m held;
// the hub fields matter only when isHub.
struct DeviceState {
    std::string name;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    bool isHub = false;

    bool plugged = false;
    int generation = 0; // times it appeared on the bus; part of the path
    std::string path;
    std::string identity; // the HID device's name for this enumeration
    std::string usbPort;
    HubMode mode = HubMode::Application;
    bool openDenied = false;
    Ms openDelay{0};
    Ms accessDelay{0};
    std::string serial;                          // the application's; "" for none
    std::optional<std::string> bootLoaderSerial; // nullopt: the application's
    // Set by powerUp. open measures accessDelay and openDelay from this point.
    Clock::time_point appearedAt{};
    std::vector<std::shared_ptr<HandleState>> handles; // open handles of the current generation
    // Counts, over all handles, reports that a full handle queue did not take.
    std::size_t dropped = 0;
    std::uint64_t transition = 0; // bumped to cancel a pending re-enumeration
    std::uint64_t flood = 0;      // bumped to stop a flood

    // hub state
    EmulatedHub::Timing timing;
    // Answered to CMD_GET_VERSION. A restart that applies an image replaces it with newVersion.
    Version version{0x11, 0x14, 0x12, 0x25};
    Version newVersion{0x11, 0x15, 0x09, 0x06};
    RunData runData;
    LedValues live = DEFAULT_STORED_LEDS;
    LedValues stored = DEFAULT_STORED_LEDS;
    LedValues factory = DEFAULT_FACTORY_LEDS;
    // When set, CMD_RESTART applies the image only if the received records equal these exactly, in
    // order. When unset, any non-empty image counts as complete.
    std::optional<std::vector<ImageRecord>> expected;
    // Records accepted in the current boot-loader session, in order of arrival. Cleared by
    // CMD_ENTER_UPDATE in the boot loader and by powering up in boot-loader mode.
    std::vector<ImageRecord> image;
    std::optional<Bytes> pendingData; // data bytes of a CMD_DATA awaiting its CMD_ADDR_DATA
    // Lets a CMD_ADDR_DATA identical to the last accepted record be answered OK a second time,
    // without a CMD_DATA before it.
    std::optional<ImageRecord> lastAccepted;
    std::uint64_t imagesApplied = 0;

    // faults
    bool silent = false;
    // Commands that get no reply, in addition to the silent flag that silences every command.
    std::set<std::uint8_t> silentTo;
    Ms extraLatency{0};
    std::vector<LateReply> lateReplies;
    std::optional<Trigger> holdAt;
    std::optional<std::pair<Bytes, std::uint8_t>> heldReply; // report and its status
    // Each entry answers one incoming frame with its reports exactly as given. It replaces the
    // reply and every fault check for that frame, and an empty entry answers with nothing.
    std::deque<std::vector<Bytes>> scriptedAnswers;
    std::vector<StatusFault> statusFaults;
    // Counts CMD_ADDR_DATA records accepted since unplugAfterRecords was set. The fault fires
    // once, then turns itself off.
    int unplugAfterRecords = 0; // 0: off
    int recordsSinceFault = 0;
    std::optional<Trigger> unplugAt;
    std::optional<Trigger> silentAt;
    bool neverEnterBootLoader = false;
    bool neverComeBack = false;
    bool startInBootLoader = false;
    // writes that are not taken
    bool writesBlocked = false;
    // Turns writesBlocked on when a well-formed frame about to be written hits it, so the write
    // that carries that frame is already held.
    std::optional<Trigger> blockAt;
    // How long a held write waits before it fails; blockWritesAtCommand uses 5000 ms.
    Ms blockHold{0};
    std::uint64_t writeRelease = 0; // bumped to let blocked writes through
    // blockedWrites counts writes waiting right now; writesTimedOut counts those that gave up
    // after blockHold.
    int blockedWrites = 0;
    int writesTimedOut = 0;

    // In the boot loader the override is used when one is set. With no override, the application's
    // serial is listed in both modes.
    const std::string& listedSerial() const {
        return mode == HubMode::BootLoader && bootLoaderSerial ? *bootLoaderSerial : serial;
    }
    // Off the bus in a re-enumeration: the mode it comes back in, and whether with a new image.
    std::optional<HubMode> returnMode;
    // With returnMode, what pendingReturn reports, so BusStateFile::Save can write the hub as it
    // will come back.
    bool returnWithImage = false;
};

// A handler's decision. receive sends or schedules the reply first and only then carries out the
// action, except UnplugWithoutReply, which sends nothing.
struct Reply {
    enum class Action { None, EnterBootLoader, Restart, UnplugWithoutReply };
    std::uint8_t status = STATUS_OK;
    Bytes data;
    Action action = Action::None;
    bool applyImage = false; // Restart: a complete image was received
};

// Shared through shared_ptr by the bus, every device object and every EmuHandle, so a handle or
// device still finds the mutex and device list while it holds its pointer.
struct Core {
    mutable std::mutex m;
    std::condition_variable workerCv;
    mutable std::condition_variable stateCv; // plug state or mode changed
    // Keyed by due time. Tasks with equal times run in the order they were added, which receive
    // relies on to send a reply before a re-enumeration due at the same moment.
    std::multimap<Clock::time_point, std::function<void()>> tasks;
    bool stopping = false;
    std::vector<std::unique_ptr<DeviceState>> devices;
    std::deque<TraceEntry> trace;
    std::size_t traceLimit = EmulatedBus::DEFAULT_TRACE_LIMIT;
    std::size_t queueCapacity = EmulatedBus::DEFAULT_QUEUE_CAPACITY;
    // Set by any change that listeners should hear of. The next unlockAndNotify clears it and
    // calls the callback once, however many changes piled up.
    bool notifyPending = false;
    // When on, paths are /dev/hidrawN numbered as the kernel does; when off,
    // "emu:name#generation".
    bool kernelNumbering = false;
    // When off, changes are still recorded in notifyPending but the callback is never called.
    bool notifications = true;
    unsigned hidSequence = 0; // the kernel's HID device counter: never reused

    // Held while the change callback runs, so clearing it is a barrier. Recursive: the
    // callback may plug or unplug devices itself.
    std::recursive_mutex callbackMutex;
    std::function<void()> callback;

    std::thread worker;

    // No bounds check: indexes come only from AddDeviceState and from handles and tasks made with
    // them.
    DeviceState& dev(std::size_t i) { return *devices[i]; }

    // --- with m held ---

    TraceEntry entry(const DeviceState& d, TraceKind kind, std::string text = {}) const {
        // Stamps the current time. receive overwrites the stamp with its own time, taken under the
        // same lock hold, so the trace stays in time order.
        TraceEntry e;
        e.kind = kind;
        e.time = Clock::now();
        e.device = d.name;
        e.path = d.path;
        e.mode = d.mode;
        e.text = std::move(text);
        return e;
    }

    // Drops the oldest entries first. With a limit of 20000, entry 20001 pushes out the first one.
    void record(TraceEntry e) {
        trace.push_back(std::move(e));
        while (trace.size() > traceLimit)
            trace.pop_front();
    }

    void event(const DeviceState& d, TraceKind kind, std::string text) {
        record(entry(d, kind, std::move(text)));
    }

    // Wakes the worker, because the new task may be due before the time it is waiting for.
    void schedule(Clock::time_point at, std::function<void()> task) {
        tasks.emplace(at, std::move(task));
        workerCv.notify_one();
    }

    // Does nothing, not even a trace entry, for a device off the bus. Otherwise the report is
    // traced once as Sent and copied into each live handle's queue. A full queue loses this report
    // for that handle only, with one ReportDropped entry per such handle.
    void deliver(DeviceState& d, const Bytes& report, std::optional<std::uint8_t> command,
                 std::optional<std::uint8_t> status, std::string text) {
        if (!d.plugged)
            return;
        TraceEntry e = entry(d, TraceKind::Sent, std::move(text));
        e.bytes = report;
        e.command = command;
        e.status = status;
        record(std::move(e));
        for (const auto& h : d.handles) {
            if (h->dead)
                continue;
            if (h->queue.size() >= h->capacity) {
                // hidraw drops what does not fit in a reader's buffer
                ++d.dropped;
                event(d, TraceKind::ReportDropped, "handle queue full");
                continue;
            }
            h->queue.push_back(report);
            h->cv.notify_one();
        }
    }

    // Each appearance is a new generation, so tasks and handles from the previous one can tell
    // they are stale. The identity takes the next hidSequence value, for example
    // "0003:VVVV:PPPP.0001" and then .0002, and never repeats even when the path does. Powering up
    // resets live LEDs to stored, so a calibration not yet stored is lost. Entering the boot
    // loader also starts a fresh image session.
    void powerUp(DeviceState& d, HubMode mode, TraceKind kind, std::string why) {
        ++d.generation;
        d.plugged = true;
        d.appearedAt = Clock::now();
        d.path = kernelNumbering ? LowestFreeNode()
                                 : "emu:" + d.name + "#" + std::to_string(d.generation);
        char id[32];
        std::snprintf(id, sizeof id, "0003:%04X:%04X.%04X", d.vendorId, d.productId, ++hidSequence);
        d.identity = id;
        d.returnMode.reset();
        const HubMode old = d.mode;
        d.mode = mode;
        if (d.isHub) {
            d.live = d.stored;
            if (mode == HubMode::BootLoader) {
                d.image.clear();
                d.pendingData.reset();
                d.lastAccepted.reset();
            }
        }
        event(d, kind, std::move(why));
        if (d.isHub && old != mode)
            event(d, TraceKind::ModeChanged,
                  std::string(HubModeName(old)) + " -> " + HubModeName(mode));
        // Wakes waitForPlugged and waitForMode.
        stateCv.notify_all();
        // With no access delay the change is announced when the caller next unlocks. Otherwise it
        // is announced only once a task finds the same generation still on the bus when the delay
        // is over.
        if (d.accessDelay.count() <= 0) {
            notifyPending = true;
            return;
        }
        // udev tells listeners only once it has given the user access to the node.
        const std::size_t index =
            static_cast<std::size_t>(std::find_if(devices.begin(), devices.end(),
                                                  [&](const auto& o) { return o.get() == &d; }) -
                                     devices.begin());
        const int generation = d.generation;
        schedule(d.appearedAt + d.accessDelay, [this, index, generation] {
            DeviceState& d = dev(index);
            if (!d.plugged || d.generation != generation)
                return;
            event(d, TraceKind::FaultFired, "access given, add event");
            notifyPending = true;
        });
    }

    // The kernel's numbering of hidraw nodes: the lowest minor not in use.
    std::string LowestFreeNode() const {
        // Ends, because only a finite number of devices can hold a node. The device being powered
        // up has an empty path at this point (leaveBus cleared it, or it never had one), so it
        // never blocks a node. For example, with hidraw0 and hidraw2 in use this returns
        // /dev/hidraw1.
        for (int n = 0;; ++n) {
            const std::string p = "/dev/hidraw" + std::to_string(n);
            const bool used = std::any_of(devices.begin(), devices.end(), [&](const auto& o) {
                return o->plugged && o->path == p;
            });
            if (!used)
                return p;
        }
    }

    // Does nothing when the device is already off the bus. Every handle is marked dead with its
    // queue emptied, and its readers are woken. Bumping flood stops a running flood, and a held
    // reply is lost. transition is not bumped here: callers that cancel a re-enumeration bump it
    // themselves, while reenumerate's own leave must not cancel its return step.
    void leaveBus(DeviceState& d, std::string why) {
        if (!d.plugged)
            return;
        d.plugged = false;
        d.heldReply.reset();
        event(d, TraceKind::Unplugged, std::move(why));
        d.path.clear();
        d.identity.clear();
        for (const auto& h : d.handles) {
            h->dead = true;
            h->queue.clear();
            h->cv.notify_all();
        }
        d.handles.clear();
        ++d.flood;
        notifyPending = true;
        stateCv.notify_all(); // also ends blocked writes: their handle is dead
    }

    // Leaves after `leave`, returns `absent` later in `target` mode, unless cancelled by a
    // plug()/unplug() or another re-enumeration in between.
    void reenumerate(std::size_t index, Ms leave, Ms absent, HubMode target, bool applyImage,
                     bool isRestart) {
        DeviceState& d = dev(index);
        // plug, unplug, replug and the unplug faults bump transition, which turns both scheduled
        // steps into no-ops.
        const std::uint64_t token = ++d.transition;
        const int generation = d.generation;
        d.returnMode = target;
        d.returnWithImage = applyImage;
        const char* why = isRestart ? "CMD_RESTART" : "CMD_ENTER_UPDATE";
        schedule(Clock::now() + leave, [this, index, token, generation, absent, target, applyImage,
                                        isRestart, why] {
            DeviceState& d = dev(index);
            // Also skipped if the device left, or left and came back, before the leave was due.
            if (d.transition != token || !d.plugged || d.generation != generation)
                return;
            leaveBus(d, std::string("re-enumeration after ") + why);
            // Clearing returnMode makes pendingReturn empty, so a saved state shows the hub as
            // unplugged for good.
            if (isRestart && d.neverComeBack) {
                d.returnMode.reset();
                event(d, TraceKind::FaultFired, "never comes back after CMD_RESTART");
                return;
            }
            // Runs only if no plug, unplug or other re-enumeration came in between, and the device
            // is still off the bus.
            auto back = [this, index, token, target, applyImage, why] {
                DeviceState& d = dev(index);
                if (d.transition != token || d.plugged)
                    return;
                // Only version and stored are set here; powerUp then copies stored into live, so
                // both read the factory values.
                if (applyImage) {
                    d.version = d.newVersion;
                    d.stored = d.factory;
                    ++d.imagesApplied;
                }
                powerUp(d, target, TraceKind::Reenumerated,
                        std::string("back after ") + why + (applyImage ? ", new firmware" : ""));
            };
            // No absence at all: back within the same step, under one notification.
            if (absent.count() == 0)
                back();
            else
                schedule(Clock::now() + absent, back);
        });
    }

    // A remaining count of 0 means unlimited, and it stays 0 from step to step. With a count of 1
    // the step delivers once and stops. Each step checks flood against its token, so stopFlood, a
    // new flood or leaving the bus ends it.
    void floodStep(std::size_t index, std::uint64_t token, std::shared_ptr<const Bytes> report,
                   std::chrono::microseconds interval, std::size_t remaining,
                   Clock::time_point at) {
        DeviceState& d = dev(index);
        if (d.flood != token || !d.plugged)
            return;
        deliver(d, *report, std::nullopt, std::nullopt, "flood");
        if (remaining == 1)
            return;
        // A worker that fell behind does not catch up in a burst that would hog the lock.
        Clock::time_point next = std::max(at + interval, Clock::now() - Ms(10));
        schedule(next, [this, index, token, report, interval, remaining, next] {
            floodStep(index, token, report, interval, remaining == 0 ? 0 : remaining - 1, next);
        });
    }

    // Byte 0 is the report ID, left 0, and the frame starts at byte 1. The status is counted as
    // the first data byte, and data beyond FRAME_MAX_DATA - 1 bytes is cut off. With empty data, n
    // is 1, the length byte is 1 + FRAME_OVERHEAD, and the CRC goes right after the status.
    static Bytes buildReply(std::uint8_t command, std::uint8_t status, const Bytes& data) {
        Bytes report(OUTPUT_REPORT_SIZE, 0);
        std::uint8_t* f = report.data() + 1;
        const std::size_t extra = std::min(data.size(), FRAME_MAX_DATA - 1);
        const std::size_t n = 1 + extra; // the status is the first data byte
        f[FRAME_POS_SYNC] = FRAME_SYNC;
        f[FRAME_POS_LENGTH] = static_cast<std::uint8_t>(n + FRAME_OVERHEAD);
        f[FRAME_POS_ZERO] = 0;
        f[FRAME_POS_COMMAND] = command;
        f[REPLY_POS_STATUS] = status;
        std::copy_n(data.begin(), extra, f + REPLY_POS_DATA);
        f[FRAME_POS_DATA + n] = Crc8(f, CheckCoverage(n));
        return report;
    }

    // Traced as Refused and answered with EMU_STATUS_REFUSED, which receive may still replace
    // through a status fault.
    Reply refuse(DeviceState& d, std::uint8_t command, const std::string& why) {
        const char* name = CommandName(command);
        event(d, TraceKind::Refused, std::string(name ? name : "unknown command") + ": " + why);
        return Reply{EMU_STATUS_REFUSED, {}, Reply::Action::None, false};
    }

    Reply protocolError(DeviceState& d, const std::string& why) {
        event(d, TraceKind::ProtocolError, why);
        return Reply{EMU_STATUS_PROTOCOL_ERROR, {}, Reply::Action::None, false};
    }

    // p points at the frame's data bytes and n is their count, both already checked by
    // CheckReport.
    Reply application(DeviceState& d, std::uint8_t cmd, const std::uint8_t* p, std::size_t n) {
        switch (cmd) {
        case CMD_GET_VERSION:
            return Reply{STATUS_OK, Bytes(d.version.begin(), d.version.end())};
        case CMD_GET_STATE:
            return Reply{STATUS_APP_RUNNING, {}};
        case CMD_GET_RUNDATA: {
            const auto b = d.runData.bytes();
            return Reply{STATUS_OK, Bytes(b.begin(), b.end())};
        }
        case CMD_SET_LED:
            // Channels are numbered from 1: a payload of {3, 120} sets live[2] to 120.
            if (n < 2 || p[0] < 1 || p[0] > LED_CHANNELS)
                return refuse(d, cmd, n < 2 ? "needs channel and value" : "channel out of 1..8");
            d.live[p[0] - 1] = p[1]; // stored as received, even above 100
            return Reply{STATUS_OK, {}};
        case CMD_GET_LEDS:
            return Reply{STATUS_OK, Bytes(d.live.begin(), d.live.end())};
        case CMD_STORE_LEDS:
            d.stored = d.live;
            return Reply{STATUS_OK, {}};
        case CMD_ENTER_UPDATE:
            // Answers OK but schedules no re-enumeration, so the hub stays in application mode.
            if (d.neverEnterBootLoader) {
                event(d, TraceKind::FaultFired, "never enters the boot loader");
                return Reply{STATUS_OK, {}};
            }
            return Reply{STATUS_OK, {}, Reply::Action::EnterBootLoader};
        case CMD_RESTART:
            return Reply{STATUS_OK, {}, Reply::Action::Restart};
        default:
            return refuse(d, cmd, "not served by the application");
        }
    }

    Reply bootLoader(DeviceState& d, std::uint8_t cmd, const std::uint8_t* p, std::size_t n) {
        switch (cmd) {
        case CMD_GET_STATE:
            return Reply{STATUS_OK, {1}};
        case CMD_ENTER_UPDATE:
            // A new update session: records of an earlier, broken-off one are discarded, so
            // a retry after a failed run can send the image from its start.
            d.image.clear();
            d.pendingData.reset();
            d.lastAccepted.reset();
            return Reply{STATUS_OK, {}};
        case CMD_DATA: {
            // A CMD_DATA payload is four zero bytes and then the record's data. Any other start
            // discards a pending record as well.
            if (n < 4 || p[0] || p[1] || p[2] || p[3]) {
                d.pendingData.reset();
                return protocolError(d, "CMD_DATA does not begin with four zero bytes");
            }
            Bytes data(p + 4, p + n);
            // The new data replaces the pending data even though an error is returned, so a
            // following CMD_ADDR_DATA that matches the new data is accepted.
            if (d.pendingData && *d.pendingData != data) {
                d.pendingData = std::move(data);
                return protocolError(
                    d, "CMD_DATA again before the CMD_ADDR_DATA of the previous record");
            }
            d.pendingData = std::move(data); // an identical repeat is a retransmission
            return Reply{STATUS_OK, {}};
        }
        case CMD_ADDR_DATA: {
            // The address is sent as low byte, high byte, 0, 0: the bytes 00 10 00 00 give address
            // 0x1000, and the data follows them.
            if (n < 4 || p[2] || p[3]) {
                d.pendingData.reset();
                return protocolError(d, "CMD_ADDR_DATA address is not low, high, 0, 0");
            }
            ImageRecord record{static_cast<std::uint16_t>(p[0] | (p[1] << 8)), Bytes(p + 4, p + n)};
            if (!d.pendingData) {
                if (d.lastAccepted && *d.lastAccepted == record)
                    return Reply{STATUS_OK, {}}; // retransmission after a lost reply
                return protocolError(d, "CMD_ADDR_DATA without a CMD_DATA before it");
            }
            // A mismatch discards the pending data, so the record has to be sent again starting
            // with its CMD_DATA.
            if (*d.pendingData != record.data) {
                const bool sameLength = d.pendingData->size() == record.data.size();
                d.pendingData.reset();
                return protocolError(d, sameLength
                                            ? "CMD_ADDR_DATA data differ from its CMD_DATA"
                                            : "CMD_ADDR_DATA length differs from its CMD_DATA");
            }
            d.pendingData.reset();
            d.image.push_back(record);
            d.lastAccepted = std::move(record);
            // Counts only accepted records. With k = 5, the fifth accepted record is kept in the
            // image but gets no reply, because the hub leaves the bus.
            if (d.unplugAfterRecords > 0 && ++d.recordsSinceFault >= d.unplugAfterRecords) {
                event(d, TraceKind::FaultFired,
                      "unplug after " + std::to_string(d.unplugAfterRecords) + " records");
                d.unplugAfterRecords = 0;
                return Reply{STATUS_OK, {}, Reply::Action::UnplugWithoutReply};
            }
            return Reply{STATUS_OK, {}};
        }
        case CMD_RESTART: {
            // With an expected image, one missing, extra or reordered record makes this false, and
            // the hub restarts without applying anything.
            const bool complete = d.expected ? d.image == *d.expected : !d.image.empty();
            return Reply{STATUS_OK, {}, Reply::Action::Restart, complete};
        }
        default:
            return refuse(d, cmd, "not served by the boot loader");
        }
    }

    // Called from write with m held. Each step can end the frame early: a held reply is released,
    // then come scripted answers, the unplug fault and silence, and only then are the handler's
    // reply and its faults worked out.
    void receive(std::size_t index, const std::uint8_t* data, std::size_t length) {
        DeviceState& d = dev(index);
        const Clock::time_point now = Clock::now();
        TraceEntry e = entry(d, TraceKind::Received);
        e.time = now;
        e.bytes.assign(data, data + length);
        // Every frame is traced, even a malformed one, with its check result and, when it is long
        // enough, its command byte.
        e.check = CheckReport(data, length);
        if (length > 1 + FRAME_POS_COMMAND)
            e.command = data[1 + FRAME_POS_COMMAND];
        const ReportCheck check = e.check;
        record(std::move(e));
        if (!d.isHub || check != ReportCheck::Ok)
            return; // a frame that breaks the rules gets no reply

        const std::uint8_t* f = data + 1;
        const std::uint8_t cmd = f[FRAME_POS_COMMAND];
        // Safe to use only because CheckReport returned Ok, so the length byte is at least
        // FRAME_OVERHEAD.
        const std::size_t n = f[FRAME_POS_LENGTH] - FRAME_OVERHEAD;
        const std::uint8_t* p = f + FRAME_POS_DATA;
        const char* name = CommandName(cmd);
        const std::string cmdName = name ? name : "unknown command";

        // A held reply goes out on the next frame of any command, before that frame is handled,
        // and is traced with the command and status it was held with.
        if (d.heldReply) {
            const auto held = std::move(*d.heldReply);
            d.heldReply.reset();
            deliver(d, held.first, held.first[1 + FRAME_POS_COMMAND], held.second, "held reply");
        }

        if (!d.scriptedAnswers.empty()) {
            const std::vector<Bytes> answer = std::move(d.scriptedAnswers.front());
            d.scriptedAnswers.pop_front();
            for (const Bytes& report : answer)
                deliver(d, report, std::nullopt, std::nullopt, "scripted");
            return;
        }
        if (d.unplugAt && d.unplugAt->hit(cmd)) {
            event(d, TraceKind::FaultFired, "unplug at " + cmdName);
            if (d.unplugAt->spent())
                d.unplugAt.reset();
            ++d.transition;
            d.returnMode.reset();
            leaveBus(d, "fault: unplug at " + cmdName);
            return;
        }
        // Once hit, silence stays on until setSilent(false) or clearFaults, and the frame that hit
        // is already unanswered.
        if (d.silentAt && d.silentAt->hit(cmd)) {
            if (d.silentAt->spent())
                d.silentAt.reset();
            d.silent = true;
        }
        if (d.silent || d.silentTo.count(cmd)) {
            event(d, TraceKind::FaultFired, (d.silent ? "silent: " : "silent to: ") + cmdName);
            return;
        }

        Reply r =
            d.mode == HubMode::Application ? application(d, cmd, p, n) : bootLoader(d, cmd, p, n);

        // Every status fault counts this frame. If several hit, the last one in the list sets the
        // status.
        for (StatusFault& sf : d.statusFaults) {
            if (sf.trigger.hit(cmd)) {
                event(d, TraceKind::FaultFired,
                      "status " + std::to_string(sf.status) + " to " + cmdName);
                r.status = sf.status;
                if (sf.data)
                    r.data = *sf.data;
            }
        }
        // Spent faults are removed only after all of them have seen the frame, so counts that run
        // side by side stay in step.
        std::erase_if(d.statusFaults, [](const StatusFault& sf) { return sf.trigger.spent(); });

        Ms latency = d.timing.replyLatency + d.extraLatency;
        for (LateReply& lr : d.lateReplies) {
            if (lr.trigger.hit(cmd)) {
                event(d, TraceKind::FaultFired, "late reply to " + cmdName);
                latency += lr.extra;
            }
        }
        std::erase_if(d.lateReplies, [](const LateReply& lr) { return lr.trigger.spent(); });

        // The status and latency faults above have already counted this frame, even though no
        // reply is sent.
        if (r.action == Reply::Action::UnplugWithoutReply) {
            ++d.transition;
            d.returnMode.reset();
            leaveBus(d, "fault: unplug after records");
            return;
        }

        Bytes report = buildReply(cmd, r.status, r.data);
        // The reply is built first so the held copy carries the faulted status, and no latency
        // applies to it.
        if (d.holdAt && d.holdAt->hit(cmd)) {
            if (d.holdAt->spent())
                d.holdAt.reset();
            event(d, TraceKind::FaultFired, "reply to " + cmdName + " held back");
            d.heldReply.emplace(std::move(report), r.status);
        } else if (latency <= Ms(0)) {
            deliver(d, report, cmd, r.status, {});
        } else {
            // A scheduled reply is dropped if the device left or came back in between, as it would
            // be on real hardware.
            const int generation = d.generation;
            const std::uint8_t status = r.status;
            schedule(now + latency,
                     [this, index, generation, report = std::move(report), cmd, status] {
                         DeviceState& d = dev(index);
                         if (d.plugged && d.generation == generation)
                             deliver(d, report, cmd, status, {});
                     });
        }

        // Scheduled after the reply, so a reply due at the same moment still goes out first.
        if (r.action == Reply::Action::EnterBootLoader)
            reenumerate(index, d.timing.enterUpdateLeave, d.timing.enterUpdateAbsent,
                        HubMode::BootLoader, false, false);
        else if (r.action == Reply::Action::Restart)
            reenumerate(index, d.timing.restartLeave, d.timing.restartAbsent, HubMode::Application,
                        r.applyImage, true);
    }

    // A write to a hub whose writes block waits here, with the bus unlocked, until released or
    // the device is gone. False when the handle died meanwhile.
    // Releases the lock, then runs the change callback if something changed.
    void unlockAndNotify(std::unique_lock<std::mutex>& lk) {
        // notifyPending is cleared even while notifications are off, so switching them back on
        // later does not report earlier changes. The callback runs under callbackMutex but without
        // m, so it may call the bus, which is what recursive locking needs.
        const bool notify = std::exchange(notifyPending, false) && notifications;
        lk.unlock();
        if (notify) {
            std::lock_guard<std::recursive_mutex> guard(callbackMutex);
            if (callback)
                callback();
        }
    }

    // Holds m except while waiting and between tasks, so each task runs under the lock that its
    // own code assumes.
    void run() {
        std::unique_lock<std::mutex> lk(m);
        while (!stopping) {
            if (tasks.empty()) {
                workerCv.wait(lk);
                continue;
            }
            auto it = tasks.begin();
            // A copy: the wait must not hold a reference into a map others may change.
            const Clock::time_point due = it->first;
            // schedule wakes this wait when an earlier task arrives, and the loop then looks at
            // the front of the map again.
            if (due > Clock::now()) {
                workerCv.wait_until(lk, due);
                continue;
            }
            // Moved out and erased before it runs, so the task may schedule more tasks, even at
            // the same time.
            std::function<void()> task = std::move(it->second);
            tasks.erase(it);
            task();
            // Let readers and writers in between tasks, so a burst of due events does not
            // arrive as one block that overruns the handle queues.
            unlockAndNotify(lk);
            std::this_thread::yield();
            lk.lock();
        }
    }
};

} // namespace detail

namespace {

// Destroying the handle removes its state from the device's list and marks it dead. A handle whose
// device already left finds nothing to remove, because leaveBus emptied the list.
class EmuHandle final : public HidHandle {
public:
    EmuHandle(std::shared_ptr<detail::Core> core, std::shared_ptr<detail::HandleState> state)
        : core(std::move(core)), state(std::move(state)) {}
    ~EmuHandle() override {
        std::lock_guard<std::mutex> lk(core->m);
        auto& handles = core->dev(state->device).handles;
        std::erase(handles, state);
        state->dead = true;
    }
    std::shared_ptr<detail::Core> core;
    std::shared_ptr<detail::HandleState> state;
};

} // namespace

// ---------------------------------------------------------------- EmulatedDevice

EmulatedDevice::EmulatedDevice(std::shared_ptr<detail::Core> core, std::size_t index,
                               std::string name)
    : core_(std::move(core)), index_(index), name_(std::move(name)) {}

EmulatedDevice::~EmulatedDevice() = default;

std::uint16_t EmulatedDevice::vendorId() const {
    std::lock_guard<std::mutex> lk(core_->m);
    return core_->dev(index_).vendorId;
}

std::uint16_t EmulatedDevice::productId() const {
    std::lock_guard<std::mutex> lk(core_->m);
    return core_->dev(index_).productId;
}

// Bumping transition cancels a pending re-enumeration even when the device is already plugged, and
// then nothing else changes. An unplugged hub starts in the boot loader only while
// startInBootLoader is set.
void EmulatedDevice::plug() {
    std::unique_lock<std::mutex> lk(core_->m);
    detail::DeviceState& d = core_->dev(index_);
    ++d.transition;
    d.returnMode.reset();
    if (!d.plugged)
        core_->powerUp(d,
                       d.isHub && d.startInBootLoader ? HubMode::BootLoader : HubMode::Application,
                       TraceKind::Plugged, "plug");
    core_->unlockAndNotify(lk);
}

// Also cancels a re-enumeration: a hub that is off the bus while restarting will not come back by
// itself.
void EmulatedDevice::unplug() {
    std::unique_lock<std::mutex> lk(core_->m);
    detail::DeviceState& d = core_->dev(index_);
    ++d.transition;
    d.returnMode.reset();
    core_->leaveBus(d, "unplug");
    core_->unlockAndNotify(lk);
}

bool EmulatedDevice::isPlugged() const {
    std::lock_guard<std::mutex> lk(core_->m);
    return core_->dev(index_).plugged;
}

std::string EmulatedDevice::path() const {
    std::lock_guard<std::mutex> lk(core_->m);
    return core_->dev(index_).path;
}

std::string EmulatedDevice::identity() const {
    std::lock_guard<std::mutex> lk(core_->m);
    return core_->dev(index_).identity;
}

std::string EmulatedDevice::usbPort() const {
    std::lock_guard<std::mutex> lk(core_->m);
    return core_->dev(index_).usbPort;
}

void EmulatedDevice::setUsbPort(std::string port) {
    std::lock_guard<std::mutex> lk(core_->m);
    core_->dev(index_).usbPort = std::move(port);
}

// Sends a notification with no change of state, and does nothing while unplugged.
void EmulatedDevice::sendChange() {
    std::unique_lock<std::mutex> lk(core_->m);
    detail::DeviceState& d = core_->dev(index_);
    if (!d.plugged)
        return;
    core_->event(d, TraceKind::FaultFired, "change event");
    core_->notifyPending = true;
    core_->unlockAndNotify(lk);
}

// Leaves and reappears under one lock hold, so listeners get a single notification. The new
// generation means a new identity and, without kernel numbering, a new path.
void EmulatedDevice::replug() {
    std::unique_lock<std::mutex> lk(core_->m);
    detail::DeviceState& d = core_->dev(index_);
    ++d.transition;
    d.returnMode.reset();
    core_->leaveBus(d, "replug");
    core_->powerUp(d, d.isHub && d.startInBootLoader ? HubMode::BootLoader : HubMode::Application,
                   TraceKind::Plugged, "replug");
    core_->unlockAndNotify(lk);
}

int EmulatedDevice::enumerationCount() const {
    std::lock_guard<std::mutex> lk(core_->m);
    return core_->dev(index_).generation;
}

// Returns at once when the state already matches, and false if it still does not at the timeout.
bool EmulatedDevice::waitForPlugged(bool plugged, Ms timeout) const {
    std::unique_lock<std::mutex> lk(core_->m);
    const detail::DeviceState& d = core_->dev(index_);
    return core_->stateCv.wait_for(lk, timeout, [&] { return d.plugged == plugged; });
}

void EmulatedDevice::setOpenDenied(bool denied) {
    std::lock_guard<std::mutex> lk(core_->m);
    core_->dev(index_).openDenied = denied;
}

void EmulatedDevice::setAccessDelay(Ms delay) {
    std::lock_guard<std::mutex> lk(core_->m);
    core_->dev(index_).accessDelay = delay;
}

void EmulatedDevice::setOpenDelay(Ms delay) {
    std::lock_guard<std::mutex> lk(core_->m);
    core_->dev(index_).openDelay = delay;
}

// The next read on each open handle returns -1 once, even with reports queued, because interrupts
// are checked before the queue. The queued reports stay for later reads.
void EmulatedDevice::interruptReads() {
    std::lock_guard<std::mutex> lk(core_->m);
    detail::DeviceState& d = core_->dev(index_);
    for (const auto& h : d.handles) {
        ++h->interrupts;
        h->cv.notify_all();
    }
    core_->event(d, TraceKind::FaultFired, "reads interrupted");
}

int EmulatedDevice::openHandleCount() const {
    std::lock_guard<std::mutex> lk(core_->m);
    return static_cast<int>(core_->dev(index_).handles.size());
}

std::size_t EmulatedDevice::droppedReports() const {
    std::lock_guard<std::mutex> lk(core_->m);
    return core_->dev(index_).dropped;
}

// Reports from 1 to OUTPUT_REPORT_SIZE bytes are delivered exactly as given, with no frame check,
// to every live handle. Returns false when the size is out of range or the device is unplugged.
bool EmulatedDevice::injectReport(const Bytes& report) {
    if (report.empty() || report.size() > OUTPUT_REPORT_SIZE)
        return false;
    std::lock_guard<std::mutex> lk(core_->m);
    detail::DeviceState& d = core_->dev(index_);
    if (!d.plugged)
        return false;
    core_->deliver(d, report, std::nullopt, std::nullopt, "injected");
    return true;
}

// The interval is raised to at least 100 µs, and a count of 0 floods until stopped or unplugged.
// The new token stops any flood already running on this device.
void EmulatedDevice::startFlood(const Bytes& report, std::chrono::microseconds interval,
                                std::size_t count) {
    if (report.empty() || report.size() > OUTPUT_REPORT_SIZE)
        return;
    interval = std::max(interval, std::chrono::microseconds(100));
    std::lock_guard<std::mutex> lk(core_->m);
    detail::DeviceState& d = core_->dev(index_);
    if (!d.plugged)
        return;
    const std::uint64_t token = ++d.flood;
    auto shared = std::make_shared<const Bytes>(report);
    const Clock::time_point at = Clock::now();
    core_->schedule(at, [core = core_.get(), index = index_, token, shared, interval, count, at] {
        core->floodStep(index, token, shared, interval, count, at);
    });
}

// Changing the token makes the next scheduled step of the running flood return without delivering.
void EmulatedDevice::stopFlood() {
    std::lock_guard<std::mutex> lk(core_->m);
    ++core_->dev(index_).flood;
}

// Only the bus-wide entries whose device field is this device's name, kept in order and still
// bound by the bus's trace limit.
Trace EmulatedDevice::trace() const {
    std::lock_guard<std::mutex> lk(core_->m);
    std::vector<TraceEntry> out;
    for (const TraceEntry& e : core_->trace)
        if (e.device == name_)
            out.push_back(e);
    return Trace(std::move(out));
}

// ---------------------------------------------------------------- EmulatedHub

#define HUB_LOCKED                                                                                 \
    std::lock_guard<std::mutex> lk(core_->m);                                                      \
    detail::DeviceState& d = core_->dev(index_)

void EmulatedHub::setTiming(const Timing& timing) {
    HUB_LOCKED;
    d.timing = timing;
}
EmulatedHub::Timing EmulatedHub::timing() const {
    HUB_LOCKED;
    return d.timing;
}
void EmulatedHub::setReplyLatency(Ms latency) {
    HUB_LOCKED;
    d.timing.replyLatency = latency;
}

// The same delays for entering the boot loader and for restarting; setTiming can set the four
// apart.
void EmulatedHub::setReenumerationDelays(Ms leave, Ms absent) {
    HUB_LOCKED;
    d.timing.enterUpdateLeave = d.timing.restartLeave = leave;
    d.timing.enterUpdateAbsent = d.timing.restartAbsent = absent;
}

HubMode EmulatedHub::mode() const {
    HUB_LOCKED;
    return d.mode;
}

// Also requires the hub to be plugged, so it keeps waiting while the hub is off the bus in the
// middle of a re-enumeration.
bool EmulatedHub::waitForMode(HubMode mode, Ms timeout) const {
    std::unique_lock<std::mutex> lk(core_->m);
    const detail::DeviceState& d = core_->dev(index_);
    return core_->stateCv.wait_for(lk, timeout, [&] { return d.plugged && d.mode == mode; });
}

void EmulatedHub::setVersion(const Version& version) {
    HUB_LOCKED;
    d.version = version;
}
Version EmulatedHub::version() const {
    HUB_LOCKED;
    return d.version;
}
void EmulatedHub::setNewVersion(const Version& version) {
    HUB_LOCKED;
    d.newVersion = version;
}
void EmulatedHub::setRunData(const RunData& data) {
    HUB_LOCKED;
    d.runData = data;
}
void EmulatedHub::setLiveLeds(const LedValues& values) {
    HUB_LOCKED;
    d.live = values;
}
void EmulatedHub::setStoredLeds(const LedValues& values) {
    HUB_LOCKED;
    d.stored = values;
}
void EmulatedHub::setFactoryLeds(const LedValues& values) {
    HUB_LOCKED;
    d.factory = values;
}
LedValues EmulatedHub::liveLeds() const {
    HUB_LOCKED;
    return d.live;
}
LedValues EmulatedHub::storedLeds() const {
    HUB_LOCKED;
    return d.stored;
}

// Checked only at CMD_RESTART in the boot loader.
void EmulatedHub::setExpectedImage(std::vector<ImageRecord> records) {
    HUB_LOCKED;
    d.expected = std::move(records);
}

std::vector<ImageRecord> EmulatedHub::receivedImage() const {
    HUB_LOCKED;
    return d.image;
}
std::uint64_t EmulatedHub::imagesApplied() const {
    HUB_LOCKED;
    return d.imagesApplied;
}

void EmulatedHub::setSilent(bool silent) {
    HUB_LOCKED;
    d.silent = silent;
}

void EmulatedHub::setSilentTo(std::uint8_t command, bool silent) {
    HUB_LOCKED;
    if (silent)
        d.silentTo.insert(command);
    else
        d.silentTo.erase(command);
}

void EmulatedHub::setExtraLatency(Ms extra) {
    HUB_LOCKED;
    d.extraLatency = extra;
}

// Adds another fault rather than replacing one, so faults stack. Two that hit the same frame add
// both delays.
void EmulatedHub::addLateReply(std::uint8_t command, int occurrence, Ms extra) {
    HUB_LOCKED;
    d.lateReplies.push_back({detail::Trigger{command, occurrence}, extra});
}

// Replaces any earlier hold trigger. A reply already held stays until the next frame.
void EmulatedHub::holdReplyUntilNextFrame(std::uint8_t command, int occurrence) {
    HUB_LOCKED;
    d.holdAt = detail::Trigger{command, occurrence};
}

// Replaces every answer still queued.
void EmulatedHub::answerNextFramesWith(std::vector<std::vector<Bytes>> answers) {
    HUB_LOCKED;
    d.scriptedAnswers.assign(std::make_move_iterator(answers.begin()),
                             std::make_move_iterator(answers.end()));
}

void EmulatedHub::addStatusFault(std::uint8_t command, int occurrence, std::uint8_t status,
                                 std::optional<Bytes> data) {
    HUB_LOCKED;
    d.statusFaults.push_back({detail::Trigger{command, occurrence}, status, std::move(data)});
}

// Restarts the count from zero; with k of 0 or less the fault is off.
void EmulatedHub::unplugAfterRecords(int k) {
    HUB_LOCKED;
    d.unplugAfterRecords = k;
    d.recordsSinceFault = 0;
}

void EmulatedHub::unplugAtCommand(std::uint8_t command, int occurrence) {
    HUB_LOCKED;
    d.unplugAt = detail::Trigger{command, occurrence};
}

void EmulatedHub::silentAtCommand(std::uint8_t command, int occurrence) {
    HUB_LOCKED;
    d.silentAt = detail::Trigger{command, occurrence};
}

void EmulatedHub::setNeverEnterBootLoader(bool never) {
    HUB_LOCKED;
    d.neverEnterBootLoader = never;
}
void EmulatedHub::setNeverComeBack(bool never) {
    HUB_LOCKED;
    d.neverComeBack = never;
}
void EmulatedHub::setStartInBootLoader(bool boot) {
    HUB_LOCKED;
    d.startInBootLoader = boot;
}

// Takes effect on the next write. Any armed blockAt trigger is dropped.
void EmulatedHub::blockWrites(Ms hold) {
    HUB_LOCKED;
    d.blockAt.reset();
    d.writesBlocked = true;
    d.blockHold = hold;
}

void EmulatedHub::blockWritesAt(std::uint8_t command, int occurrence, Ms hold) {
    HUB_LOCKED;
    d.blockAt = detail::Trigger{command, occurrence};
    d.blockHold = hold;
}

// Bumping writeRelease lets every write waiting now go through, and their frames are then received
// in whatever order they wake.
void EmulatedHub::releaseWrites() {
    HUB_LOCKED;
    d.writesBlocked = false;
    d.blockAt.reset();
    ++d.writeRelease;
    core_->stateCv.notify_all();
}

int EmulatedHub::blockedWrites() const {
    HUB_LOCKED;
    return d.blockedWrites;
}

int EmulatedHub::writesTimedOut() const {
    HUB_LOCKED;
    return d.writesTimedOut;
}

void EmulatedHub::setSerial(std::string serial) {
    HUB_LOCKED;
    d.serial = std::move(serial);
}

void EmulatedHub::setBootLoaderSerial(std::optional<std::string> serial) {
    HUB_LOCKED;
    d.bootLoaderSerial = std::move(serial);
}

std::string EmulatedHub::serial() const {
    HUB_LOCKED;
    return d.listedSerial();
}

// Leaves timing, versions, LEDs, the expected image, serials and the mode alone. A held reply is
// thrown away rather than delivered, and writes that are blocked now are let through.
void EmulatedHub::clearFaults() {
    HUB_LOCKED;
    d.silent = false;
    d.silentTo.clear();
    d.extraLatency = Ms(0);
    d.lateReplies.clear();
    d.holdAt.reset();
    d.heldReply.reset();
    d.scriptedAnswers.clear();
    d.statusFaults.clear();
    d.unplugAfterRecords = 0;
    d.unplugAt.reset();
    d.silentAt.reset();
    d.neverEnterBootLoader = false;
    d.neverComeBack = false;
    d.startInBootLoader = false;
    d.openDenied = false;
    d.openDelay = Ms(0);
    d.accessDelay = Ms(0);
    d.writesBlocked = false;
    d.blockAt.reset();
    ++d.writeRelease;
    core_->stateCv.notify_all();
}

void EmulatedHub::blockWritesAtCommand(std::uint8_t command, int occurrence) {
    // As hidraw does: a report the hub does not take fails at the USB time-out.
    blockWritesAt(command, occurrence, Ms(5000));
}

bool EmulatedHub::writesBlocked() const {
    HUB_LOCKED;
    return d.writesBlocked;
}

Version EmulatedHub::newVersion() const {
    HUB_LOCKED;
    return d.newVersion;
}

// Set only between a re-enumeration request and the hub's return: the mode it will come back in
// and whether an image is applied.
std::optional<std::pair<HubMode, bool>> EmulatedHub::pendingReturn() const {
    HUB_LOCKED;
    if (!d.returnMode)
        return std::nullopt;
    return std::make_pair(*d.returnMode, d.returnWithImage);
}

LedValues EmulatedHub::factoryLeds() const {
    HUB_LOCKED;
    return d.factory;
}

#undef HUB_LOCKED

// ---------------------------------------------------------------- EmulatedBus

EmulatedBus::EmulatedBus() : core_(std::make_shared<detail::Core>()) {
    // The worker gets a raw pointer; the destructor joins it before any owner can let Core go.
    core_->worker = std::thread([core = core_.get()] { core->run(); });
}

// Marks the bus as stopping, drops pending tasks and kills every handle under the lock, so
// readers, blocked writers and the worker all wake. The worker is joined outside the lock. The
// callback is then cleared under callbackMutex, which waits for one that is still running. A lock
// folder this bus made for itself is emptied of its files, skipping names that start with a dot,
// and removed.
EmulatedBus::~EmulatedBus() {
    {
        std::lock_guard<std::mutex> lk(core_->m);
        core_->stopping = true;
        core_->tasks.clear();
        for (auto& d : core_->devices) {
            for (const auto& h : d->handles) {
                h->dead = true;
                h->queue.clear();
                h->cv.notify_all();
            }
            d->handles.clear();
        }
    }
    core_->workerCv.notify_all();
    core_->stateCv.notify_all(); // writes held by a fault fail now
    core_->worker.join();
    std::lock_guard<std::recursive_mutex> guard(core_->callbackMutex);
    core_->callback = nullptr;
    if (!ownLockDirectory_.empty()) {
        if (DIR* dir = ::opendir(ownLockDirectory_.c_str())) {
            while (const dirent* e = ::readdir(dir))
                if (e->d_name[0] != '.')
                    ::unlink((ownLockDirectory_ + "/" + e->d_name).c_str());
            ::closedir(dir);
        }
        ::rmdir(ownLockDirectory_.c_str());
    }
}

void EmulatedBus::setLockDirectory(std::string directory) {
    locks_.SetDirectory(std::move(directory));
}

// The first call with no directory set makes a private folder under TMPDIR when that is an
// absolute path, or under /tmp otherwise. If mkdtemp fails, this returns empty and every later
// call tries again.
std::string EmulatedBus::lockDirectory() {
    std::lock_guard<std::mutex> lk(lockMutex_);
    if (locks_.Directory().empty() && ownLockDirectory_.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/emuhub-XXXXXX";
        if (::mkdtemp(pattern.data()))
            ownLockDirectory_ = pattern;
        locks_.SetDirectory(ownLockDirectory_);
    }
    return locks_.Directory();
}

std::shared_ptr<hublink::HidHold> EmulatedBus::hold(const hublink::HidDeviceInfo& info) {
    // Never the user's own folder: a test's bus must not meet the locks of a real program.
    if (lockDirectory().empty())
        return std::make_shared<hublink::HidHold>();
    return locks_.Acquire(info);
}

namespace {

// Adds the state of a new device, off the bus, under a unique name ("hubN" / "decoyN" when
// none is given). Called with the bus mutex held; returns its index.
std::size_t AddDeviceState(detail::Core& core, std::string& name, std::uint16_t vendorId,
                           std::uint16_t productId, bool isHub) {
    // A generated name counts the devices of the same kind: with two hubs already on the bus the
    // next is "hub3". The name is then checked against all devices, so it throws when an
    // explicitly named device already holds it.
    if (name.empty()) {
        int same = 0;
        for (const auto& d : core.devices)
            same += d->isHub == isHub;
        name = (isHub ? "hub" : "decoy") + std::to_string(same + 1);
    }
    for (const auto& d : core.devices)
        if (d->name == name)
            throw std::invalid_argument("emulated device name in use: " + name);
    auto state = std::make_unique<detail::DeviceState>();
    state->name = name;
    state->vendorId = vendorId;
    state->productId = productId;
    state->isHub = isHub;
    // Ports follow the order devices were added, "usb1/1-1" for the first, until setUsbPort
    // changes them. Only hubs get a serial.
    state->usbPort = "usb1/1-" + std::to_string(core.devices.size() + 1);
    if (isHub)
        state->serial = "EMU-" + name;
    core.devices.push_back(std::move(state));
    return core.devices.size() - 1;
}

} // namespace

// name may be changed by AddDeviceState, and the device starts off the bus until plug().
EmulatedHub& EmulatedBus::addHub(std::string name) {
    std::lock_guard<std::mutex> lk(core_->m);
    const std::size_t index = AddDeviceState(*core_, name, HUB_VENDOR_ID, HUB_PRODUCT_ID, true);
    auto* hub = new EmulatedHub(core_, index, name);
    devices_.emplace_back(hub);
    return *hub;
}

EmulatedDecoy& EmulatedBus::addDecoy(std::uint16_t vendorId, std::uint16_t productId,
                                     std::string name) {
    std::lock_guard<std::mutex> lk(core_->m);
    const std::size_t index = AddDeviceState(*core_, name, vendorId, productId, false);
    auto* decoy = new EmulatedDecoy(core_, index, name);
    devices_.emplace_back(decoy);
    return *decoy;
}

std::vector<EmulatedDevice*> EmulatedBus::devices() const {
    std::lock_guard<std::mutex> lk(core_->m);
    std::vector<EmulatedDevice*> out;
    for (const auto& d : devices_)
        out.push_back(d.get());
    return out;
}

// At least one report per handle. Handles already open keep the capacity they were given.
void EmulatedBus::setQueueCapacity(std::size_t reports) {
    std::lock_guard<std::mutex> lk(core_->m);
    core_->queueCapacity = std::max<std::size_t>(reports, 1);
}

void EmulatedBus::setKernelNumbering(bool on) {
    std::lock_guard<std::mutex> lk(core_->m);
    core_->kernelNumbering = on;
}

void EmulatedBus::setChangeNotifications(bool on) {
    std::lock_guard<std::mutex> lk(core_->m);
    core_->notifications = on;
}

std::string EmulatedBus::changeNotificationProblem() const {
    std::lock_guard<std::mutex> lk(core_->m);
    return core_->notifications ? std::string() : std::string("emulated bus without notifications");
}

// At least one entry, and the trace is cut to the new limit at once, oldest entries first.
void EmulatedBus::setTraceLimit(std::size_t entries) {
    std::lock_guard<std::mutex> lk(core_->m);
    core_->traceLimit = std::max<std::size_t>(entries, 1);
    while (core_->trace.size() > core_->traceLimit)
        core_->trace.pop_front();
}

Trace EmulatedBus::trace() const {
    std::lock_guard<std::mutex> lk(core_->m);
    return Trace(std::vector<TraceEntry>(core_->trace.begin(), core_->trace.end()));
}

// Finds the first entry recorded at or after since. An earlier time returns the whole trace, and a
// later one returns an empty trace.
Trace EmulatedBus::traceSince(Clock::time_point since) const {
    std::lock_guard<std::mutex> lk(core_->m);
    // Entries are recorded under the lock with the time of recording: in order of time.
    const auto first =
        std::lower_bound(core_->trace.begin(), core_->trace.end(), since,
                         [](const TraceEntry& e, Clock::time_point t) { return e.time < t; });
    return Trace(std::vector<TraceEntry>(first, core_->trace.end()));
}

void EmulatedBus::clearTrace() {
    std::lock_guard<std::mutex> lk(core_->m);
    core_->trace.clear();
}

// Lists plugged devices only, with the serial that matches the current mode.
std::vector<HidDeviceInfo> EmulatedBus::enumerate() {
    std::lock_guard<std::mutex> lk(core_->m);
    std::vector<HidDeviceInfo> out;
    for (const auto& d : core_->devices)
        if (d->plugged)
            out.push_back(HidDeviceInfo{d->path, d->vendorId, d->productId, d->identity, d->usbPort,
                                        d->listedSerial()});
    return out;
}

// Checks run in order: denied open and an open inside accessDelay give PermissionDenied, while an
// open inside openDelay or an unknown path gives Failed. With accessDelay at 200 ms, an open 50 ms
// after appearing is PermissionDenied.
std::unique_ptr<HidHandle> EmulatedBus::open(const std::string& path, OpenResult* result) {
    OpenResult dummy;
    OpenResult& res = result ? *result : dummy;
    std::lock_guard<std::mutex> lk(core_->m);
    res = OpenResult::Failed;
    if (core_->stopping || path.empty())
        return nullptr;
    for (std::size_t i = 0; i < core_->devices.size(); ++i) {
        detail::DeviceState& d = core_->dev(i);
        if (!d.plugged || d.path != path)
            continue;
        if (d.openDenied) {
            core_->event(d, TraceKind::FaultFired, "open denied");
            res = OpenResult::PermissionDenied;
            return nullptr;
        }
        if (Clock::now() - d.appearedAt < d.accessDelay) {
            core_->event(d, TraceKind::FaultFired, "open denied before access was given");
            res = OpenResult::PermissionDenied;
            return nullptr;
        }
        if (Clock::now() - d.appearedAt < d.openDelay) {
            core_->event(d, TraceKind::FaultFired, "open too soon after appearing");
            return nullptr;
        }
        auto state = std::make_shared<detail::HandleState>();
        state->device = i;
        state->capacity = core_->queueCapacity;
        d.handles.push_back(state);
        res = OpenResult::Ok;
        return std::make_unique<EmuHandle>(core_, std::move(state));
    }
    return nullptr;
}

// Returns length on success and -1 otherwise. A write that fails is never received, so it gets no
// reply and no trace entry.
int EmulatedBus::write(HidHandle& handle, const std::uint8_t* data, std::size_t length) {
    auto* h = dynamic_cast<EmuHandle*>(&handle);
    if (!h || !data || length == 0)
        return -1;
    detail::Core& core = *h->core;
    std::unique_lock<std::mutex> lk(core.m);
    if (h->state->dead)
        return -1;
    detail::DeviceState& d = core.dev(h->state->device);
    if (d.isHub && !d.writesBlocked && d.blockAt && CheckReport(data, length) == ReportCheck::Ok &&
        d.blockAt->hit(data[1 + FRAME_POS_COMMAND])) {
        d.blockAt.reset();
        d.writesBlocked = true;
        core.event(d, TraceKind::FaultFired, "writes blocked");
    }
    if (d.writesBlocked) {
        // The hub no longer reads its endpoint: the write waits as it does in the kernel.
        const std::uint64_t release = d.writeRelease;
        ++d.blockedWrites;
        // The wait releases m, so other handles, reads and releaseWrites keep working. It ends on
        // a release, a dead handle or the bus stopping; a timeout makes this write return -1.
        const bool ended = core.stateCv.wait_for(lk, d.blockHold, [&] {
            return h->state->dead || core.stopping || d.writeRelease != release;
        });
        --d.blockedWrites;
        if (!ended) {
            ++d.writesTimedOut;
            core.event(d, TraceKind::FaultFired, "blocked write timed out");
            return -1;
        }
        if (h->state->dead || core.stopping)
            return -1;
    }
    // Any reply without latency is queued here, and the change callback runs after the lock is
    // released.
    core.receive(h->state->device, data, length);
    core.unlockAndNotify(lk);
    return static_cast<int>(length);
}

// A negative timeout waits until something is ready, and 0 checks once without waiting. Returns -1
// for a dead handle or a pending interrupt, 0 when nothing arrived, and otherwise the bytes
// copied. A report longer than length is cut off, and the rest of it is lost.
int EmulatedBus::readTimeout(HidHandle& handle, std::uint8_t* buf, std::size_t length,
                             int timeoutMs) {
    auto* h = dynamic_cast<EmuHandle*>(&handle);
    if (!h || !buf)
        return -1;
    detail::HandleState& s = *h->state;
    std::unique_lock<std::mutex> lk(h->core->m);
    auto ready = [&s] { return s.dead || s.interrupts > 0 || !s.queue.empty(); };
    if (timeoutMs < 0)
        s.cv.wait(lk, ready);
    else
        s.cv.wait_for(lk, Ms(timeoutMs), ready);
    if (s.dead)
        return -1;
    if (s.interrupts > 0) {
        --s.interrupts;
        return -1;
    }
    if (s.queue.empty())
        return 0;
    const Bytes report = std::move(s.queue.front());
    s.queue.pop_front();
    const std::size_t k = std::min(length, report.size());
    std::memcpy(buf, report.data(), k);
    return static_cast<int>(k);
}

// Taking callbackMutex waits for a callback that is running, so after this returns the old
// callback is no longer running.
void EmulatedBus::setChangeCallback(std::function<void()> notify) {
    std::lock_guard<std::recursive_mutex> guard(core_->callbackMutex);
    core_->callback = std::move(notify);
}

} // namespace emuhub

#pragma once

#include "HidBackend.h"

#include <QObject>

class QTimer;

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The HID layer: knows the HID devices present, hands devices out to the program, writes
// output reports and runs one reader thread per opened device that hands every input report
// to the UI thread.
//
// Threads: every public call is made on the UI thread. Reader threads only call
// HidBackend::readTimeout on their own handle and wait for the UI thread to take each report.
// Writer threads only call HidBackend::write on their own handle (the device's second one), so
// a hub that stops taking reports blocks its writer, never the UI thread.
namespace hublink {

class THidController;
struct ReaderState;
struct WriterState;

class THidDevice;
// An input report handed over on the UI thread: ReportID is the first byte read, Data the
// others, Size their number.
using TJvHidDataEvent = std::function<void(THidDevice* HidDev, std::uint8_t ReportID,
                                           const std::uint8_t* Data, std::uint16_t Size)>;

// A HID device as handed out by the layer. A device that leaves the bus and comes back, or is
// released and taken again, is a new object. Objects are shared: the program may keep one
// after the layer has let it go; every operation on such an object simply fails.
class THidDevice : public std::enable_shared_from_this<THidDevice> {
public:
    ~THidDevice();

    const std::string& Path() const { return FInfo.path; }
    // What tells this device from any other, now and later (see HidDeviceInfo).
    const std::string& Identity() const { return FInfo.key(); }
    const std::string& UsbPort() const { return FInfo.usbPort; }
    const std::string& Serial() const { return FInfo.serial; }
    const HidDeviceInfo& Info() const { return FInfo; }
    std::uint16_t VendorID() const { return FInfo.vendorId; }
    std::uint16_t ProductID() const { return FInfo.productId; }
    bool IsPluggedIn() const { return FPlugged; }
    bool IsCheckedOut() const { return FCheckedOut; }
    bool HasReader() const { return FReader != nullptr; }
    // Another program holds the hub (HidBackend::hold): it is not opened and not written.
    bool InUseElsewhere() const { return FInUse; }

    // Report lengths including the report ID byte: 65 for the hub's 64-byte reports.
    int OutputReportByteLength() const { return 65; }
    int InputReportByteLength() const { return 65; }
    // hidraw queues reports per open file; there is nothing to set on Linux.
    void SetNumInputBuffers(int) {}

    // One output report, written on the device's writer thread. BeginWrite opens the device
    // for writing on first use, hands the report over and returns its ticket (0: the device
    // cannot be written). When the write ends the writer posts an event to the layer, which
    // wakes a wait in the event loop; WriteResult then tells how it went. A report whose write
    // has not begun (the writer is still blocked in an earlier one) is replaced by the next
    // BeginWrite or withdrawn by CancelWrite; a write under way cannot be withdrawn.
    enum class WriteState { Pending, Written, Failed };
    std::uint64_t BeginWrite(const std::uint8_t* data, std::size_t length);
    WriteState WriteResult(std::uint64_t ticket) const;
    void CancelWrite(std::uint64_t ticket);

    // A handler starts the reader (held, plugged devices only, once); an empty handler stops
    // it and returns after it has ended, serving this reader's pending hand-over meanwhile
    // (and nothing else: no other event runs inside).
    void SetOnData(TJvHidDataEvent handler);

private:
    friend class THidController;
    friend struct ReaderState;
    THidDevice(THidController* owner, HidDeviceInfo info) : FOwner(owner), FInfo(std::move(info)) {}
    bool OpenWrite();
    void StopReader(bool serveHandOver = true);
    void StopWriter();
    void CloseHandles();

    THidController* FOwner;
    HidDeviceInfo FInfo;
    bool FPlugged = true;
    bool FCheckedOut = false;
    bool FDeniedReported = false;
    bool FAnnounced = false;  // seen by a scan that followed udev's event for it
    bool FOpenFailed = false; // a hub that could not be opened; tried again at later scans
    bool FOpenDenied = false; // ... for lack of permission: waits for a "change" or a scan
    bool FInUse = false;      // ... because another program holds it: tried again each second
    // This program's hold on the hub, from its first open until it leaves the bus or the layer
    // ends; a release passes it on to the device's next object.
    std::shared_ptr<HidHold> FHold;
    int FOpenRetries = 0;
    std::shared_ptr<WriterState> FWriter; // holds the write handle once the device is opened
    // The writer as it was when the device was released: a write it had taken still has an
    // outcome (the hub may have got the report, and its reply may follow).
    std::shared_ptr<WriterState> FStoppedWriter;
    std::shared_ptr<ReaderState> FReader;
    TJvHidDataEvent FOnData;
};

using THidDevicePtr = std::shared_ptr<THidDevice>;

class THidController : public QObject {
    Q_OBJECT
public:
    // The backend must outlive the controller.
    explicit THidController(HidBackend& backend, QObject* owner = nullptr);
    ~THidController() override;

    // Setting the change handler runs a scan at once. In addition one scan runs once the event
    // loop runs and reports a change in any case.
    void SetOnDeviceChange(std::function<void()> handler);

    // Compares the devices present with the known ones (by identity, not by node path); runs
    // the change handler before it returns when a device was added or removed, or when a hub
    // that could not be opened before can be opened now. Returns whether anything changed.
    // Never processes events. A scan asked for from inside the change handler runs right
    // after it, within this call.
    bool Scan();

    // The next known, present device not handed out yet whose attributes the filter accepts
    // (all, without one), opened for writing; nullptr when none is left.
    THidDevicePtr CheckOut(const std::function<bool(const HidDeviceInfo&)>& accept = nullptr);
    // Stops the device's reader and closes its handles; a plugged device is offered again, as
    // a new object.
    void CheckIn(const THidDevicePtr& device);

    HidBackend& Backend() { return FBackend; }
    std::size_t KnownCount() const { return FDevices.size(); }

    // Called when a hub is present but its node cannot be opened for lack of permission,
    // once per appearance of the device, and only once udev has announced the node and a few
    // retries still failed: an update's rescans can meet the boot loader's new node before
    // udev has given the user access to it. The default prints a warning to standard error.
    std::function<void(const HidDeviceInfo&)> OnPermissionDenied;
    // The hubs present that are refused for lack of permission and were warned about (see
    // OnPermissionDenied), in the layer's order. Each is tried again at every scan and on a
    // "change" of its node, and leaves this list once it opens or leaves the bus.
    std::vector<HidDeviceInfo> RefusedHubs() const;
    // Called at the end of a scan whose RefusedHubs differ from the last scan's, after the
    // change handler: a hub was given up for lack of permission, or no longer is. (A refused
    // hub that opens or leaves also runs the change handler.)
    std::function<void()> OnRefusedHubsChanged;

    // Called once when the backend will not report changes (no device monitor, the HID
    // library did not start); the layer then scans once a second. The default prints the
    // reason to standard error.
    std::function<void(const std::string& problem)> OnNoChangeNotification;
    bool IsPolling() const { return FPollTimer != nullptr; }

    // The devices present that another program holds, so that this one cannot open them.
    std::vector<HidDeviceInfo> HeldElsewhere() const;

    // How often Scan() has run (for tests and figures).
    int ScanCount() const { return FScanCount; }

    // While held, input reports handed over are kept back (their readers keep waiting) and
    // handed over once the hold ends, in order. An exchange holds them while its write is under
    // way: the reply buffer is cleared after the write, so a reply taken before that would be
    // lost.
    void HoldHandOvers(bool hold);

protected:
    void customEvent(QEvent* e) override;

private:
    friend class THidDevice;
    friend struct ReaderState;
    // announced: the scan follows a change the backend reported (or stands for one).
    bool ScanImpl(bool reportAnyway, bool announced);
    void WarnDeniedHubs();
    // Writers whose device was released while they were blocked in a write: each closes once
    // its write has ended (wait: blocks until then, for the destructor).
    void ReapWriters(bool wait);
    std::vector<std::shared_ptr<WriterState>> FRetiredWriters;
    bool FHoldHandOvers = false;
    std::vector<std::shared_ptr<ReaderState>> FHeldHandOvers;
    void StartPollingIfNeeded();

    QTimer* FPollTimer = nullptr;
    QTimer* FRetryTimer = nullptr;
    QTimer* FInUseTimer = nullptr;

    HidBackend& FBackend;
    std::vector<THidDevicePtr> FDevices;
    std::function<void()> FOnDeviceChange;
    bool FInScan = false;
    bool FRescanWanted = false;
    bool FRescanReport = false;
    bool FRescanAnnounced = false;
    int FScanCount = 0;
    std::vector<std::string> FRefusedKeys; // identities of RefusedHubs at the last scan's end
};

// The warning printed when a hub cannot be opened for lack of permission.
std::string PermissionDeniedWarning(const HidDeviceInfo& info);
// The warning printed when the layer falls back to scanning on a timer.
std::string NoChangeNotificationWarning(const std::string& problem);

} // namespace hublink

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The narrow seam under the HID layer, shaped like hidapi's calls. The production backend is
// hidapi (hidraw); the emulated hub is a second backend, so tests and the demo run the same
// scan, reader-thread and hand-over code as a real hub.
//
// Threads: enumerate, open, hold, close and setChangeCallback run on the UI thread only. write runs
// on the device's writer thread and readTimeout on its reader thread, each on a handle of its
// own (a device is opened twice, so the two never share a handle). close is never called while
// a reader or a writer still uses that handle.
namespace hublink {

struct HidDeviceInfo {
    // The node to open. Not an identity: the kernel gives a returning device the lowest free
    // /dev/hidrawN, so a hub that re-enumerates often comes back under the same path.
    std::string path;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    // What the kernel does not reuse: the name of the HID device ("0003:FFF0:0018.000A", its
    // number grows with every enumeration). Empty when the backend cannot tell; the path
    // stands in then.
    std::string identity;
    // The USB port the device hangs on (the devpath of its USB device, e.g. ".../usb1/1-2"):
    // the same across re-enumeration, different for two hubs on the bus. Empty if unknown.
    std::string usbPort;
    std::string serial; // the USB serial number, where the device has one

    const std::string& key() const { return identity.empty() ? path : identity; }
};

enum class OpenResult { Ok, PermissionDenied, Failed };

// Why no hub is selected: none is present, or each hub present refuses to open for lack of
// permission (its node lacks the udev rule's access), which the user can fix without a replug.
// Or each hub present is held by another program (see HidHold), which may let go at any time.
enum class NoHubReason { Absent, PermissionDenied, InUse };

class HidHandle {
public:
    virtual ~HidHandle() = default;
};

// A program's exclusive hold on a hub, for as long as the object lives (see HubLock.h).
class HidHold {
public:
    virtual ~HidHold() = default;
};

class HidBackend {
public:
    virtual ~HidBackend() = default;

    virtual std::vector<HidDeviceInfo> enumerate() = 0;

    // Opens the device for reading and writing. nullptr on failure, with the reason in *result.
    virtual std::unique_ptr<HidHandle> open(const std::string& path, OpenResult* result) = 0;

    // Writes one output report (report ID first). Bytes written, or -1.
    virtual int write(HidHandle& handle, const std::uint8_t* data, std::size_t length) = 0;

    // Reads one input report into buf, report ID first (0 for the hub, whose reports are not
    // numbered: hidraw delivers them without the ID byte, so the hidapi backend puts it back).
    // Returns the bytes stored (65 for a full hub report), 0 after timeoutMs without a report,
    // -1 on an error (a disconnect and an interrupted call alike).
    virtual int readTimeout(HidHandle& handle, std::uint8_t* buf, std::size_t length,
                            int timeoutMs) = 0;

    virtual void close(std::unique_ptr<HidHandle> handle) { handle.reset(); }

    // Takes the hub for this program before it is opened: nullptr when another program holds
    // it. Asked again for a hub it holds, a backend hands out the same hold. A backend that
    // cannot tell hands out a hold that excludes nobody.
    virtual std::shared_ptr<HidHold> hold(const HidDeviceInfo&) {
        return std::make_shared<HidHold>();
    }

    // Registers the function to call when devices may have been added, removed or changed
    // ("change": e.g. new permissions on a node). It may be called on any thread; the HID
    // layer moves the scan to the UI thread.
    virtual void setChangeCallback(std::function<void()> notify) = 0;

    // Empty while the callback set last will be called on changes; otherwise why it will not
    // (no monitor, the HID library did not start). The HID layer then scans on a timer.
    virtual std::string changeNotificationProblem() const { return {}; }
};

} // namespace hublink

#pragma once

#include "EmulatedHub.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

// The kernel as libudev and hidapi see it, built with umockdev below them: sysfs laid out as the
// kernel lays it out for a USB HID device, the device nodes, and the uevent stream. The process
// must run with libumockdev-preload loaded (main() sees to that).
//
//   /sys/devices/pci0000:00/0000:00:14.0                      PCI host controller
//     usb1                                                    root hub (usb_device)
//       1-2                                                   the device (usb_device)
//         1-2:1.0                                             its HID interface
//           0003:FFF0:0018.0001                               the HID device (hid)
//             hidraw/hidraw0                                  its node /dev/hidraw0
//       1-3/1-3.4                                             behind an external hub
//
// Behind a hub's node sits the emulated hub's firmware: output reports written to the node reach
// it, and its replies are read from the node, so hidapi's own open, write and read run.
struct _UMockdevTestbed;
struct _UMockdevIoctlBase;

namespace realbackend {

// What to plug in.
struct UsbHid {
    std::string port; // "1-2", "1-3.4": the kernel's name of the USB device
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::optional<std::string> serial; // UTF-8, as the kernel keeps it; none: no serial at all
    std::string name = "Hub";          // the USB product string and HID_NAME
    bool keyboard = false;             // a boot keyboard's report descriptor, no firmware
};

// What the kernel made of it.
struct Plugged {
    std::string usbDevice; // sysfs path of the usb_device
    std::string hidraw;    // sysfs path of the hidraw node's device
    std::string devpath;   // devpath of the usb_device ("/devices/.../usb1/1-2")
    std::string hidName;   // "0003:FFF0:0018.0001"
    std::string node;      // "/dev/hidraw0"
    int minor = -1;
    int id = 0; // which plug this was, for the test bed's own book-keeping
};

class MockKernel {
public:
    MockKernel();
    ~MockKernel();
    MockKernel(const MockKernel&) = delete;
    MockKernel& operator=(const MockKernel&) = delete;

    // Creates the device's sysfs tree (and the external hub it hangs on, if any), with "add"
    // uevents; its node gets the lowest free hidraw minor and the next HID sequence number.
    Plugged plug(const UsbHid& device);
    // "remove" for the node, then the device's tree and node are gone.
    void unplug(const Plugged& p);
    // A uevent for the node ("add", "remove", "change") without touching the tree.
    void uevent(const Plugged& p, const char* action);
    // Permission bits of the node as the program sees them.
    void setNodeMode(const Plugged& p, unsigned mode);

    // The firmware behind a hub's node (nullptr for a keyboard).
    emuhub::EmulatedHub* firmware(const Plugged& p);
    // How often a node was opened through hidapi (the HIDIOCGRDESCSIZE check every open makes).
    int opens(const Plugged& p);

    std::string rootDir() const;

    struct Node; // public for the test bed's callbacks only

private:
    void EnsureExternalHub(const std::string& port);
    std::string AddFromString(const std::string& text);

    _UMockdevTestbed* FBed = nullptr;
    emuhub::EmulatedBus FFirmwareBus;
    std::set<int> FMinors;
    std::set<std::string> FHubs;     // external hubs present, by port
    std::set<std::string> FAttached; // nodes with an emulation attached
    int FHidSequence = 0;
    int FPlugs = 0;
    int FDevnum = 1;
    std::map<int, std::unique_ptr<Node>> FNodes;
};

// Drops the rights that let root open any node (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH) from
// the calling thread while it lives, so permission bits count as they do for a user.
class WithoutDacOverride {
public:
    WithoutDacOverride();
    ~WithoutDacOverride();
    WithoutDacOverride(const WithoutDacOverride&) = delete;
    WithoutDacOverride& operator=(const WithoutDacOverride&) = delete;

private:
    bool FDropped = false;
};

} // namespace realbackend

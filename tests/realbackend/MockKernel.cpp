/*
 * Builds a umockdev test bed that libudev and hidapi see as a kernel with USB HID devices, and
 * emulates each hidraw node with callbacks. MockKernel writes sysfs records as text through
 * AddFromString, EnsureExternalHub adds the external hubs a dotted port needs, and plug() attaches
 * a Node to the device's /dev path. For a hub, a Node forwards writes to an emulated firmware on
 * FFirmwareBus, and a pump thread queues the firmware's replies, which OnRead hands out or a
 * pending read picks up. readLock guards the queue, the pending read and the gone flag, which the
 * pump thread, the test bed's callbacks and unplug() share. WithoutDacOverride clears or restores
 * two capability bits in the calling thread's effective set.
 */
#include "MockKernel.h"

#include <umockdev.h>

#include <linux/capability.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <stdexcept>

namespace realbackend {

namespace {

// Vendor page, one application collection, 64-byte input and output reports, no report IDs:
// the hub's layout.
const std::vector<std::uint8_t> HubDescriptor = {
    0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
    0x95, 0x40, 0x09, 0x01, 0x81, 0x02, 0x95, 0x40, 0x09, 0x01, 0x91, 0x02, 0xC0};
// A boot keyboard.
const std::vector<std::uint8_t> KeyboardDescriptor = {
    0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25,
    0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x01, 0x95, 0x06,
    0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xC0};

// Used for the node's MAJOR property, its dev attribute and the /dev/char link that unplug()
// removes; minors come from FMinors.
constexpr int HIDRAW_MAJOR = 243;
// Every device path hangs under this controller; HID_PHYS in plug() repeats the same PCI address
// as a literal.
const std::string Controller = "/devices/pci0000:00/0000:00:14.0";
const std::string RootHub = Controller + "/usb1";

// Two uppercase digits per byte with no separators, e.g. {0x06, 0xFF} gives "06FF": the form the
// H: line of a test bed record takes.
std::string Hex(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    char b[3];
    for (std::uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02X", v);
        out += b;
    }
    return out;
}

// Masks to 16 bits and pads to four digits: 0x18 gives "0018", and 0xFFF0 with upper gives "FFF0";
// lowercase fills idVendor/idProduct, uppercase the HID name.
std::string Hex4(unsigned v, bool upper = false) {
    char b[8];
    std::snprintf(b, sizeof b, upper ? "%04X" : "%04x", v & 0xFFFF);
    return b;
}

// The PRODUCT property of a USB device: "fff0/18/100".
std::string Product(unsigned vendor, unsigned product) {
    char b[32];
    // %x drops leading zeros, unlike Hex4: vendor 0x0042 gives "42/…".
    std::snprintf(b, sizeof b, "%x/%x/100", vendor, product);
    return b;
}

// Eight uppercase digits for HID_ID and MODALIAS, e.g. 0x18 gives "00000018".
std::string Hex8(unsigned v) {
    char b[12];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

} // namespace

// One emulated node: answers hidapi's ioctls and passes reports to and from the firmware.
struct MockKernel::Node {
    // Copied from the table chosen in plug(); HIDIOCGRDESCSIZE reports its size and HIDIOCGRDESC
    // copies it out.
    std::vector<std::uint8_t> descriptor;
    // Owned reference, released in the destructor; its three signal handlers get this Node as user
    // data.
    _UMockdevIoctlBase* handler = nullptr;
    std::string node;
    std::mutex readLock;
    std::deque<std::vector<std::uint8_t>> reports; // waiting for a read
    UMockdevIoctlClient* pendingRead = nullptr;    // a read waiting for a report
    // Null for a keyboard: OnWrite then accepts writes without forwarding them, and no pump thread
    // runs.
    emuhub::EmulatedHub* firmware = nullptr;
    emuhub::EmulatedBus* bus = nullptr;
    std::unique_ptr<hublink::HidHandle> writeHandle; // to the firmware
    std::unique_ptr<hublink::HidHandle> readHandle;  // from the firmware, on the pump thread
    std::thread pump;
    // Set by unplug() and the destructor; Pump checks it only between reads, so a join waits for
    // the current read to return.
    std::atomic<bool> stop{false};
    // Raised on each HIDIOCGRDESCSIZE by the callbacks and read by the test thread, hence atomic.
    std::atomic<int> opens{0};
    bool gone = false; // unplugged; readLock guards it
    // Keeps writes through writeHandle one at a time.
    std::mutex writeLock;

    // The firmware's input reports become readable on the node, 64 bytes each (hidraw drops
    // the report ID of an unnumbered report).
    void Pump() {
        // Room for a leading report ID byte ahead of the 64 data bytes.
        std::uint8_t buf[65];
        while (!stop) {
            // The short time-out brings the loop back to check stop soon after it is set.
            const int n = bus->readTimeout(*readHandle, buf, sizeof buf, 20);
            // Skips time-outs, errors and a read with nothing after its first byte; buf[0] is
            // dropped, so a full read of 65 bytes queues 64.
            if (n > 1)
                Deliver(std::vector<std::uint8_t>(buf + 1, buf + n));
        }
    }

    // Locks because unplug() sets gone from the test thread while callbacks on the test bed's
    // worker read it.
    bool Gone() {
        std::lock_guard<std::mutex> lock(readLock);
        return gone;
    }

    // Under readLock, so the pending read cannot be timed out or failed by unplug() between the
    // check and its completion.
    void Deliver(std::vector<std::uint8_t> report) {
        std::lock_guard<std::mutex> lock(readLock);
        if (!pendingRead) {
            reports.push_back(std::move(report));
            return;
        }
        Complete(pendingRead, report);
        // Complete released the reference the node held, so the pointer must be cleared.
        pendingRead = nullptr;
    }

    // Hands a report to a waiting read; readLock held.
    static void Complete(UMockdevIoctlClient* client, const std::vector<std::uint8_t>& report) {
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        // A report longer than the caller's buffer is cut to data_len; the read returns the count
        // copied.
        const std::size_t n = std::min(report.size(), static_cast<std::size_t>(arg->data_len));
        std::memcpy(arg->data, report.data(), n);
        umockdev_ioctl_client_complete(client, static_cast<glong>(n), 0);
        // Drops a reference the caller took: OnRead takes one for a queued report, and pendingRead
        // holds one while set.
        g_object_unref(client);
    }
};

namespace {

// Answers only the two descriptor ioctls; any other request fails with ENOTTY, and every request
// fails with ENODEV once the node is unplugged.
gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
    auto* node = static_cast<MockKernel::Node*>(data);
    if (node->Gone()) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return TRUE;
    }
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    GError* error = nullptr;
    if (request == HIDIOCGRDESCSIZE) {
        // Counted before the argument is resolved, so an open whose resolve fails still counts.
        ++node->opens;
        // Resolving maps the caller's pointer so the answer lands in the program's memory; failure
        // reports EFAULT.
        UMockdevIoctlData* size = umockdev_ioctl_data_resolve(arg, 0, sizeof(int), &error);
        if (!size) {
            g_clear_error(&error);
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return TRUE;
        }
        const int n = static_cast<int>(node->descriptor.size());
        std::memcpy(size->data, &n, sizeof n);
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
    }
    if (request == HIDIOCGRDESC) {
        UMockdevIoctlData* desc =
            umockdev_ioctl_data_resolve(arg, 0, sizeof(hidraw_report_descriptor), &error);
        if (!desc) {
            g_clear_error(&error);
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return TRUE;
        }
        auto* d = reinterpret_cast<hidraw_report_descriptor*>(desc->data);
        d->size = static_cast<__u32>(node->descriptor.size());
        // Both tables are far shorter than value[], which holds HID_MAX_DESCRIPTOR_SIZE bytes.
        std::memcpy(d->value, node->descriptor.data(), node->descriptor.size());
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
    }
    umockdev_ioctl_client_complete(client, -1, ENOTTY);
    return TRUE;
}

// A hub's write goes to the firmware as written, report ID byte included, and returns the bus's
// count; a negative count comes back with EIO. After unplug every write fails with ENODEV.
gboolean OnWrite(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
    auto* node = static_cast<MockKernel::Node*>(data);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    long result = -1;
    int err = EIO;
    if (node->Gone()) {
        err = ENODEV;
    } else if (node->firmware) {
        std::lock_guard<std::mutex> lock(node->writeLock);
        result = node->bus->write(*node->writeHandle, arg->data,
                                  static_cast<std::size_t>(arg->data_len));
        err = result < 0 ? EIO : 0;
    } else {
        result = arg->data_len; // a keyboard takes its LED report and does nothing
        err = 0;
    }
    umockdev_ioctl_client_complete(client, result, err);
    return TRUE;
}

// hidapi polls, then reads. The node is a plain file, always "readable", so a read with no
// report waiting blocks for a while as a poll would and then comes back empty (EAGAIN, which
// hidapi counts as a time-out); a report arriving meanwhile completes it at once.
constexpr guint READ_WAIT_MS = 20;

// Owned by the time-out source and deleted in ReadTimedOut; it holds its own client reference so
// the client stays valid if Deliver or unplug() completed the read first.
struct PendingRead {
    MockKernel::Node* node;
    UMockdevIoctlClient* client;
};

// Fails the read with EAGAIN only if it is still the node's pending one; otherwise a report or
// unplug() already completed it and only the time-out's reference is dropped.
gboolean ReadTimedOut(gpointer data) {
    auto* p = static_cast<PendingRead*>(data);
    std::lock_guard<std::mutex> lock(p->node->readLock);
    if (p->node->pendingRead == p->client) {
        p->node->pendingRead = nullptr;
        umockdev_ioctl_client_complete(p->client, -1, EAGAIN);
        g_object_unref(p->client);
    }
    g_object_unref(p->client); // the time-out's own reference
    delete p;
    // The source fires once: G_SOURCE_REMOVE destroys it after this call.
    return G_SOURCE_REMOVE;
}

gboolean OnRead(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
    auto* node = static_cast<MockKernel::Node*>(data);
    std::lock_guard<std::mutex> lock(node->readLock);
    if (node->gone) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return TRUE;
    }
    // The extra reference balances the unref inside Complete, since a read completed here was
    // never made pending.
    if (!node->reports.empty()) {
        g_object_ref(client);
        MockKernel::Node::Complete(client, node->reports.front());
        node->reports.pop_front();
        return TRUE;
    }
    if (node->pendingRead) { // one reader per node at a time; a second one just waits
        umockdev_ioctl_client_complete(client, -1, EAGAIN);
        return TRUE;
    }
    // Two references: one for pendingRead, released by whoever completes the read, one for the
    // time-out, released in ReadTimedOut.
    node->pendingRead = static_cast<UMockdevIoctlClient*>(g_object_ref(client));
    GSource* timeout = g_timeout_source_new(READ_WAIT_MS);
    g_source_set_callback(
        timeout, ReadTimedOut,
        new PendingRead{node, static_cast<UMockdevIoctlClient*>(g_object_ref(client))}, nullptr);
    // The calling thread's default context, or the global default when none is pushed, runs the
    // time-out.
    g_source_attach(timeout, g_main_context_get_thread_default());
    // The attached context keeps the source alive until ReadTimedOut removes it.
    g_source_unref(timeout);
    return TRUE;
}

} // namespace

// Lays down the PCI controller and root hub that every plugged path hangs from; a bad record
// throws from AddFromString.
MockKernel::MockKernel() {
    FBed = umockdev_testbed_new();
    if (!FBed)
        throw std::runtime_error("umockdev test bed not created");
    AddFromString("P: " + Controller +
                  "\nE: SUBSYSTEM=pci\nE: DRIVER=xhci_hcd\nE: PCI_CLASS=C0330\n"
                  "A: vendor=0x8086\nA: device=0xa36d\nA: class=0x0c0330\n");
    AddFromString("P: " + RootHub +
                  "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n"
                  "E: DEVNAME=/dev/bus/usb/001/001\nE: BUSNUM=001\nE: DEVNUM=001\n"
                  "A: idVendor=1d6b\nA: idProduct=0002\nA: busnum=1\nA: devnum=1\n"
                  "A: bDeviceClass=09\nA: product=xHCI Host Controller\n");
}

MockKernel::~MockKernel() {
    // Pumps stop first, so no Deliver runs on a node while it is torn down.
    for (auto& [id, node] : FNodes) {
        node->stop = true;
        if (node->pump.joinable())
            node->pump.join();
    }
    // The test bed's worker runs the nodes' callbacks: it goes first.
    if (FBed)
        g_object_unref(FBed);
    for (auto& [id, node] : FNodes) {
        // A read still waiting holds the reference OnRead took for pendingRead.
        if (node->pendingRead)
            g_object_unref(node->pendingRead);
        if (node->handler)
            g_object_unref(node->handler);
    }
    FNodes.clear();
}

std::string MockKernel::rootDir() const {
    // The test bed returns a newly allocated GLib string, copied and then freed.
    gchar* root = umockdev_testbed_get_root_dir(FBed);
    std::string out = root;
    g_free(root);
    return out;
}

std::string MockKernel::AddFromString(const std::string& text) {
    GError* error = nullptr;
    // Throws with the record text in the message, so a malformed record shows which one; "?"
    // stands in when no GError was set.
    if (!umockdev_testbed_add_from_string(FBed, text.c_str(), &error)) {
        const std::string message = error ? error->message : "?";
        g_clear_error(&error);
        throw std::runtime_error("umockdev: " + message + " in\n" + text);
    }
    return text;
}

// Adds the chain of hubs a dotted port needs, outermost first by recursion: for "1-3.4.1" it adds
// 1-3 under usb1, then 1-3.4 under 1-3. A port without a dot, or a hub already in FHubs, adds
// nothing.
void MockKernel::EnsureExternalHub(const std::string& port) {
    // "1-3.4" hangs on the external hub "1-3".
    const std::string::size_type dot = port.rfind('.');
    if (dot == std::string::npos)
        return;
    const std::string hub = port.substr(0, dot);
    if (FHubs.count(hub))
        return;
    EnsureExternalHub(hub);
    const std::string parent = hub.find('.') == std::string::npos
                                   ? RootHub
                                   : RootHub + "/" + hub.substr(0, hub.rfind('.'));
    // Hubs and devices share FDevnum; it starts at 1 for the root hub, so the first addition gets
    // 2.
    const int devnum = ++FDevnum;
    AddFromString("P: " + parent + "/" + hub +
                  "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n"
                  "A: idVendor=aaaa\nA: idProduct=0001\nA: bDeviceClass=09\nA: busnum=1\n"
                  "A: devnum=" +
                  std::to_string(devnum) + "\n");
    FHubs.insert(hub);
}

Plugged MockKernel::plug(const UsbHid& device) {
    EnsureExternalHub(device.port);
    std::string parent = RootHub;
    if (const auto dot = device.port.rfind('.'); dot != std::string::npos) {
        // 1-3.4 lives in 1-3, 1-3.4.1 in 1-3/1-3.4
        std::string rest = device.port.substr(0, dot);
        std::vector<std::string> hubs;
        for (;;) {
            hubs.insert(hubs.begin(), rest);
            const auto d = rest.rfind('.');
            if (d == std::string::npos)
                break;
            rest = rest.substr(0, d);
        }
        for (const auto& h : hubs)
            parent += "/" + h;
    }

    Plugged p;
    p.id = ++FPlugs;
    p.devpath = parent + "/" + device.port;
    p.usbDevice = "/sys" + p.devpath;
    const std::string intf = p.devpath + "/" + device.port + ":1.0";
    // E.g. vendor 0xFFF0, product 0x18 on the third plug: "0003:FFF0:0018.0003". FHidSequence
    // never goes back, so a replug on the same port gets a new name.
    p.hidName = "0003:" + Hex4(device.vendorId, true) + ":" + Hex4(device.productId, true) + "." +
                Hex4(static_cast<unsigned>(++FHidSequence), true);
    const std::string hid = intf + "/" + p.hidName;
    // Lowest free minor, so a plug after an unplug reuses the freed node name.
    int minor = 0;
    while (FMinors.count(minor))
        ++minor;
    FMinors.insert(minor);
    p.minor = minor;
    const std::string raw = "hidraw" + std::to_string(minor);
    p.hidraw = "/sys" + hid + "/hidraw/" + raw;
    p.node = "/dev/" + raw;
    const int devnum = ++FDevnum;
    const std::string serial = device.serial.value_or("");

    std::string text;
    // The device number is padded by hand: 7 gives 007, 12 gives 012.
    text += "P: " + p.devpath +
            "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n"
            "E: PRODUCT=" +
            Product(device.vendorId, device.productId) + "\nE: DEVNAME=/dev/bus/usb/001/" +
            (devnum < 10 ? "00" : "0") + std::to_string(devnum) + "\nE: BUSNUM=001\n" +
            "A: idVendor=" + Hex4(device.vendorId) + "\nA: idProduct=" + Hex4(device.productId) +
            "\nA: bcdDevice=0100\nA: busnum=1\nA: devnum=" + std::to_string(devnum) +
            "\nA: product=" + device.name + "\nA: manufacturer=Maker\n";
    // Without a serial the usb_device has no serial attribute at all, while HID_UNIQ below is left
    // empty.
    if (device.serial)
        text += "A: serial=" + serial + "\n";
    text += "\nP: " + intf +
            "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: DRIVER=usbhid\n"
            "E: INTERFACE=3/" +
            std::string(device.keyboard ? "1/1" : "0/0") +
            "\nA: bInterfaceNumber=00\nA: bInterfaceClass=03\nA: bAlternateSetting= 0\n";
    const auto& descriptor = device.keyboard ? KeyboardDescriptor : HubDescriptor;
    // substr(2) drops the bus prefix "1-", so port "1-3.4" gives "usb-0000:00:14.0-3.4/input0".
    const std::string phys = "usb-0000:00:14.0-" + device.port.substr(2) + "/input0";
    text += "\nP: " + hid +
            "\nE: SUBSYSTEM=hid\nE: DRIVER=hid-generic\nE: HID_ID=0003:" + Hex8(device.vendorId) +
            ":" + Hex8(device.productId) + "\nE: HID_NAME=" + device.name +
            "\nE: HID_PHYS=" + phys + "\nE: HID_UNIQ=" + serial + "\nE: MODALIAS=hid:b0003g0001v" +
            Hex8(device.vendorId) + "p" + Hex8(device.productId) +
            "\nH: report_descriptor=" + Hex(descriptor) + "\n";
    text += "\nP: " + hid + "/hidraw/" + raw + "\nE: SUBSYSTEM=hidraw\nE: DEVNAME=" + p.node +
            "\nE: MAJOR=" + std::to_string(HIDRAW_MAJOR) + "\nE: MINOR=" + std::to_string(minor) +
            "\nA: dev=" + std::to_string(HIDRAW_MAJOR) + ":" + std::to_string(minor) +
            "\nN: " + raw + "=00\n";

    // The node's emulation is in place before anyone can see the device: the uevents that
    // adding sends are only read when the test lets the event loop run.
    auto node = std::make_unique<Node>();
    node->descriptor = descriptor;
    node->node = p.node;
    AddFromString(text);
    // As in the kernel, the node's "device" link leads to its HID device.
    umockdev_testbed_set_attribute_link(FBed, p.hidraw.c_str(), "device",
                                        ("../../../" + p.hidName).c_str());
    if (!device.keyboard) {
        node->bus = &FFirmwareBus;
        // Named by plug id, so each plug gets a firmware hub of its own.
        node->firmware = &FFirmwareBus.addHub("fw" + std::to_string(p.id));
        node->firmware->plug();
        hublink::OpenResult r;
        // Separate handles keep the pump's reads apart from OnWrite's writes.
        node->writeHandle = FFirmwareBus.open(node->firmware->path(), &r);
        node->readHandle = FFirmwareBus.open(node->firmware->path(), &r);
        if (!node->writeHandle || !node->readHandle)
            throw std::runtime_error("firmware behind " + p.node + " not reachable");
        Node* n = node.get();
        // The thread keeps the raw Node pointer; moving the unique_ptr into FNodes below leaves
        // the Node at the same address.
        node->pump = std::thread([n] { n->Pump(); });
    }
    node->handler = umockdev_ioctl_base_new();
    g_signal_connect(node->handler, "handle-ioctl", G_CALLBACK(OnIoctl), node.get());
    g_signal_connect(node->handler, "handle-write", G_CALLBACK(OnWrite), node.get());
    g_signal_connect(node->handler, "handle-read", G_CALLBACK(OnRead), node.get());
    GError* error = nullptr;
    // unplug() leaves a node's handler attached, so a reused name is detached first or the attach
    // below would find it taken.
    if (FAttached.count(p.node)) { // the node of a device that is gone
        umockdev_testbed_detach_ioctl(FBed, p.node.c_str(), &error);
        g_clear_error(&error);
    }
    FAttached.insert(p.node);
    if (!umockdev_testbed_attach_ioctl(FBed, p.node.c_str(), node->handler, &error)) {
        const std::string message = error ? error->message : "?";
        g_clear_error(&error);
        throw std::runtime_error("umockdev: cannot emulate " + p.node + ": " + message);
    }
    FNodes[p.id] = std::move(node);
    return p;
}

void MockKernel::unplug(const Plugged& p) {
    // The remove uevent goes out while the hidraw device still exists in the tree.
    umockdev_testbed_uevent(FBed, p.hidraw.c_str(), "remove");
    auto it = FNodes.find(p.id);
    if (it != FNodes.end()) {
        // Handles still open fail from now on, as on a real unplug; the node's emulation stays
        // until a new device takes its name.
        Node& n = *it->second;
        // The pump stops before gone is set, so no report completes a read after pending reads
        // have failed with ENODEV.
        n.stop = true;
        if (n.pump.joinable())
            n.pump.join();
        {
            std::lock_guard<std::mutex> lock(n.readLock);
            n.gone = true;
            if (n.pendingRead) {
                umockdev_ioctl_client_complete(n.pendingRead, -1, ENODEV);
                g_object_unref(n.pendingRead);
                n.pendingRead = nullptr;
            }
        }
        if (n.firmware)
            n.firmware->unplug();
    }
    umockdev_testbed_remove_device(FBed, p.usbDevice.c_str());
    // The test bed leaves the bus and class links behind, dangling; the kernel does not.
    gchar* sys = umockdev_testbed_get_sys_dir(FBed);
    const std::string port = p.devpath.substr(p.devpath.rfind('/') + 1);
    for (const std::string& link :
         {"/bus/usb/devices/" + port, "/bus/usb/devices/" + port + ":1.0",
          "/bus/hid/devices/" + p.hidName, "/class/hidraw/hidraw" + std::to_string(p.minor),
          "/dev/char/" + std::to_string(HIDRAW_MAJOR) + ":" + std::to_string(p.minor)}) {
        const std::string path = sys + link;
        struct stat st {};
        // Removes only links whose target no longer resolves: lstat sees the link itself, stat
        // fails through it.
        if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
            ::stat(path.c_str(), &st) != 0)
            ::unlink(path.c_str());
    }
    g_free(sys);
    // ... and the node with its book-keeping, which a new node of that name would trip over.
    const std::string dev = rootDir() + "/dev/";
    const std::string raw = "hidraw" + std::to_string(p.minor);
    ::unlink((dev + raw).c_str());
    ::unlink((dev + ".node/" + raw).c_str());
    // Frees the minor so the next plug can take this node name.
    FMinors.erase(p.minor);
}

void MockKernel::uevent(const Plugged& p, const char* action) {
    // Sends the action for the hidraw device only; sysfs and the node's emulation stay as they
    // are.
    umockdev_testbed_uevent(FBed, p.hidraw.c_str(), action);
}

void MockKernel::setNodeMode(const Plugged& p, unsigned mode) {
    // The program's /dev/hidrawN is this file of the test bed.
    const std::string path = rootDir() + p.node;
    // Throws with errno's text when chmod fails.
    if (::chmod(path.c_str(), mode) != 0)
        throw std::runtime_error("chmod " + path + ": " + std::strerror(errno));
}

// Null for an unknown plug or a keyboard.
emuhub::EmulatedHub* MockKernel::firmware(const Plugged& p) {
    auto it = FNodes.find(p.id);
    return it == FNodes.end() ? nullptr : it->second->firmware;
}

// 0 for an unknown plug; the count outlives unplug(), which leaves the Node in FNodes.
int MockKernel::opens(const Plugged& p) {
    auto it = FNodes.find(p.id);
    return it == FNodes.end() ? 0 : it->second->opens.load();
}

namespace {

// Touches only data[0], the first 32 capabilities, where both DAC bits lie; raising restores only
// what the permitted set allows, and header pid 0 means the calling thread.
bool SetEffective(bool dacRights) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    // Any capget or capset failure returns false, which the guard takes as nothing dropped.
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    const unsigned bits = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    if (dacRights)
        data[0].effective |= bits & data[0].permitted;
    else
        data[0].effective &= ~bits;
    return syscall(SYS_capset, &header, data) == 0;
}

} // namespace

WithoutDacOverride::WithoutDacOverride() {
    // Records whether the drop succeeded, so the destructor restores only then.
    FDropped = SetEffective(false);
}

WithoutDacOverride::~WithoutDacOverride() {
    if (FDropped)
        SetEffective(true);
}

} // namespace realbackend

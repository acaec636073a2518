#include "HidapiBackend.h"

#include "UdevMonitor.h"

#include <hidapi/hidapi.h>

#include <libudev.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace hublink {

namespace {

class HidapiHandle : public HidHandle {
public:
    explicit HidapiHandle(hid_device* d) : dev(d) {}
    ~HidapiHandle() override { hid_close(dev); }
    hid_device* dev;
};

// Fills identity, USB port and serial number from udev: the name of the node's HID parent
// ("0003:FFF0:0018.000A", numbered anew at every enumeration), the devpath of its USB device
// (the same for as long as the hub hangs on that port) and that device's serial number as the
// kernel keeps it, in UTF-8. hidapi hands the serial over as wchar_t, decoded in the process's
// locale: under "C" a serial with any non-ASCII character comes back empty, so hubs that
// differ only there would look alike.
void AddUdevNames(udev* u, HidDeviceInfo& info) {
    if (!u)
        return;
    const std::string::size_type slash = info.path.rfind('/');
    const std::string sysname =
        slash == std::string::npos ? info.path : info.path.substr(slash + 1);
    udev_device* node = udev_device_new_from_subsystem_sysname(u, "hidraw", sysname.c_str());
    if (!node)
        return;
    if (udev_device* hid = udev_device_get_parent_with_subsystem_devtype(node, "hid", nullptr))
        if (const char* name = udev_device_get_sysname(hid))
            info.identity = name;
    if (udev_device* usb =
            udev_device_get_parent_with_subsystem_devtype(node, "usb", "usb_device")) {
        if (const char* devpath = udev_device_get_devpath(usb))
            info.usbPort = devpath;
        if (const char* serial = udev_device_get_sysattr_value(usb, "serial"))
            info.serial = serial;
    }
    udev_device_unref(node); // parents belong to the child
}

// wchar_t holds UTF-32 on Linux; the program keeps text in UTF-8.
std::string Utf8(const wchar_t* w) {
    std::string out;
    for (; w && *w; ++w) {
        const auto c = static_cast<char32_t>(*w);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out += "\xEF\xBF\xBD"; // U+FFFD: not a character
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

} // namespace

HidapiBackend::HidapiBackend() {
    StartHidapi();
}

bool HidapiBackend::StartHidapi() {
    if (!FHidapiStarted)
        FHidapiStarted = hid_init() == 0;
    return FHidapiStarted;
}

HidapiBackend::~HidapiBackend() {
    FMonitor.reset();
    hid_exit();
}

std::vector<HidDeviceInfo> HidapiBackend::enumerate() {
    std::vector<HidDeviceInfo> result;
    if (!StartHidapi())
        return result;
    udev* u = udev_new();
    hid_device_info* list = hid_enumerate(0, 0);
    for (hid_device_info* i = list; i; i = i->next) {
        if (!i->path)
            continue;
        // hidapi lists one entry per top-level collection; one node is one device here.
        bool seen = false;
        for (const auto& r : result)
            seen = seen || r.path == i->path;
        if (seen)
            continue;
        HidDeviceInfo info;
        info.path = i->path;
        info.vendorId = i->vendor_id;
        info.productId = i->product_id;
        // A device without a USB parent (Bluetooth) keeps hidapi's serial.
        info.serial = Utf8(i->serial_number);
        AddUdevNames(u, info);
        result.push_back(std::move(info));
    }
    hid_free_enumeration(list);
    if (u)
        udev_unref(u);
    return result;
}

std::unique_ptr<HidHandle> HidapiBackend::open(const std::string& path, OpenResult* result) {
    hid_device* dev = hid_open_path(path.c_str());
    if (dev) {
        if (result)
            *result = OpenResult::Ok;
        return std::make_unique<HidapiHandle>(dev);
    }
    if (result) {
        // hidapi keeps no errno; ask the node itself why it cannot be opened, with the open
        // hidapi made. access() would check the real user's rights rather than the effective
        // ones, and tell a root whose rights to override file modes were dropped that all is
        // well.
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        const bool denied = fd < 0 && (errno == EACCES || errno == EPERM);
        if (fd >= 0)
            ::close(fd);
        *result = denied ? OpenResult::PermissionDenied : OpenResult::Failed;
    }
    return nullptr;
}

int HidapiBackend::write(HidHandle& handle, const std::uint8_t* data, std::size_t length) {
    return hid_write(static_cast<HidapiHandle&>(handle).dev, data, length);
}

int HidapiBackend::readTimeout(HidHandle& handle, std::uint8_t* buf, std::size_t length,
                               int timeoutMs) {
    if (length < 2)
        return -1;
    // The hub's reports are not numbered, so hidraw delivers them without the ID byte.
    const int n =
        hid_read_timeout(static_cast<HidapiHandle&>(handle).dev, buf + 1, length - 1, timeoutMs);
    if (n <= 0)
        return n;
    buf[0] = 0;
    return n + 1;
}

std::shared_ptr<HidHold> HidapiBackend::hold(const HidDeviceInfo& info) {
    return FLocks.Acquire(info);
}

void HidapiBackend::setChangeCallback(std::function<void()> notify) {
    FMonitor.reset();
    FWantNotifications = static_cast<bool>(notify);
    if (notify)
        FMonitor = std::make_unique<UdevMonitor>(std::move(notify));
}

std::string HidapiBackend::changeNotificationProblem() const {
    if (!FWantNotifications)
        return {};
    if (!FHidapiStarted)
        return "hidapi could not be initialised";
    if (!FMonitor || !FMonitor->IsActive())
        return "the udev monitor could not be set up";
    return {};
}

} // namespace hublink

#pragma once

#include "HidBackend.h"
#include "HubLock.h"

#include <memory>

// The production backend: hidapi over hidraw for the devices, a libudev monitor on the
// "hidraw" subsystem for plug, unplug and "change". libudev also names each device by what the
// kernel does not reuse (its HID parent's name) and by its USB port.
namespace hublink {

class UdevMonitor;

class HidapiBackend : public HidBackend {
public:
    HidapiBackend();
    ~HidapiBackend() override;

    std::vector<HidDeviceInfo> enumerate() override;
    std::unique_ptr<HidHandle> open(const std::string& path, OpenResult* result) override;
    int write(HidHandle& handle, const std::uint8_t* data, std::size_t length) override;
    int readTimeout(HidHandle& handle, std::uint8_t* buf, std::size_t length,
                    int timeoutMs) override;
    void setChangeCallback(std::function<void()> notify) override;
    std::string changeNotificationProblem() const override;
    // A lock file per hub in the user's runtime folder (HubLock.h).
    std::shared_ptr<HidHold> hold(const HidDeviceInfo& info) override;

private:
    bool StartHidapi(); // hid_init, tried again at each enumeration until it succeeds

    std::unique_ptr<UdevMonitor> FMonitor;
    bool FHidapiStarted = false;
    bool FWantNotifications = false;
    THubLocks FLocks;
};

} // namespace hublink

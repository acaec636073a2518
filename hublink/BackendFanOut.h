#pragma once

#include "HidBackend.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>

// One backend shared by several HID layers, each on a thread of its own (one hub link per hub).
// The backend has a single change callback: the fan-out takes it and passes every notification
// on to each tap. enumerate, open and close of the taps are serialised, because the backend
// expects them from one thread at a time (hold too); reads and writes go straight through, as each
// handle belongs to one link.
namespace hublink {

class TBackendFanOut;

// A HID layer's view of the shared backend, with a change callback of its own.
class TBackendTap final : public HidBackend {
public:
    explicit TBackendTap(TBackendFanOut& fanOut);
    ~TBackendTap() override;
    TBackendTap(const TBackendTap&) = delete;
    TBackendTap& operator=(const TBackendTap&) = delete;

    std::vector<HidDeviceInfo> enumerate() override;
    std::unique_ptr<HidHandle> open(const std::string& path, OpenResult* result) override;
    int write(HidHandle& handle, const std::uint8_t* data, std::size_t length) override;
    int readTimeout(HidHandle& handle, std::uint8_t* buf, std::size_t length,
                    int timeoutMs) override;
    void close(std::unique_ptr<HidHandle> handle) override;
    std::shared_ptr<HidHold> hold(const HidDeviceInfo& info) override;
    // Once this returns with an empty function, the old one is not running and never runs again.
    void setChangeCallback(std::function<void()> notify) override;
    std::string changeNotificationProblem() const override;

private:
    TBackendFanOut& FFanOut;
    int FId;
};

class TBackendFanOut {
public:
    // Takes the backend's change callback; call on the thread that owns the backend (its device
    // monitor lives there). The backend must outlive the fan-out, the fan-out every tap.
    explicit TBackendFanOut(HidBackend& backend);
    ~TBackendFanOut();
    TBackendFanOut(const TBackendFanOut&) = delete;
    TBackendFanOut& operator=(const TBackendFanOut&) = delete;

    HidBackend& Backend() { return FBackend; }
    std::size_t TapCount() const;

private:
    friend class TBackendTap;
    void Notify();

    HidBackend& FBackend;
    mutable std::mutex FCallsMutex; // enumerate, open, close
    // Held while callbacks run, so removing one is a barrier; recursive, as a callback may
    // cause another notification on the same thread.
    mutable std::recursive_mutex FCallbackMutex;
    std::map<int, std::function<void()>> FCallbacks;
    int FNextId = 1;
};

} // namespace hublink

/*
 * Splits one backend between several taps. The fan-out owns the backend's single change callback
 * and calls each tap's registered callback in id order. The taps' enumerate, open, close and hold
 * pass through one shared mutex, while write and readTimeout go straight to the backend. Each tap
 * takes a unique id under the callback mutex when it is built and removes its callback when
 * destroyed.
 */
#include "BackendFanOut.h"

namespace hublink {

TBackendTap::TBackendTap(TBackendFanOut& fanOut) : FFanOut(fanOut) {
    std::lock_guard<std::recursive_mutex> lock(FFanOut.FCallbackMutex);
    FId = FFanOut.FNextId++;
}

TBackendTap::~TBackendTap() {
    setChangeCallback(nullptr);
}

std::vector<HidDeviceInfo> TBackendTap::enumerate() {
    std::lock_guard<std::mutex> lock(FFanOut.FCallsMutex);
    return FFanOut.FBackend.enumerate();
}

std::unique_ptr<HidHandle> TBackendTap::open(const std::string& path, OpenResult* result) {
    std::lock_guard<std::mutex> lock(FFanOut.FCallsMutex);
    return FFanOut.FBackend.open(path, result);
}

int TBackendTap::write(HidHandle& handle, const std::uint8_t* data, std::size_t length) {
    return FFanOut.FBackend.write(handle, data, length);
}

int TBackendTap::readTimeout(HidHandle& handle, std::uint8_t* buf, std::size_t length,
                             int timeoutMs) {
    return FFanOut.FBackend.readTimeout(handle, buf, length, timeoutMs);
}

void TBackendTap::close(std::unique_ptr<HidHandle> handle) {
    std::lock_guard<std::mutex> lock(FFanOut.FCallsMutex);
    FFanOut.FBackend.close(std::move(handle));
}

std::shared_ptr<HidHold> TBackendTap::hold(const HidDeviceInfo& info) {
    std::lock_guard<std::mutex> lock(FFanOut.FCallsMutex);
    return FFanOut.FBackend.hold(info);
}

// Registering and erasing both take the recursive callback mutex, which Notify holds while it
// calls; so an erase from another thread waits for a running notification.
void TBackendTap::setChangeCallback(std::function<void()> notify) {
    std::lock_guard<std::recursive_mutex> lock(FFanOut.FCallbackMutex);
    if (notify)
        FFanOut.FCallbacks[FId] = std::move(notify);
    else
        FFanOut.FCallbacks.erase(FId);
}

std::string TBackendTap::changeNotificationProblem() const {
    return FFanOut.FBackend.changeNotificationProblem();
}

TBackendFanOut::TBackendFanOut(HidBackend& backend) : FBackend(backend) {
    FBackend.setChangeCallback([this] { Notify(); });
}

TBackendFanOut::~TBackendFanOut() {
    FBackend.setChangeCallback(nullptr);
}

std::size_t TBackendFanOut::TapCount() const {
    std::lock_guard<std::recursive_mutex> lock(FCallbackMutex);
    return FCallbacks.size();
}

void TBackendFanOut::Notify() {
    std::lock_guard<std::recursive_mutex> lock(FCallbackMutex);
    // A copy: a callback may remove its own tap's entry on this thread.
    const auto callbacks = FCallbacks;
    // An id erased by an earlier callback in this round is skipped, so a tap is never called after
    // its removal.
    for (const auto& [id, notify] : callbacks)
        if (FCallbacks.count(id))
            notify();
}

} // namespace hublink

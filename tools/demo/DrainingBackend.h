#pragma once

#include "HidBackend.h"

#include <mutex>
#include <set>

namespace demo {

// Passes every call to the emulated bus, and before each write empties the queue of the
// handle written to.
//
// The HID layer opens a hub twice and reads only one of the two handles; like hidraw, the bus
// queues every input report on every open handle, so the queue of the write handle fills
// after 64 replies and each later reply is dropped there. Harmless to the updater, but in the
// demo's trace every such drop is a line that says nothing about the hub. Writes come from
// the hub's writer thread and the write handle is never the reader's, so reading it here takes
// nothing from the reader; a handle the reader thread has read is left alone all the same.
class DrainingBackend final : public hublink::HidBackend {
public:
    explicit DrainingBackend(hublink::HidBackend& inner) : inner_(inner) {}

    std::vector<hublink::HidDeviceInfo> enumerate() override { return inner_.enumerate(); }
    std::unique_ptr<hublink::HidHandle> open(const std::string& path,
                                             hublink::OpenResult* result) override;
    int write(hublink::HidHandle& handle, const std::uint8_t* data, std::size_t length) override;
    int readTimeout(hublink::HidHandle& handle, std::uint8_t* buf, std::size_t length,
                    int timeoutMs) override;
    void close(std::unique_ptr<hublink::HidHandle> handle) override;
    void setChangeCallback(std::function<void()> notify) override {
        inner_.setChangeCallback(std::move(notify));
    }
    std::shared_ptr<hublink::HidHold> hold(const hublink::HidDeviceInfo& info) override {
        return inner_.hold(info);
    }

private:
    hublink::HidBackend& inner_;
    std::mutex m_;
    std::set<const hublink::HidHandle*> read_; // handles a reader has read
};

} // namespace demo

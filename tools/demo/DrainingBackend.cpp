/*
 * Forwards every call to the inner backend, but records in a mutex-guarded set each handle that
 * readTimeout has been called on; write first empties the queued input of any handle not in that
 * set, and close removes the handle from the set before closing it.
 */
#include "DrainingBackend.h"

namespace demo {

using namespace hublink;

std::unique_ptr<HidHandle> DrainingBackend::open(const std::string& path, OpenResult* result) {
    return inner_.open(path, result);
}

int DrainingBackend::write(HidHandle& handle, const std::uint8_t* data, std::size_t length) {
    bool isReaders = false;
    {
        std::lock_guard<std::mutex> lk(m_);
        isReaders = read_.count(&handle) != 0;
    }
    if (!isReaders) {
        std::uint8_t stray[65];
        // Zero timeout returns at once, so this stops as soon as a read yields nothing or fails.
        while (inner_.readTimeout(handle, stray, sizeof stray, 0) > 0) {
        }
    }
    return inner_.write(handle, data, length);
}

int DrainingBackend::readTimeout(HidHandle& handle, std::uint8_t* buf, std::size_t length,
                                 int timeoutMs) {
    {
        std::lock_guard<std::mutex> lk(m_);
        read_.insert(&handle);
    }
    return inner_.readTimeout(handle, buf, length, timeoutMs);
}

void DrainingBackend::close(std::unique_ptr<HidHandle> handle) {
    {
        std::lock_guard<std::mutex> lk(m_);
        // Erased first, so a later handle at the same address starts out unmarked.
        read_.erase(handle.get());
    }
    inner_.close(std::move(handle));
}

} // namespace demo

#pragma once

#include "Frame.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

// What the firmware update needs of the hub link, and what it tells the window. Both are
// narrow on purpose: the update runs the same against the window's link and against a
// scripted hub in the tests, and it never touches a widget.
namespace hidiap {

// A hub as the kernel places it: the USB port it is plugged into, which stays while the hub
// re-enumerates into its boot loader and back, and its serial number where it has one.
struct HubIdentity {
    std::string port;
    std::string serial;
    bool Known() const { return !port.empty() || !serial.empty(); }
    friend bool operator==(const HubIdentity&, const HubIdentity&) = default;
};

// Whether two identities name the same hub. Two hubs with serial numbers are the same when the
// numbers are equal, on whatever port (a hub moved on the bench stays itself); a hub with a
// serial number and one without are never the same; two without are the same when both ports
// are known and equal, which is all the kernel can tell of them. With neither port nor serial,
// nothing is known and no hub matches.
bool SameHub(const HubIdentity& a, const HubIdentity& b);

// One exchange's outcome: the reply's status byte (0..255) and the reply frame, or status -1
// with an all-zero frame when no reply came.
struct ExchangeReply {
    int status = -1;
    std::array<std::uint8_t, hublink::FRAME_SIZE> frame{};
};

class UpdateLink {
public:
    virtual ~UpdateLink() = default;

    virtual bool HubSelected() const = 0;
    // No hub is selected because another program holds the one the link would take.
    virtual bool HubHeldElsewhere() const { return false; }
    // The selected hub's identity; empty when none is selected.
    virtual HubIdentity SelectedHub() const = 0;
    // One request/reply exchange with the selected hub, with the link's retries. An exchange
    // started while another one waits for its reply is refused with status -1.
    virtual ExchangeReply Exchange(std::uint8_t command, const hublink::TFrameRequest& request) = 0;
    // Rescans the devices; whether a hub is selected afterwards.
    virtual bool Rescan() = 0;
    // Spends ms in the event loop (the window stays alive, input reports are handed over).
    virtual void ServeEvents(int ms) = 0;
    // Handles the events already queued, once.
    virtual void PumpPending() = 0;
    // A run is going from Begin to End: only its own frames may reach the hub, and the link
    // keeps to the hub the run started on.
    virtual void BeginRun(const HubIdentity& hub) = 0;
    virtual void EndRun() = 0;

    // The local clock and a plain sleep, which process no events.
    virtual std::int64_t ClockMs() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    virtual void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

} // namespace hidiap

#pragma once

#include "HidBackend.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

// One program drives a hub at a time. Whoever opens a hub first takes an advisory lock on a
// file named after what identifies the hub, and keeps it while any handle of it is open. The
// lock is an flock() on an open file description: the kernel ends it with the process,
// whatever way the process ends, so a crash never leaves a hub held.
//
// The lock file is keyed by the hub's USB port rather than by its node: the node is made anew
// at every enumeration (the boot loader's, the application's after the restart) and its name
// is handed to the next device, so a lock on the node would lapse in the middle of an update
// and let another program take the hub in its boot loader. By port, an update keeps the hub
// through its restarts.
namespace hublink {

// What names a hub's lock: its USB port, else its serial number, else the HID device's name.
std::string HubLockKey(const HidDeviceInfo& info);

// The folder for the per-user sockets and lock files: $XDG_RUNTIME_DIR/hidiap, or
// /tmp/hidiap-UID where the session has no runtime folder. Made 0700 when missing; a folder
// that is not a real folder of this user's (a symbolic link, another owner) is refused and an
// empty string comes back.
std::string RuntimeDirectory();

// The locks one opener holds, by key. Asking again for a key this opener holds hands out the
// same lock (a device opened twice, a hub that re-enumerates during an update); the lock ends
// when the last holder lets go. Thread-safe.
class THubLocks {
public:
    explicit THubLocks(std::string directory = {}) : FDirectory(std::move(directory)) {}

    // Where the lock files live; an empty folder: RuntimeDirectory().
    void SetDirectory(std::string directory);
    std::string Directory() const;

    // The lock for the hub, or nullptr when another opener holds it. When no lock file can be
    // made (no usable folder) the hub is not locked, and a lock that excludes nobody comes
    // back: the program must not lose its hub to a file system problem.
    std::shared_ptr<HidHold> Acquire(const HidDeviceInfo& info);

private:
    mutable std::mutex FMutex;
    std::string FDirectory;
    std::map<std::string, std::weak_ptr<HidHold>> FHeld;
};

} // namespace hublink

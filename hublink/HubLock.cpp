/*
 * Implements the per-hub lock. A key taken from the hub's info names a lock file in a private
 * per-user folder. THubLocks::Acquire takes a non-blocking exclusive flock on that file and shares
 * one hold among every caller asking for the same key, through weak pointers. When no folder or
 * file is usable, a hold that locks nothing comes back; only a lock taken by another open file
 * description yields nullptr.
 */
#include "HubLock.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hublink {

namespace {

class TFileHold final : public HidHold {
public:
    explicit TFileHold(int fd) : FFd(fd) {}
    // Closing the last descriptor of the open file description ends the lock. The file stays:
    // removing it could let two programs lock two different files of the same name.
    ~TFileHold() override {
        if (FFd >= 0)
            ::close(FFd);
    }

private:
    int FFd;
};

// A folder of this user's alone, made when missing.
bool PrivateFolder(const std::string& path) {
    // EEXIST is accepted because the folder may remain from an earlier run, so the checks below
    // decide whether it is usable.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    // lstat does not follow links, so a symbolic link fails the S_ISDIR test and is refused.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    // An existing folder open to group or others is narrowed to 0700 rather than refused.
    if ((st.st_mode & 0077) != 0 && ::chmod(path.c_str(), 0700) != 0)
        return false;
    return true;
}

// A file name from the key: readable where the key allows it, a hash where it is long.
std::string FileName(const std::string& key) {
    std::string name;
    for (const char c : key) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.';
        name += plain ? c : '_';
    }
    // Example: the key "port 1-2.3" becomes "hub-port_1-2.3.lock"; over 120 characters, empty, or
    // with a leading dot, the name is the key's 40-digit SHA-1 hex.
    if (name.size() > 120 || name.empty() || name.front() == '.')
        name = QCryptographicHash::hash(QByteArray::fromStdString(key), QCryptographicHash::Sha1)
                   .toHex()
                   .toStdString();
    return "hub-" + name + ".lock";
}

} // namespace

std::string HubLockKey(const HidDeviceInfo& info) {
    if (!info.usbPort.empty())
        return "port " + info.usbPort;
    if (!info.serial.empty())
        return "serial " + info.serial;
    return "device " + info.key();
}

std::string RuntimeDirectory() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string base;
    if (runtime && runtime[0] == '/') {
        struct stat st {};
        if (::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid())
            base = runtime;
    }
    const std::string path =
        base.empty() ? "/tmp/hidiap-" + std::to_string(::geteuid()) : base + "/hidiap";
    return PrivateFolder(path) ? path : std::string();
}

void THubLocks::SetDirectory(std::string directory) {
    std::lock_guard<std::mutex> lock(FMutex);
    FDirectory = std::move(directory);
}

std::string THubLocks::Directory() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FDirectory;
}

std::shared_ptr<HidHold> THubLocks::Acquire(const HidDeviceInfo& info) {
    const std::string key = HubLockKey(info);
    std::lock_guard<std::mutex> lock(FMutex);
    // operator[] adds an empty entry for a new key, and lock() on it, or on an expired entry,
    // gives null.
    if (auto held = FHeld[key].lock())
        return held;
    const std::string dir = FDirectory.empty() ? RuntimeDirectory() : FDirectory;
    std::shared_ptr<HidHold> hold;
    const int fd = dir.empty() ? -1
                               : ::open((dir + "/" + FileName(key)).c_str(),
                                        O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        hold = std::make_shared<HidHold>();
    } else if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        hold = std::make_shared<TFileHold>(fd);
    } else {
        // errno is read before close, which may overwrite it.
        const bool taken = errno == EWOULDBLOCK;
        ::close(fd);
        // Only EWOULDBLOCK means another opener holds the lock; any other flock error gives an
        // unlocked hold.
        if (taken)
            return nullptr;
        hold = std::make_shared<HidHold>();
    }
    FHeld[key] = hold;
    return hold;
}

} // namespace hublink

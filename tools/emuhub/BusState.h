#pragma once

#include "EmulatedHub.h"

#include <QJsonObject>
#include <QString>

#include <map>
#include <mutex>

// A state file for the emulated bus, so that its hubs outlive the process that drives them (a
// tool killed in the middle of an update finds the hub where it was at the next start). Used
// only by demo and test builds.
//
// The file: {"kernel_numbering": true, "hubs": [{"name", "port" ("usb1/1-2"), "serial"
// (null: none), "plugged", "mode" ("application" | "bootloader"), "version", "new_version"
// (eight hex digits), "live", "stored", "factory" (eight values each), "reenumeration_ms"
// ([leave, absent]), "faults": {"status_at_record": k, "unplug_after_records": k,
// "block_writes_at_record": k, "open_denied": true, "never_come_back": true, "silent": true}}]}.
// Every field but "name" may be left out. The hubs' lock files live in the folder FILE.locks
// beside it, shared by every process that drives the bus.
namespace emuhub {

class BusStateFile {
public:
    explicit BusStateFile(QString path) : FPath(std::move(path)) {}

    // Adds the file's hubs to the bus and plugs those that are plugged. False (with *error)
    // when the file cannot be read.
    bool Load(EmulatedBus& bus, QString* error);
    // Writes the bus's hubs as they are now, or as they will be once a re-enumeration under
    // way has ended (a hub told to restart is already its new self). Replaces the file whole.
    bool Save(EmulatedBus& bus);

private:
    QString FPath;
    std::mutex FMutex;
    std::map<std::string, QJsonObject> FFaults; // as loaded, written back unchanged
    bool FKernelNumbering = true;
    QByteArray FLast;
};

// The bus as a backend that saves the state file after every write and every change of the
// devices.
class RecordingBackend final : public hublink::HidBackend {
public:
    RecordingBackend(EmulatedBus& bus, BusStateFile& file) : FBus(bus), FFile(file) {}
    ~RecordingBackend() override { FBus.setChangeCallback(nullptr); }

    std::vector<hublink::HidDeviceInfo> enumerate() override { return FBus.enumerate(); }
    std::unique_ptr<hublink::HidHandle> open(const std::string& path,
                                             hublink::OpenResult* result) override {
        return FBus.open(path, result);
    }
    int write(hublink::HidHandle& handle, const std::uint8_t* data, std::size_t length) override {
        const int n = FBus.write(handle, data, length);
        FFile.Save(FBus);
        return n;
    }
    int readTimeout(hublink::HidHandle& handle, std::uint8_t* buf, std::size_t length,
                    int timeoutMs) override {
        return FBus.readTimeout(handle, buf, length, timeoutMs);
    }
    void close(std::unique_ptr<hublink::HidHandle> handle) override {
        FBus.close(std::move(handle));
    }
    std::shared_ptr<hublink::HidHold> hold(const hublink::HidDeviceInfo& info) override {
        return FBus.hold(info);
    }
    void setChangeCallback(std::function<void()> notify) override {
        if (!notify) {
            FBus.setChangeCallback(nullptr);
            return;
        }
        FBus.setChangeCallback([this, notify = std::move(notify)] {
            FFile.Save(FBus);
            notify();
        });
    }
    std::string changeNotificationProblem() const override {
        return FBus.changeNotificationProblem();
    }

private:
    EmulatedBus& FBus;
    BusStateFile& FFile;
};

} // namespace emuhub

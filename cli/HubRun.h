#pragma once

#include "Output.h"

#include "HidBackend.h"
#include "Journal.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <map>
#include <mutex>
#include <vector>

class QThread;

namespace hublink {
class TBackendFanOut;
}
namespace hidiap {
class TSessionLink;
}

// One hub's work on a thread of its own, over a hub link of its own pinned to the hub's USB
// port: the session's reply wait and the run's state waits serve that thread's events only, so
// a hub that is silent, gone or slow costs its own thread time and nobody else's.
namespace hidiapcli {

struct HubEntry {
    hublink::HidDeviceInfo info;
    HubName name;
};

// "usb1/1-2" or "/devices/pci0000:00/.../usb1/1-2" -> "1-2".
QString ShortPort(const std::string& usbPort);
HubEntry EntryOf(const hublink::HidDeviceInfo& info);

// The image an update sends, checked whole before any hub is touched.
struct ImageData {
    QStringList lines;
    QString sha256;
    int records = 0;
    std::vector<int> recordsBefore; // data records among the lines before line i
};

// What the hubs' runs are doing, for a stop request that must leave at once.
class RunTracker {
public:
    void SetPhase(const QString& port, const QString& phase);
    void Finish(const QString& port, const QString& outcome);
    // Ports whose hub has been sent into its boot loader and not seen back in its application.
    QStringList PortsInBootLoader() const;

private:
    mutable std::mutex FMutex;
    std::map<QString, QString> FPhase; // "" once it answered from its application again
};

class HubThread : public QObject {
    Q_OBJECT
public:
    using Job = std::function<void(hidiap::TSessionLink& link)>;
    // Starts at once.
    HubThread(hublink::TBackendFanOut& fanOut, const HubEntry& hub, Job job,
              QObject* parent = nullptr);
    ~HubThread() override; // waits for the job to end
    const HubEntry& Hub() const { return FHub; }
    bool Finished() const { return FFinished; }

signals:
    void Done(HubThread* self);

private:
    HubEntry FHub;
    QThread* FThread = nullptr;
    bool FFinished = false;
};

struct UpdateContext {
    const ImageData& image;
    hidiap::TJournal& journal;
    Output& out;
    RunTracker& tracker;
};

// One whole update of the hub the link serves, with its journal records and its events.
// Returns the outcome's name ("done", "timeout", ...).
QString UpdateHub(hidiap::TSessionLink& link, const HubEntry& hub, UpdateContext& context);

} // namespace hidiapcli

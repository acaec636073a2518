/*
 * Runs one hub's update on a thread of its own and turns the run's callbacks into journal records,
 * JSON events and printed lines. HubThread starts a thread that builds a tap, a session pinned to
 * the hub's port and a link, waits for the hub to open, runs the job, then stops the session.
 * UpdateHub, the job for an update, reads the old version and decides whether to carry the LED
 * values of an unfinished run. It then executes UpdateRun with a CliRunReport and writes the
 * journal's end record and the result event. RunTracker keeps each port's phase under a mutex, so
 * another thread can list the hubs left in the boot loader.
 */
#include "HubRun.h"

#include "BackendFanOut.h"
#include "FirmwareImage.h"
#include "HubSession.h"
#include "RunState.h"
#include "SessionLink.h"
#include "UpdateRun.h"
#include "UpdateTexts.h"
#include "VersionCheck.h"
#include "VersionText.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QThread>

#include <chrono>
#include <cstring>

using namespace hidiap;
using namespace hublink;

namespace hidiapcli {

namespace {

// Progress events closer together than this are dropped, except the one that reaches the image's
// total record count.
constexpr auto PROGRESS_INTERVAL = std::chrono::milliseconds(100); // about ten a second
// How long a hub's link waits for its node to open before the job runs without it.
constexpr int HUB_OPEN_WAIT_MS = 3000;
// 3000 ms of waiting in 50 ms polls gives at most 60 rounds of event serving before the job runs
// with no hub selected.
constexpr int HUB_OPEN_POLL_MS = 50;

// NoHub, Failed and NotStarted share the name "failed"; UpdateHub tells them apart by the enum
// when it builds the detail text.
const char* OutcomeName(UpdateOutcome outcome) {
    switch (outcome) {
    case UpdateOutcome::Done:
        return "done";
    case UpdateOutcome::Timeout:
        return "timeout";
    case UpdateOutcome::StateError:
        return "state-error";
    case UpdateOutcome::ImageError:
        return "image-error";
    case UpdateOutcome::NoHub:
    case UpdateOutcome::Failed:
    case UpdateOutcome::NotStarted:
        return "failed";
    }
    return "failed";
}

// The run's view for a terminal or a script: the log lines, the phases and the progress as
// events, and the journal's begin record at the last moment before the hub is touched.
class CliRunReport final : public UpdateReport {
public:
    CliRunReport(const HubEntry& hub, UpdateContext& context) : FHub(hub), C(context) {
        FPositions.fill(50); // where the window's sliders stand at start
    }

    void ClearLog() override { FLog.clear(); }
    // Phase events come from exact strcmp matches against the updatetexts strings, so those
    // strings and these checks must stay in step.
    void Log(const char* text) override {
        FLog << QString::fromUtf8(text);
        if (std::strcmp(text, updatetexts::ENTER_UPDATE) == 0)
            Phase("entering");
        else if (std::strcmp(text, updatetexts::UPDATING) == 0)
            Phase("image");
        else if (std::strcmp(text, updatetexts::RESTARTING) == 0)
            Phase("restarting");
    }
    // On an empty log the text starts a line of its own instead of calling last() on an empty
    // list; RESTART_OK appended this way marks the calibration phase.
    void AppendToLastLine(const char* text) override {
        if (FLog.isEmpty())
            FLog << QString();
        FLog.last() += QString::fromUtf8(text);
        if (std::strcmp(text, updatetexts::RESTART_OK) == 0)
            Phase("calibration");
    }
    void Status(const char*) override {}
    void RunBegins() override {}
    void RunEnds() override {}
    void ResetProgress() override {}
    void ProgressRange(int) override {}
    void Progress(int line) override {
        const auto& before = C.image.recordsBefore;
        const int record = before[static_cast<std::size_t>(
            std::clamp<int>(line, 0, static_cast<int>(before.size()) - 1))];
        const auto now = std::chrono::steady_clock::now();
        const bool last = record == C.image.records;
        // A repeat of the last sent record is skipped. Any other record is held back inside
        // PROGRESS_INTERVAL unless it is the total, so the bar ends full.
        if (record == FRecord || (!last && now - FProgressAt < PROGRESS_INTERVAL))
            return;
        FRecord = record;
        FProgressAt = now;
        C.out.Event(JsonEvent("progress")
                        .Hub(FHub.name)
                        .Set("record", record)
                        .Set("records", C.image.records));
        C.out.RunProgress(FHub.name, record, C.image.records);
    }
    void ShowHubLost() override {}
    int LedPosition(int channel) const override {
        // Channels count from 1: channel 1 reads FPositions[0].
        return FPositions[static_cast<std::size_t>(channel - 1)];
    }
    void ShowLedPosition(int channel, int value) override {
        FPositions[static_cast<std::size_t>(channel - 1)] = value;
    }

    // On a failed journal write this returns false and keeps the reason in JournalError, which
    // UpdateHub prints for a NotStarted outcome. RunId then stays empty, so no end record follows.
    bool BeforeEnterUpdate(const LedValues* leds) override {
        // A null pointer keeps any values held before, so the begin record may carry none.
        if (leds)
            FLeds = *leds;
        JournalBegin b;
        b.run = TJournal::NewRunId();
        b.time = TJournal::Now();
        b.port = FHub.name.port;
        b.serial = FHub.name.serial;
        b.node = FHub.name.node;
        b.versionBefore = VersionBefore;
        b.imageSha256 = C.image.sha256;
        b.imageRecords = C.image.records;
        b.leds = FLeds;
        QString error;
        if (!C.journal.AppendBegin(b, &error)) {
            JournalError = error;
            return false;
        }
        RunId = b.run;
        return true;
    }

    const QStringList& LogLines() const { return FLog; }
    const std::optional<LedValues>& Leds() const { return FLeds; }

    QString VersionBefore;
    QString RunId;        // set once the begin record is durable
    QString JournalError; // why it could not be written

private:
    // Each phase goes three ways: to the tracker for stop requests, to a JSON event, and to the
    // human output.
    void Phase(const char* phase) {
        const QString p = QString::fromLatin1(phase);
        C.tracker.SetPhase(FHub.name.port, p);
        C.out.Event(JsonEvent("phase").Hub(FHub.name).Set("phase", p));
        C.out.RunPhase(FHub.name, p);
    }

    const HubEntry& FHub;
    UpdateContext& C;
    QStringList FLog;
    std::array<int, LED_CHANNELS> FPositions{};
    // Starts at -1 so that record 0 is not taken for a repeat.
    int FRecord = -1;
    std::chrono::steady_clock::time_point FProgressAt{};
    std::optional<LedValues> FLeds;
};

// Empty when the hub did not answer; TextOrNull later turns that into JSON null.
QString AnsweredVersion(const VersionCheckResult& v) {
    return v.answered ? FormatVersion(v.text) : QString();
}

} // namespace

QString ShortPort(const std::string& usbPort) {
    const QString p = QString::fromStdString(usbPort);
    // With no slash, lastIndexOf gives -1 and mid(0) keeps the whole string.
    return p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
}

HubEntry EntryOf(const HidDeviceInfo& info) {
    return {info,
            {ShortPort(info.usbPort), QString::fromStdString(info.serial),
             QString::fromStdString(info.path)}};
}

void RunTracker::SetPhase(const QString& port, const QString& phase) {
    std::lock_guard<std::mutex> lock(FMutex);
    // Calibration means the hub answers from its application again, so it clears the port's phase
    // just as a finished run does.
    FPhase[port] = phase == QStringLiteral("calibration") ? QString() : phase;
}

void RunTracker::Finish(const QString& port, const QString& outcome) {
    std::lock_guard<std::mutex> lock(FMutex);
    // A run that broke off in the image leaves its hub in the boot loader.
    if (outcome != QStringLiteral("timeout"))
        FPhase[port].clear();
}

// Lists only ports with a non-empty phase; a port that never got a phase is absent.
QStringList RunTracker::PortsInBootLoader() const {
    std::lock_guard<std::mutex> lock(FMutex);
    QStringList ports;
    for (const auto& [port, phase] : FPhase)
        if (!phase.isEmpty())
            ports << port;
    return ports;
}

HubThread::HubThread(TBackendFanOut& fanOut, const HubEntry& hub, Job job, QObject* parent)
    : QObject(parent), FHub(hub) {
    // The hub is copied and the job moved into the lambda, but fanOut is held by reference, so the
    // fan-out must outlive the thread.
    FThread = QThread::create([&fanOut, hub, job = std::move(job)] {
        TBackendTap tap(fanOut);
        THubSession session(tap);
        session.SetOwnHub(hub.info.usbPort, hub.info.key());
        session.Start();
        {
            // The link sits in its own block so that it is destroyed before session.Stop().
            TSessionLink link(session);
            // The HID layer's start-up scan takes the hub again as a new object: let it run
            // before the first exchange, or that exchange's reply goes to the released reader.
            link.PumpPending();
            // A node that has just appeared may not open at once; the HID layer tries again
            // on its own timer, served here.
            for (int waited = 0; !link.HubSelected() && waited < HUB_OPEN_WAIT_MS;
                 waited += HUB_OPEN_POLL_MS)
                link.ServeEvents(HUB_OPEN_POLL_MS);
            // The job runs even when the hub never opened; UpdateHub then finds HubSelected false
            // and reads no version.
            job(link);
        }
        session.Stop();
    });
    // The receiver context is this object on the creating thread, so FFinished and Done are set
    // there, not on the worker.
    connect(FThread, &QThread::finished, this, [this] {
        FFinished = true;
        emit Done(this);
    });
    FThread->start();
}

HubThread::~HubThread() {
    // Blocks until the job has returned, which for a silent hub includes the whole open wait.
    FThread->wait();
    delete FThread;
}

QString UpdateHub(TSessionLink& link, const HubEntry& hub, UpdateContext& c) {
    CliRunReport report(hub, c);
    LedCarry carry;
    UpdateRun run(link, report, c.image.lines, carry);
    const HubIdentity identity = link.SelectedHub();

    std::optional<JournalRun> pending;
    if (link.HubSelected()) {
        // The old version is read before the run so that the begin record can carry it.
        const VersionCheckResult before = CheckVersion(link, false);
        report.VersionBefore = AnsweredVersion(before);
        // A hub whose old firmware still answers has its own values live: read them afresh.
        // Any other hub (in its boot loader, silent, or already on the new firmware after a
        // run that was cut short) gets what the unfinished run left in the journal.
        const bool ownValuesLive = before.answered && before.updateAvailable;
        QStringList warnings;
        // Warnings from reading the journal are printed but do not stop the update.
        pending = c.journal.PendingCalibration(hub.name.port, hub.name.serial, &warnings);
        for (const QString& w : warnings)
            c.out.Warning(w);
        // Carried values go only to a hub whose own values are not live. Otherwise pending is
        // cleared, so the closing warning about handed-back values is not printed.
        if (pending && !ownValuesLive)
            carry.Hold(identity, *pending->begin.leds);
        else
            pending.reset();
    }

    const UpdateOutcome outcome = run.Execute();
    QString name = QString::fromLatin1(OutcomeName(outcome));
    // The tracker clears the port unless the outcome is timeout.
    c.tracker.Finish(hub.name.port, name);

    QString versionAfter;
    // Only a done run with the hub still selected gets a second version read; every other case
    // leaves version_after empty.
    if (outcome == UpdateOutcome::Done && link.HubSelected())
        versionAfter = AnsweredVersion(CheckVersion(link, false));
    // LED values count as stored when the run had values and ended done, and either the identity
    // is unknown or the carry no longer holds values for it.
    const bool ledsStored = report.Leds() && outcome == UpdateOutcome::Done &&
                            (!identity.Known() || carry.For(identity) == nullptr);

    // An end record is written only after a durable begin record. Failing to write it is a warning
    // and does not change the outcome.
    if (!report.RunId.isEmpty()) {
        JournalEnd e;
        e.run = report.RunId;
        e.time = TJournal::Now();
        e.outcome = name;
        e.versionAfter = versionAfter;
        e.ledsStored = ledsStored;
        QString error;
        if (!c.journal.AppendEnd(e, &error))
            c.out.Warning(QCoreApplication::translate("hidiap-cli", "cannot write the journal: %1")
                              .arg(error));
    }

    QString detail;
    if (outcome == UpdateOutcome::NoHub)
        detail = QCoreApplication::translate("hidiap-cli", "the hub is gone");
    else if (outcome == UpdateOutcome::NotStarted)
        detail =
            QCoreApplication::translate("hidiap-cli", "journal not written, hub left untouched: %1")
                .arg(report.JournalError);
    // Failures without a set detail show the last log line; with an empty log the detail stays
    // empty.
    if (detail.isEmpty() && outcome != UpdateOutcome::Done && !report.LogLines().isEmpty())
        detail = report.LogLines().last();
    if (outcome != UpdateOutcome::Done)
        c.out.Error(QCoreApplication::translate("hidiap-cli", "%1: the update failed (%2): %3")
                        .arg(hub.name.port, name, detail));
    // pending survives only when held values were handed to the run, so this warning follows any
    // outcome.
    if (pending)
        c.out.Warning(
            QCoreApplication::translate(
                "hidiap-cli", "%1: gave the hub back the LED values of the unfinished run of %2")
                .arg(hub.name.port, pending->begin.time));

    // The result event carries the whole log, and null for a version that was not read.
    c.out.Event(JsonEvent("result")
                    .Hub(hub.name)
                    .Set("outcome", name)
                    .Set("version_before", TextOrNull(report.VersionBefore))
                    .Set("version_after", TextOrNull(versionAfter))
                    .Set("leds", LedsJson(report.Leds()))
                    .Set("log", QJsonArray::fromStringList(report.LogLines())));
    c.out.RunResult(
        hub.name, name,
        versionAfter.isEmpty()
            ? QString()
            : QCoreApplication::translate("hidiap-cli", "version %1").arg(versionAfter));
    return name;
}

} // namespace hidiapcli

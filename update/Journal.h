#pragma once

#include "UpdateRun.h"

#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>
#include <vector>

// The journal of update runs: JSON Lines, one "begin" record made durable before a hub enters
// its boot loader and one "end" record after the run. It outlives the process, so a run that
// was killed leaves its begin record behind, with the LED values the hub is to get back. Qt Core
// and POSIX only; safe to use from several threads, and from several processes (an advisory
// lock on a file beside it serialises writers).
namespace hidiap {

// LED values as a JSON array of eight numbers, null when there are none.
QJsonValue LedsJson(const std::optional<LedValues>& leds);

struct JournalBegin {
    QString run; // the id both records of a run carry
    QString time;
    QString port;   // the USB port as the kernel names it ("1-2", "1-3.4")
    QString serial; // empty when the hub has none
    QString node;
    QString versionBefore; // eight hex digits; empty when the hub did not say
    QString imageSha256;
    int imageRecords = 0;
    std::optional<LedValues> leds; // the values the run gives back after the image
};

struct JournalEnd {
    QString run;
    QString time;
    QString outcome;         // "done", "timeout", "state-error", "failed", "image-error"
    QString versionAfter;    // empty when unknown
    bool ledsStored = false; // the hub answered the store of its values
};

struct JournalRun {
    JournalBegin begin;
    std::optional<JournalEnd> end;
    // The hub still waits for these values: the run held some and never saw them stored.
    bool CalibrationPending() const { return begin.leds && !(end && end->ledsStored); }
};

class TJournal {
public:
    static constexpr int KEEP_RUNS = 10000;

    explicit TJournal(QString path);
    // $XDG_STATE_HOME/hidiap/journal.jsonl, or ~/.local/state/hidiap/journal.jsonl.
    static QString DefaultPath();
    const QString& Path() const { return FPath; }

    // Appends and makes the record durable: the file and its directory are synced before this
    // returns true. The directory is created 0700, the file 0600.
    bool AppendBegin(const JournalBegin& begin, QString* error);
    bool AppendEnd(const JournalEnd& end, QString* error);

    // Every run, oldest first. A line that cannot be read (a torn last line after a crash) is
    // skipped and named in *warnings.
    std::vector<JournalRun> Runs(QStringList* warnings = nullptr) const;

    // The newest run on this hub (same port; same serial where both are known), when it left
    // calibration values that were never stored.
    std::optional<JournalRun> PendingCalibration(const QString& port, const QString& serial,
                                                 QStringList* warnings = nullptr) const;

    // The hub's values were stored by other means (a calibration made and stored by hand): the
    // run owes it nothing any more. Appends an end record that says so; the newest end counts.
    bool Settle(const JournalRun& run, QString* error);

    // Keeps the last keepRuns runs, and any older run whose calibration is still pending and
    // that is the newest on its hub. Rewrites the file only when it holds more.
    bool Compact(QString* error, int keepRuns = KEEP_RUNS);

    static QString Now();
    static QString NewRunId();

private:
    bool Append(const QByteArray& line, QString* error);
    bool EnsureDirectory(QString* error) const;

    QString FPath;
    mutable std::mutex FMutex;
};

// Whether two journal identities name the same hub: the same port, and the same serial where
// both have one.
bool SameJournalHub(const QString& portA, const QString& serialA, const QString& portB,
                    const QString& serialB);

} // namespace hidiap

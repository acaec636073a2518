/*
 * Keeps an append-only log of firmware update runs, one compact JSON object per line. Each run is
 * a begin record followed by zero or more end records that share its run id. Every change takes an
 * in-process mutex and an exclusive flock on a sibling .lock file, and is fsynced, along with its
 * directory where an entry is new, before it reports success. Reading parses the whole file, joins
 * each end to the newest begin with its id and lets the last end win. PendingCalibration and
 * Settle build on that view, and Compact rewrites the file through a temporary copy and a rename.
 */
#include "Journal.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hidiap {

namespace {

// Reads errno when called, so it has to run before any other system call that could change it.
QString Errno(const QString& what) {
    return what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

// Syncing the directory itself is what makes a newly created or renamed entry in it survive a
// crash; on failure error names the directory.
bool SyncDirectory(const QString& dir, QString* error) {
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = Errno(dir);
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    if (!ok && error)
        *error = Errno(dir);
    ::close(fd);
    return ok;
}

// A write may take fewer bytes than asked, so the loop advances past what was taken; EINTR
// retries, and any other error or a zero-byte write fails instead of spinning.
bool WriteAll(int fd, const QByteArray& data) {
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<std::size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= n;
    }
    return true;
}

// Held for every change of the journal, across processes.
class FileLock {
public:
    // The lock lives on a separate .lock file that Compact never replaces, unlike the journal
    // itself; a flock wait interrupted by a signal is started again.
    explicit FileLock(const QString& path) {
        fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0)
            while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    // Closing the only descriptor drops the flock; when the open failed, fd is -1 and nothing is
    // closed.
    ~FileLock() {
        if (fd >= 0)
            ::close(fd); // releases the lock
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    int fd = -1;
};

// Reading a null back with toString gives an empty string again, so an empty field survives the
// round trip.
QJsonValue TextOrNull(const QString& s) {
    return s.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(s);
}

// Compact JSON has no line breaks of its own, so each record is exactly one line.
QByteArray Line(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

// Accepts only an array of exactly LED_CHANNELS entries, each from 0 to 255; toInt(-1) turns a
// non-number into -1, so it is rejected like a null, a wrong length or an out-of-range value.
std::optional<LedValues> LedsFrom(const QJsonValue& v) {
    if (!v.isArray() || v.toArray().size() != static_cast<qsizetype>(LED_CHANNELS))
        return std::nullopt;
    LedValues leds{};
    const QJsonArray a = v.toArray();
    for (std::size_t i = 0; i < LED_CHANNELS; ++i) {
        const int x = a.at(static_cast<qsizetype>(i)).toInt(-1);
        if (x < 0 || x > 255)
            return std::nullopt;
        leds[i] = static_cast<std::uint8_t>(x);
    }
    return leds;
}

// beginLines and endLines hold each run's raw lines, indexed like runs, so Compact can write them
// back unchanged.
struct ParsedLines {
    std::vector<JournalRun> runs;
    std::vector<QByteArray> beginLines; // per run
    std::vector<std::vector<QByteArray>> endLines;
};

ParsedLines Parse(const QByteArray& text, QStringList* warnings) {
    ParsedLines out;
    std::map<QString, std::size_t> index;
    // A file ending in a newline splits into one trailing empty entry, so its last written line
    // sits at index size - 2, which is where the torn-line warning below starts.
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray& line = lines.at(i);
        if (line.trimmed().isEmpty())
            continue;
        QJsonParseError err{};
        const QJsonDocument doc = QJsonDocument::fromJson(line, &err);
        const QJsonObject o = doc.object();
        const QString kind = o.value(QStringLiteral("record")).toString();
        const QString run = o.value(QStringLiteral("run")).toString();
        if (err.error != QJsonParseError::NoError || !doc.isObject() || run.isEmpty() ||
            (kind != QStringLiteral("begin") && kind != QStringLiteral("end"))) {
            if (warnings) {
                const bool last = i >= lines.size() - 2;
                *warnings << (last ? QCoreApplication::translate(
                                         "hidiap-cli",
                                         "journal: the last line is torn (line %1); skipped")
                                   : QCoreApplication::translate(
                                         "hidiap-cli", "journal: line %1 cannot be read; skipped"))
                                 .arg(i + 1);
            }
            continue;
        }
        if (kind == QStringLiteral("begin")) {
            JournalRun r;
            r.begin.run = run;
            r.begin.time = o.value(QStringLiteral("time")).toString();
            r.begin.port = o.value(QStringLiteral("port")).toString();
            r.begin.serial = o.value(QStringLiteral("serial")).toString();
            r.begin.node = o.value(QStringLiteral("node")).toString();
            r.begin.versionBefore = o.value(QStringLiteral("version_before")).toString();
            r.begin.imageSha256 = o.value(QStringLiteral("image_sha256")).toString();
            r.begin.imageRecords = o.value(QStringLiteral("image_records")).toInt();
            r.begin.leds = LedsFrom(o.value(QStringLiteral("leds")));
            // A repeated run id points the index at the newest begin, so later ends attach to that
            // run, and the earlier run keeps what it already had.
            index[run] = out.runs.size();
            out.runs.push_back(std::move(r));
            out.beginLines.push_back(line);
            out.endLines.emplace_back();
        } else {
            const auto it = index.find(run);
            if (it == index.end())
                continue; // its begin fell out of the journal
            JournalEnd e;
            e.run = run;
            e.time = o.value(QStringLiteral("time")).toString();
            e.outcome = o.value(QStringLiteral("outcome")).toString();
            e.versionAfter = o.value(QStringLiteral("version_after")).toString();
            e.ledsStored = o.value(QStringLiteral("leds_stored")).toBool();
            // With several ends for one run, the last one read wins in runs, while every end line
            // is kept for rewriting.
            out.runs[it->second].end = std::move(e);
            out.endLines[it->second].push_back(line);
        }
    }
    return out;
}

} // namespace

// Two records differ whenever both serials are known and unequal; otherwise known ports on both
// sides decide, and without both ports they match only when both serials are known. For example
// port 1-2 with no serial matches port 1-2 with serial X, but never a record with no port.
bool SameJournalHub(const QString& portA, const QString& serialA, const QString& portB,
                    const QString& serialB) {
    if (!serialA.isEmpty() && !serialB.isEmpty() && serialA != serialB)
        return false;
    if (!portA.isEmpty() && !portB.isEmpty())
        return portA == portB;
    return !serialA.isEmpty() && !serialB.isEmpty();
}

TJournal::TJournal(QString path) : FPath(std::move(path)) {}

QString TJournal::DefaultPath() {
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    // XDG_STATE_HOME must be absolute; a relative one is ignored.
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/hidiap/journal.jsonl");
}

QString TJournal::Now() {
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

QString TJournal::NewRunId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

bool TJournal::EnsureDirectory(QString* error) const {
    const QString dir = QFileInfo(FPath).absolutePath();
    if (QFileInfo::exists(dir))
        return true;
    // Missing parents as XDG state directories are made (0700), then ours.
    const QStringList parts = dir.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString at;
    // absolutePath begins with '/', so at grows from the root one component at a time, and a
    // component that already exists is passed over.
    for (const QString& part : parts) {
        at += QLatin1Char('/') + part;
        const QByteArray name = QFile::encodeName(at);
        if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
            if (error)
                *error = Errno(at);
            return false;
        }
    }
    ::chmod(QFile::encodeName(dir).constData(), 0700);
    return SyncDirectory(QFileInfo(dir).absolutePath(), error);
}

bool TJournal::Append(const QByteArray& line, QString* error) {
    // The mutex orders the threads of this process, and FileLock below orders other processes,
    // which the mutex cannot see.
    std::lock_guard<std::mutex> lock(FMutex);
    if (!EnsureDirectory(error))
        return false;
    FileLock guard(FPath + QStringLiteral(".lock"));
    const QByteArray name = QFile::encodeName(FPath);
    // Checked before the open can create the file: only a new file needs its directory synced at
    // the end.
    const bool existed = QFileInfo::exists(FPath);
    // O_APPEND puts every write at the current end, even if another writer has grown the file
    // since.
    const int fd = ::open(name.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (error)
            *error = Errno(FPath);
        return false;
    }
    if (!existed)
        ::fchmod(fd, 0600);
    QByteArray data = line;
    // After a torn last line the record starts a line of its own.
    struct stat st {};
    // A last byte other than a newline means an earlier write was torn, so one newline goes in
    // front and keeps the new record from being glued to it.
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        char last = '\n';
        if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n')
            data.prepend('\n');
    }
    // The data is fsynced before true is returned, so a reported append survives a crash.
    const bool ok = WriteAll(fd, data) && ::fsync(fd) == 0;
    if (!ok && error)
        *error = Errno(FPath);
    ::close(fd);
    if (!ok)
        return false;
    // A new file is durable only once its directory entry is.
    return existed || SyncDirectory(QFileInfo(FPath).absolutePath(), error);
}

bool TJournal::AppendBegin(const JournalBegin& b, QString* error) {
    QJsonObject o;
    o.insert(QStringLiteral("record"), QStringLiteral("begin"));
    o.insert(QStringLiteral("run"), b.run);
    o.insert(QStringLiteral("time"), b.time);
    o.insert(QStringLiteral("port"), b.port);
    o.insert(QStringLiteral("serial"), TextOrNull(b.serial));
    o.insert(QStringLiteral("node"), b.node);
    o.insert(QStringLiteral("version_before"), TextOrNull(b.versionBefore));
    o.insert(QStringLiteral("image_sha256"), b.imageSha256);
    o.insert(QStringLiteral("image_records"), b.imageRecords);
    o.insert(QStringLiteral("leds"), LedsJson(b.leds));
    return Append(Line(o), error);
}

bool TJournal::AppendEnd(const JournalEnd& e, QString* error) {
    QJsonObject o;
    o.insert(QStringLiteral("record"), QStringLiteral("end"));
    o.insert(QStringLiteral("run"), e.run);
    o.insert(QStringLiteral("time"), e.time);
    o.insert(QStringLiteral("outcome"), e.outcome);
    o.insert(QStringLiteral("version_after"), TextOrNull(e.versionAfter));
    o.insert(QStringLiteral("leds_stored"), e.ledsStored);
    return Append(Line(o), error);
}

std::vector<JournalRun> TJournal::Runs(QStringList* warnings) const {
    QFile f(FPath);
    // A missing or unreadable journal reads as no runs, without a warning.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return Parse(f.readAll(), warnings).runs;
}

std::optional<JournalRun> TJournal::PendingCalibration(const QString& port, const QString& serial,
                                                       QStringList* warnings) const {
    const std::vector<JournalRun> runs = Runs(warnings);
    // Runs are in file order, so walking backwards meets each hub's newest run first; that run
    // alone decides, and runs on other hubs are passed over.
    for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
        if (!SameJournalHub(it->begin.port, it->begin.serial, port, serial))
            continue;
        if (it->CalibrationPending())
            return *it;
        return std::nullopt; // the newest run on this hub settled it
    }
    return std::nullopt;
}

bool TJournal::Settle(const JournalRun& run, QString* error) {
    JournalEnd e;
    e.run = run.begin.run;
    e.time = Now();
    // A new end with ledsStored true repeats the run's outcome and version and supersedes the
    // earlier end, because the last end read wins; a run that never ended is recorded as failed.
    e.outcome = run.end ? run.end->outcome : QStringLiteral("failed");
    e.versionAfter = run.end ? run.end->versionAfter : QString();
    e.ledsStored = true;
    return AppendEnd(e, error);
}

bool TJournal::Compact(QString* error, int keepRuns) {
    std::lock_guard<std::mutex> lock(FMutex);
    if (!QFileInfo::exists(FPath))
        return true;
    // The same lock as Append, held until after the rename, so an append from another process
    // cannot land in the file being replaced and be lost.
    FileLock guard(FPath + QStringLiteral(".lock"));
    QFile f(FPath);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = FPath + QStringLiteral(": ") + f.errorString();
        return false;
    }
    const ParsedLines parsed = Parse(f.readAll(), nullptr);
    f.close();
    const std::size_t n = parsed.runs.size();
    // When n is at most keepRuns the file is left untouched; a negative keepRuns converts to a
    // huge size and also drops nothing.
    if (n <= static_cast<std::size_t>(keepRuns))
        return true;
    std::vector<bool> keep(n, false);
    // The last keepRuns runs are always kept: with 5 runs and keepRuns 2, indices 3 and 4.
    for (std::size_t i = n - static_cast<std::size_t>(keepRuns); i < n; ++i)
        keep[i] = true;
    // An older run that still holds a hub's calibration stays while it is that hub's newest.
    for (std::size_t i = 0; i < n - static_cast<std::size_t>(keepRuns); ++i) {
        const JournalBegin& b = parsed.runs[i].begin;
        bool newest = true;
        // The scan covers every later run, kept or not, so any later run on the same hub ends the
        // exemption.
        for (std::size_t j = i + 1; j < n && newest; ++j)
            newest = !SameJournalHub(b.port, b.serial, parsed.runs[j].begin.port,
                                     parsed.runs[j].begin.serial);
        keep[i] = newest && parsed.runs[i].CalibrationPending();
    }
    // Only lines that parsed are written back, so unreadable lines, ends without a begin and every
    // line of a dropped run disappear.
    QByteArray text;
    for (std::size_t i = 0; i < n; ++i) {
        if (!keep[i])
            continue;
        text += parsed.beginLines[i] + '\n';
        for (const QByteArray& e : parsed.endLines[i])
            text += e + '\n';
    }
    // The new text goes to a sibling .new file and replaces the journal by rename, so a crash
    // leaves one whole journal, either the old or the new.
    const QString temp = FPath + QStringLiteral(".new");
    const QByteArray tempName = QFile::encodeName(temp);
    const int fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (error)
            *error = Errno(temp);
        return false;
    }
    ::fchmod(fd, 0600);
    const bool ok = WriteAll(fd, text) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(tempName.constData(), QFile::encodeName(FPath).constData()) != 0) {
        if (error)
            *error = Errno(temp);
        ::unlink(tempName.constData());
        return false;
    }
    return SyncDirectory(QFileInfo(FPath).absolutePath(), error);
}

// The inverse of LedsFrom: nullopt becomes null, and otherwise the result is an array with one
// integer per channel.
QJsonValue LedsJson(const std::optional<LedValues>& leds) {
    if (!leds)
        return QJsonValue(QJsonValue::Null);
    QJsonArray a;
    for (std::uint8_t v : *leds)
        a.append(static_cast<int>(v));
    return a;
}

} // namespace hidiap

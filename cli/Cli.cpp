/*
 * Turns a command line into work on one or more USB charging hubs, and returns an exit code.
 * RunCli parses and checks the arguments, builds an Output in JSON, live or line mode, and hands
 * the command to a Cli object. Cli::Run chooses the hubs, checks that each can be opened, takes a
 * hold on each so that no other program drives it, then calls the command's method. Per-hub work
 * runs as a job on one HubThread per hub while a local event loop waits, and InHubOrder collects
 * what the jobs print so that output follows the order of the hubs. A first stop signal keeps the
 * station from starting new runs; a second one leaves at once.
 */
#include "Cli.h"

#include "HubRun.h"
#include "Output.h"

#include "BackendFanOut.h"
#include "FirmwareImage.h"
#include "HubSession.h"
#include "Journal.h"
#include "ResourceLookup.h"
#include "RunDataDecode.h"
#include "RunState.h"
#include "SessionLink.h"
#include "VersionCheck.h"
#include "VersionText.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unistd.h>

using namespace hidiap;
using namespace hublink;

namespace hidiapcli {

namespace {

// The first positional argument must be one of these. RunCli rejects anything else with EXIT_USAGE
// before any hub is looked at.
const QStringList COMMANDS = {QStringLiteral("list"),    QStringLiteral("version"),
                              QStringLiteral("update"),  QStringLiteral("history"),
                              QStringLiteral("rundata"), QStringLiteral("leds")};

// Options each command takes (besides --json, --help, --version).
QStringList OptionsOf(const QString& command) {
    // RunCli checks every option given against this list and treats any other option except --json
    // as a usage error. So list and history, which get the empty list, take only --json.
    if (command == QStringLiteral("version"))
        return {QStringLiteral("device"), QStringLiteral("all")};
    if (command == QStringLiteral("update"))
        return {QStringLiteral("device"), QStringLiteral("all"), QStringLiteral("wait"),
                QStringLiteral("image")};
    if (command == QStringLiteral("rundata"))
        return {QStringLiteral("device")};
    if (command == QStringLiteral("leds"))
        return {QStringLiteral("device"), QStringLiteral("set"), QStringLiteral("store")};
    return {};
}

QString HelpText() {
    return QCoreApplication::translate(
               "hidiap-cli",
               "Usage: hidiap-cli COMMAND [OPTIONS]\n"
               "Updates and services the four-slot USB charging hub, several hubs at once.\n"
               "\n"
               "Commands:\n"
               "  list     [--json]                               the hubs present\n"
               "  version  [--device SEL]... [--all] [--json]     firmware versions\n"
               "  update   [--device SEL]... [--all] [--wait] [--image FILE] [--json]\n"
               "                                                  update the firmware\n"
               "  history  [--json]                               past runs, newest first\n"
               "  rundata  [--device SEL] [--json]                running data of a hub\n"
               "  leds     [--device SEL] [--set CHANNEL=VALUE]... [--store] [--json]\n"
               "                                                  LED colour calibration\n"
               "\n"
               "Options:\n"
               "  --device SEL   a USB port (1-2, 1-3.4), a serial number or a node "
               "(/dev/hidraw3)\n"
               "  --all          every hub present\n"
               "  --wait         station: update every hub present and every hub plugged in "
               "later,\n"
               "                 until SIGINT or SIGTERM\n"
               "  --image FILE   send this image instead of the built-in one\n"
               "  --set C=V      set LED channel C (1-8: red of LED 1-4, green of LED 1-4) to V "
               "(0-100)\n"
               "  --store        store the LED values in the hub\n"
               "  --json         one JSON object per line on standard output\n"
               "  -h, --help     this help\n"
               "  --version      the tool's version and the built-in firmware's\n"
               "\n"
               "Exit codes: 0 all done, 1 a hub failed, 2 no hub matched or the selection is "
               "ambiguous,\n"
               "64 usage, 65 the image cannot be used (no hub touched), 77 a hub cannot be "
               "opened\n"
               "or is in use by another program.\n") +
           QLatin1Char('\n');
}

// Holds the state of one command: the backend wrappers every hub link goes through, the holds on
// hubs, the journal, and the done and failed counts that Summary reports. One Cli carries one
// command through Run.
class Cli {
public:
    // MainTap wraps FanOut, which wraps the environment's backend. Enumeration, the access probe
    // and holds in this class go through MainTap, while each HubThread is given FanOut.
    Cli(CliEnv& env, Output& out) : E(env), Out(out), FanOut(*env.backend), MainTap(FanOut) {}
    // The stop connection is cut first, so that a later stop request cannot call OnStop on an
    // object being destroyed. Holds are cleared by hand so that the hubs are released before
    // Journal and Tracker too; declaration order alone already releases them before the taps.
    ~Cli() {
        QObject::disconnect(StopConnection);
        Holds.clear();
    }

    int Run(const QString& command, const QCommandLineParser& p);

private:
    // Hubs enumerated through MainTap and filtered by IsHub, in enumeration order. That order
    // becomes the printing order when the hubs are taken by --all or by default.
    std::vector<HubEntry> Hubs();
    // Applies --device / --all to the hubs present; returns an exit code, or -1 when hubs
    // were chosen.
    int Select(const QStringList& selectors, bool all, bool atMostOne,
               std::vector<HubEntry>& chosen);
    // Returns -1 when every hub is accessible and held, otherwise EXIT_NO_ACCESS, following
    // Select's convention.
    int CheckAccess(const std::vector<HubEntry>& hubs);
    bool Accessible(const HubEntry& hub, bool report);
    // The hub for this program: nullptr (with a message when asked) when another program
    // holds it. Take keeps it until the command ends.
    std::shared_ptr<HidHold> Hold(const HubEntry& hub, bool report);
    bool Take(const HubEntry& hub);
    // Returns nullopt when image has been filled and passed the checks, otherwise the exit code
    // after printing why.
    std::optional<int> LoadImage(const QString& file, ImageData& image);

    // Runs a job per hub, each on its own thread, and waits for all of them.
    template <typename F> void ForEachHub(const std::vector<HubEntry>& hubs, F makeJob);

    int List();
    int Version(const std::vector<HubEntry>& hubs);
    int Update(const std::vector<HubEntry>& hubs, const ImageData& image);
    int Station(const QStringList& selectors, const ImageData& image);
    int History();
    int RunData(const HubEntry& hub);
    int Leds(const HubEntry& hub, const std::vector<std::pair<int, int>>& values, bool store);

    void OnStop(int count);
    int Summary();

    // The caller's environment, which must outlive the Cli. It supplies the backend, the journal
    // path, the stop control, the output functions and the leave hook.
    CliEnv& E;
    Output& Out;
    TBackendFanOut FanOut;
    TBackendTap MainTap;
    std::vector<std::shared_ptr<HidHold>> Holds; // released before the taps go
    // Shared with UpdateHub through UpdateContext; OnStop asks it which ports have a hub in its
    // boot loader.
    RunTracker Tracker;
    // Created by Run for every command except list and history. Update and Station pass it to
    // UpdateHub, Leds settles calibrations in it, and Summary compacts it.
    std::unique_ptr<TJournal> Journal;
    // Incremented by Update and Station jobs under their mutex, and by Station's scan for each hub
    // that is denied access.
    int DoneCount = 0;
    int FailedCount = 0;
    // Set by the first stop signal. Of this class's methods, only Station's scan and its quit
    // check read it.
    bool Stopping = false;
    // The event loop that ForEachHub or Station is running at the moment, nullptr between them.
    QEventLoop* Loop = nullptr;
    QMetaObject::Connection StopConnection;
};

std::vector<HubEntry> Cli::Hubs() {
    std::vector<HubEntry> hubs;
    // Every device the backend reports is enumerated again on each call, so Station's repeated
    // scans see hubs plugged in or removed since the last one.
    for (const HidDeviceInfo& info : MainTap.enumerate())
        if (IsHub(info))
            hubs.push_back(EntryOf(info));
    return hubs;
}

// A selector matches either form of the port, the serial or the device node. An empty serial is
// skipped, so a hub without a serial can only be matched by port or node. One selector can match
// several hubs, for example two with the same serial, and Select reports that as ambiguous.
bool Matches(const HubEntry& hub, const QString& sel) {
    return sel == hub.name.port || sel == QString::fromStdString(hub.info.usbPort) ||
           (!hub.name.serial.isEmpty() && sel == hub.name.serial) || sel == hub.name.node;
}

QString Describe(const HubEntry& hub) {
    // One hub per message: port, serial or "(no serial)", and node, separated by spaces;
    // DescribeAll joins several with "; ".
    return hub.name.port + QLatin1Char(' ') +
           (hub.name.serial.isEmpty() ? QCoreApplication::translate("hidiap-cli", "(no serial)")
                                      : hub.name.serial) +
           QLatin1Char(' ') + hub.name.node;
}

QString DescribeAll(const std::vector<HubEntry>& hubs) {
    QStringList parts;
    for (const HubEntry& h : hubs)
        parts << Describe(h);
    return parts.join(QStringLiteral("; "));
}

// Returns -1 with chosen filled, or prints why and returns an exit code. With no hub present the
// result is EXIT_NO_MATCH whatever was asked. --all takes every hub in enumeration order; with
// selectors, the hubs come in the order they are first named.
int Cli::Select(const QStringList& selectors, bool all, bool atMostOne,
                std::vector<HubEntry>& chosen) {
    const std::vector<HubEntry> hubs = Hubs();
    if (hubs.empty()) {
        Out.Error(QCoreApplication::translate("hidiap-cli", "no hub found"));
        return EXIT_NO_MATCH;
    }
    if (all) {
        chosen = hubs;
        return -1;
    }
    // With no selector, a single present hub is chosen by default. With several, the user must
    // name one, and the message lists them all.
    if (selectors.isEmpty()) {
        if (hubs.size() > 1) {
            // int(), not static_cast<int>(): lupdate skips a message whose count has angle
            // brackets.
            Out.Error(QCoreApplication::translate("hidiap-cli",
                                                  "%n hubs present, choose with --device or "
                                                  "--all: %1",
                                                  nullptr, int(hubs.size()))
                          .arg(DescribeAll(hubs)));
            return EXIT_NO_MATCH;
        }
        chosen = hubs;
        return -1;
    }
    // Each selector must match exactly one hub. The first that matches none, or several, ends the
    // selection with EXIT_NO_MATCH, and nothing chosen so far is used.
    for (const QString& sel : selectors) {
        std::vector<HubEntry> matched;
        for (const HubEntry& h : hubs)
            if (Matches(h, sel))
                matched.push_back(h);
        if (matched.empty()) {
            Out.Error(
                QCoreApplication::translate("hidiap-cli", "no hub matches \"%1\"; present: %2")
                    .arg(sel, DescribeAll(hubs)));
            return EXIT_NO_MATCH;
        }
        if (matched.size() > 1) {
            Out.Error(QCoreApplication::translate(
                          "hidiap-cli", "\"%1\" names several hubs, choose one by its port: %2")
                          .arg(sel, DescribeAll(matched)));
            return EXIT_NO_MATCH;
        }
        // Two selectors naming the same hub, such as its port and its serial, add it only once.
        // Identity is info.key(), the key InHubOrder also uses.
        const bool twice = std::any_of(chosen.begin(), chosen.end(), [&](const HubEntry& c) {
            return c.info.key() == matched.front().info.key();
        });
        if (!twice)
            chosen.push_back(matched.front());
    }
    // This runs after duplicates are dropped, so two selectors for one hub pass. Run separately
    // refuses a second --device for single-hub commands before Select is reached.
    if (atMostOne && chosen.size() > 1) {
        Out.Error(QCoreApplication::translate("hidiap-cli", "this command takes one hub"));
        return EXIT_USAGE;
    }
    return -1;
}

// Probes the hub by opening it and closing it at once. Only a permission error counts as no
// access. Any other failure returns true and is left to the hub's own link, so a hub that is not
// ready does not stop the command here.
bool Cli::Accessible(const HubEntry& hub, bool report) {
    OpenResult result = OpenResult::Failed;
    auto handle = MainTap.open(hub.info.path, &result);
    if (handle) {
        MainTap.close(std::move(handle));
        return true;
    }
    if (result != OpenResult::PermissionDenied)
        return true; // not ready yet, perhaps: the hub's own link tries again
    if (report)
        Out.Error(QCoreApplication::translate(
                      "hidiap-cli",
                      "%1: cannot open %2 (permission denied). Install the udev rule "
                      "70-hidiap.rules, which gives the logged-in user access to the hub, then "
                      "run `udevadm trigger` or plug the hub in again.")
                      .arg(hub.name.port, hub.name.node));
    return false;
}

std::shared_ptr<HidHold> Cli::Hold(const HubEntry& hub, bool report) {
    // Null when another program holds the hub. The message is printed only when report is set,
    // which lets Station tell each port only once.
    std::shared_ptr<HidHold> hold = MainTap.hold(hub.info);
    if (!hold && report)
        Out.Error(QCoreApplication::translate(
                      "hidiap-cli", "%1: the hub at %2 is in use by another program (another "
                                    "hidiap or hidiap-cli); nothing was sent to it.")
                      .arg(hub.name.port, hub.name.node));
    return hold;
}

bool Cli::Take(const HubEntry& hub) {
    std::shared_ptr<HidHold> hold = Hold(hub, true);
    if (!hold)
        return false;
    // Keeping the hold in Holds ties it to the life of the Cli, and so to the end of the command.
    Holds.push_back(std::move(hold));
    return true;
}

int Cli::CheckAccess(const std::vector<HubEntry>& hubs) {
    bool denied = false;
    for (const HubEntry& h : hubs)
        denied = !Accessible(h, true) || denied;
    // When any hub is denied, the function returns before any hold is taken.
    if (denied)
        return EXIT_NO_ACCESS;
    // Held from here to the end of the command, so that no other program takes a hub between
    // this check and its run; the hubs' own links share these holds.
    bool taken = true;
    for (const HubEntry& h : hubs)
        taken = Take(h) && taken;
    // When one hub cannot be taken, the holds already won stay in Holds until the Cli ends, and no
    // command runs.
    return taken ? -1 : EXIT_NO_ACCESS;
}

std::optional<int> Cli::LoadImage(const QString& file, ImageData& image) {
    QByteArray bytes;
    // An empty file name selects the image built into the program's resources. Run calls this
    // before opening the journal or enumerating hubs, so a bad image leaves every hub untouched.
    if (file.isEmpty()) {
        const auto text = FindResource(QStringLiteral("APP"), QStringLiteral("appbin"));
        if (!text) {
            Out.Error(QCoreApplication::translate("hidiap-cli",
                                                  "the built-in firmware image is missing"));
            return EXIT_BAD_IMAGE;
        }
        bytes = *text;
    } else {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) {
            Out.Error(QCoreApplication::translate("hidiap-cli", "cannot read the image %1: %2")
                          .arg(file, f.errorString()));
            return EXIT_BAD_IMAGE;
        }
        bytes = f.readAll();
        // A read that fails after the file opened shows only in error(), so it is checked here as
        // well as at open.
        if (f.error() != QFileDevice::NoError) {
            Out.Error(QCoreApplication::translate("hidiap-cli", "cannot read the image %1: %2")
                          .arg(file, f.errorString()));
            return EXIT_BAD_IMAGE;
        }
    }
    image.lines = SplitFirmwareLines(bytes);
    // The same check as the window's run makes, before any hub is touched.
    const ImageCheck check = CheckFirmwareImage(image.lines);
    const QString name =
        file.isEmpty() ? QCoreApplication::translate("hidiap-cli", "the built-in image") : file;
    // The image has no data record at all, so there would be nothing to send.
    if (check.noRecord) {
        Out.Error(
            QCoreApplication::translate("hidiap-cli", "%1 holds no data record; no hub was touched")
                .arg(name));
        return EXIT_BAD_IMAGE;
    }
    // check.line and check.error name the line that cannot be sent; the error is printed by its
    // name.
    if (!check.sound) {
        Out.Error(QCoreApplication::translate(
                      "hidiap-cli", "%1, line %2: the line cannot be sent (%3); no hub was touched")
                      .arg(name)
                      .arg(check.line)
                      .arg(QString::fromLatin1(ParseErrorName(check.error))));
        return EXIT_BAD_IMAGE;
    }
    image.records = check.records;
    // The hash covers the raw bytes as read, not the split lines, so it identifies the file's
    // content.
    image.sha256 =
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    // Prefix counts, one more entry than there are lines, where recordsBefore[i] is the number of
    // data records in the lines before line i. Example: lines record, non-record, record give 0,
    // 1, 1, 2.
    image.recordsBefore.assign(static_cast<std::size_t>(image.lines.size()) + 1, 0);
    for (qsizetype i = 0; i < image.lines.size(); ++i)
        image.recordsBefore[static_cast<std::size_t>(i) + 1] =
            image.recordsBefore[static_cast<std::size_t>(i)] +
            (ParseFirmwareLine(image.lines.at(i)).status == ParseStatus::Record ? 1 : 0);
    return std::nullopt;
}

// Calls makeJob on this thread once per hub, in order, and gives each result to a new HubThread
// together with FanOut and the hub. A local event loop then waits until every thread has signalled
// Done. The threads are destroyed when the function returns, after all of them are done.
template <typename F> void Cli::ForEachHub(const std::vector<HubEntry>& hubs, F makeJob) {
    std::vector<std::unique_ptr<HubThread>> threads;
    QEventLoop loop;
    int left = static_cast<int>(hubs.size());
    for (const HubEntry& h : hubs) {
        threads.push_back(std::make_unique<HubThread>(FanOut, h, makeJob(h)));
        // With &loop as context, the decrement runs on the loop's thread even when Done is emitted
        // elsewhere, so left needs no lock. The last Done quits the loop.
        QObject::connect(threads.back().get(), &HubThread::Done, &loop, [&] {
            if (--left == 0)
                loop.quit();
        });
    }
    // With no hubs nothing would ever signal Done and exec would not return, so the loop is
    // skipped.
    if (left > 0) {
        Loop = &loop;
        loop.exec();
        Loop = nullptr;
    }
}

// What the hubs' threads found, printed in the order of the hubs rather than of their answers.
class InHubOrder {
public:
    // Called from hub threads, hence the lock. Prints for one hub keep the order in which they
    // were added.
    void Add(const HubEntry& hub, std::function<void()> print) {
        std::lock_guard<std::mutex> lock(FMutex);
        FPrints[hub.info.key()].push_back(std::move(print));
    }
    // Called after ForEachHub has returned, when no thread adds any more, so no lock is taken. A
    // hub that added nothing prints nothing; operator[] only creates an empty list for it.
    void Print(const std::vector<HubEntry>& hubs) {
        for (const HubEntry& h : hubs)
            for (const auto& print : FPrints[h.info.key()])
                print();
    }

private:
    std::mutex FMutex;
    std::map<std::string, std::vector<std::function<void()>>> FPrints;
};

// Lists every hub present, with no selection, access check or hold. Each job asks for the run
// state and, where that makes sense, the version. The result is always EXIT_DONE, even when hubs
// stay silent, which shows as "no answer" and "-" in text and null in JSON.
int Cli::List() {
    const std::vector<HubEntry> hubs = Hubs();
    InHubOrder later;
    ForEachHub(hubs, [&](const HubEntry& h) {
        return [&, h](TSessionLink& link) {
            QString mode;
            QString version;
            if (link.HubSelected()) {
                TFrameRequest request;
                const ExchangeReply state = link.Exchange(CMD_GET_STATE, request);
                const int runState = RunStateFromReply(state.status, state.frame.data());
                // A state that is neither boot loader nor application leaves mode empty, which is
                // printed as "no answer".
                if (runState == RunBootLoader)
                    mode = QStringLiteral("bootloader");
                else if (runState == RunApplication)
                    mode = QStringLiteral("application");
                // The version is asked for even when the state is unknown; only a hub known to be
                // in its boot loader skips it, since it has no application to answer.
                if (runState != RunBootLoader) {
                    const VersionCheckResult v = CheckVersion(link, false);
                    if (v.answered)
                        version = FormatVersion(v.text);
                }
            }
            // The closure copies h, mode and version, because it runs during Print, after this job
            // has returned.
            later.Add(h, [this, h, mode, version] {
                Out.Event(JsonEvent("hub")
                              .Hub(h.name)
                              .Set("mode", TextOrNull(mode))
                              .Set("version", TextOrNull(version)));
                Out.Text(QStringLiteral("%1  %2  %3  %4  %5")
                             .arg(h.name.port,
                                  h.name.serial.isEmpty() ? QStringLiteral("-") : h.name.serial,
                                  h.name.node,
                                  mode.isEmpty()
                                      ? QCoreApplication::translate("hidiap-cli", "no answer")
                                      : mode,
                                  version.isEmpty() ? QStringLiteral("-") : version));
            });
        };
    });
    // Runs only after every thread is done, so all prints are in.
    later.Print(hubs);
    if (hubs.empty())
        Out.Text(QCoreApplication::translate("hidiap-cli", "no hub found"));
    return EXIT_DONE;
}

// Each hub ends in one of three ways. If it answers, its version is shown with whether the
// built-in image is newer. If it is silent but in its boot loader, it is shown as "boot loader"
// with an update available. Otherwise it gets an error, and the command returns EXIT_FAILED.
int Cli::Version(const std::vector<HubEntry>& hubs) {
    const QString builtin = FormatVersion(VersionHex(FIRMWARE_VERSION));
    bool failed = false;
    std::mutex m;
    InHubOrder later;
    ForEachHub(hubs, [&](const HubEntry& h) {
        return [&, h](TSessionLink& link) {
            const VersionCheckResult v =
                link.HubSelected() ? CheckVersion(link, false) : VersionCheckResult{};
            bool bootLoader = false;
            // The state is asked for only when the version check got no answer, to tell a hub in
            // its boot loader from one that does not answer.
            if (!v.answered && link.HubSelected()) {
                TFrameRequest request;
                const ExchangeReply state = link.Exchange(CMD_GET_STATE, request);
                bootLoader = RunStateFromReply(state.status, state.frame.data()) == RunBootLoader;
            }
            if (!v.answered && !bootLoader) {
                // m guards failed, which is read after ForEachHub returns; later.Add takes its own
                // lock.
                std::lock_guard<std::mutex> lock(m);
                failed = true;
                later.Add(h, [this, h] {
                    Out.Error(
                        QCoreApplication::translate("hidiap-cli", "%1: the hub does not answer")
                            .arg(h.name.port));
                });
                return;
            }
            const QString version = v.answered ? FormatVersion(v.text) : QString();
            // A hub in its boot loader has no application: the image is what it needs.
            const bool available = !v.answered || v.updateAvailable;
            later.Add(h, [this, h, version, builtin, available] {
                Out.Event(JsonEvent("version")
                              .Hub(h.name)
                              .Set("version", TextOrNull(version))
                              .Set("builtin", builtin)
                              .Set("update_available", available));
                Out.Text(
                    QStringLiteral("%1  %2  %3")
                        .arg(h.name.port,
                             version.isEmpty()
                                 ? QCoreApplication::translate("hidiap-cli", "boot loader")
                                 : version,
                             available
                                 ? QCoreApplication::translate("hidiap-cli", "update available: %1")
                                       .arg(builtin)
                                 : QCoreApplication::translate("hidiap-cli", "up to date")));
            });
        };
    });
    later.Print(hubs);
    return failed ? EXIT_FAILED : EXIT_DONE;
}

int Cli::Update(const std::vector<HubEntry>& hubs, const ImageData& image) {
    // One context shared by all jobs: the image, the journal, the output and the tracker.
    UpdateContext context{image, *Journal, Out, Tracker};
    std::mutex m;
    ForEachHub(hubs, [&](const HubEntry& h) {
        return [&, h](TSessionLink& link) {
            const QString outcome = UpdateHub(link, h, context);
            std::lock_guard<std::mutex> lock(m);
            (outcome == QStringLiteral("done") ? DoneCount : FailedCount)++;
        };
    });
    return Summary();
}

int Cli::Summary() {
    // The live display ends before the summary lines are printed.
    Out.EndLive();
    QString error;
    // A journal that cannot be compacted only earns a warning; the exit code does not change.
    if (Journal && !Journal->Compact(&error))
        Out.Warning(
            QCoreApplication::translate("hidiap-cli", "cannot trim the journal: %1").arg(error));
    Out.Event(JsonEvent("summary").Set("done", DoneCount).Set("failed", FailedCount));
    Out.Text(QCoreApplication::translate("hidiap-cli", "%1 done, %2 failed")
                 .arg(DoneCount)
                 .arg(FailedCount));
    // EXIT_FAILED as soon as a single hub failed, otherwise EXIT_DONE.
    return FailedCount > 0 ? EXIT_FAILED : EXIT_DONE;
}

int Cli::History() {
    QStringList warnings;
    // Opens the journal on its own, since Run does not create Journal for history. Warnings from
    // reading it are printed before any run.
    const std::vector<JournalRun> runs =
        TJournal(E.journalPath.isEmpty() ? TJournal::DefaultPath() : E.journalPath).Runs(&warnings);
    for (const QString& w : warnings)
        Out.Warning(w);
    // Walks the runs in the reverse of the order Runs returns them, so that the newest come first,
    // as the help text promises.
    for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
        const JournalBegin& b = it->begin;
        // A run with no end record is unfinished: outcome and version_after are null, leds_stored
        // is false, and the text shows "?" and "unfinished".
        const QString outcome = it->end ? it->end->outcome : QString();
        const QString after = it->end ? it->end->versionAfter : QString();
        // null when the run's begin record carries no LED values, otherwise the values as an array
        // of ints.
        QJsonValue leds(QJsonValue::Null);
        if (b.leds) {
            QJsonArray a;
            for (std::uint8_t v : *b.leds)
                a.append(static_cast<int>(v));
            leds = a;
        }
        Out.Event(JsonEvent("run")
                      .Hub({b.port, b.serial, b.node})
                      .Set("time", b.time)
                      .Set("version_before", TextOrNull(b.versionBefore))
                      .Set("version_after", TextOrNull(after))
                      .Set("outcome", TextOrNull(outcome))
                      .Set("image_sha256", b.imageSha256)
                      .Set("image_records", b.imageRecords)
                      .Set("leds", leds)
                      .Set("leds_stored", it->end ? it->end->ledsStored : false));
        Out.Text(QStringLiteral("%1  %2  %3  %4 -> %5  %6")
                     .arg(b.time, b.port, b.serial.isEmpty() ? QStringLiteral("-") : b.serial,
                          b.versionBefore.isEmpty() ? QStringLiteral("?") : b.versionBefore,
                          after.isEmpty() ? QStringLiteral("?") : after,
                          outcome.isEmpty()
                              ? QCoreApplication::translate("hidiap-cli", "unfinished")
                              : outcome));
    }
    return EXIT_DONE;
}

// Asks one hub for its running data, using the same thread and loop as the multi-hub commands. ok
// is written by the job and read only after ForEachHub has returned. A reply whose status is not
// OK prints an error and gives EXIT_FAILED.
int Cli::RunData(const HubEntry& hub) {
    bool ok = false;
    ForEachHub(std::vector<HubEntry>{hub}, [&](const HubEntry& h) {
        return [&, h](TSessionLink& link) {
            TFrameRequest request;
            const ExchangeReply r = link.Exchange(CMD_GET_RUNDATA, request);
            if (r.status != STATUS_OK) {
                Out.Error(
                    QCoreApplication::translate("hidiap-cli", "%1: the hub gave no running data")
                        .arg(h.name.port));
                return;
            }
            ok = true;
            const service::RunDataValues v = service::DecodeRunData(r.frame);
            QJsonArray slotFlags;
            QJsonArray extra;
            for (bool s : v.slotFlag)
                slotFlags.append(s);
            for (std::uint8_t x : v.extra)
                extra.append(static_cast<int>(x));
            Out.Event(JsonEvent("rundata")
                          .Hub(h.name)
                          .Set("voltage", v.voltage)
                          .Set("current", v.current)
                          .Set("state", v.state)
                          .Set("channel", v.channel)
                          .Set("slots", slotFlags)
                          .Set("extra", extra));
            // Slot flags are printed as 1 or 0 separated by spaces, followed by the first three
            // extra bytes.
            QStringList slotText;
            for (bool s : v.slotFlag)
                slotText << (s ? QStringLiteral("1") : QStringLiteral("0"));
            Out.Text(QCoreApplication::translate(
                         "hidiap-cli",
                         "%1  voltage %2 mV  current %3 mA  state %4  channel %5  slots %6  "
                         "extra %7 %8 %9")
                         .arg(h.name.port)
                         .arg(v.voltage)
                         .arg(v.current)
                         .arg(v.state)
                         .arg(v.channel)
                         .arg(slotText.join(QLatin1Char(' ')))
                         .arg(v.extra[0])
                         .arg(v.extra[1])
                         .arg(v.extra[2]));
        };
    });
    return ok ? EXIT_DONE : EXIT_FAILED;
}

// CHANNEL=VALUE pairs, channel 1..8, value 0..100; nothing when one is malformed.
std::optional<std::vector<std::pair<int, int>>> ParseSets(const QStringList& sets, Output& out) {
    // "3=50" gives (3, 50). "3=50=1" splits into three parts and is rejected, and "9=10" is out of
    // range. No --set at all gives an empty list, not nullopt, so leds then only reads the values
    // back, and stores them when --store is given.
    std::vector<std::pair<int, int>> values;
    for (const QString& s : sets) {
        const QStringList kv = s.split(QLatin1Char('='));
        bool okC = false;
        bool okV = false;
        // When there are not exactly two parts, neither toInt runs, both ok flags stay false, and
        // the check below rejects the pair.
        const int channel = kv.size() == 2 ? kv[0].toInt(&okC) : 0;
        const int value = kv.size() == 2 ? kv[1].toInt(&okV) : 0;
        if (!okC || !okV || channel < 1 || channel > 8 || value < 0 || value > 100) {
            out.Error(QCoreApplication::translate(
                          "hidiap-cli",
                          "--set wants CHANNEL=VALUE, CHANNEL 1 to 8, VALUE 0 to 100: \"%1\"")
                          .arg(s));
            return std::nullopt;
        }
        // Pairs are kept in command-line order and sent in that order; a channel given twice is
        // sent twice.
        values.emplace_back(channel, value);
    }
    return values;
}

// Sets each channel in turn, stores the values when asked, then reads every value back. The first
// channel the hub refuses ends the job with an error, without sending the rest or storing, and the
// command returns EXIT_FAILED.
int Cli::Leds(const HubEntry& hub, const std::vector<std::pair<int, int>>& values, bool store) {
    bool ok = false;
    ForEachHub(std::vector<HubEntry>{hub}, [&](const HubEntry& h) {
        return [&, h](TSessionLink& link) {
            for (const auto& [channel, value] : values) {
                TFrameRequest set;
                // Two data bytes, the channel and then the value. Both fit a byte, since ParseSets
                // limits them to 1 to 8 and 0 to 100.
                set.setDataLength(2);
                set.data(0) = static_cast<std::uint8_t>(channel);
                set.data(1) = static_cast<std::uint8_t>(value);
                if (link.Exchange(CMD_SET_LED, set).status != STATUS_OK) {
                    Out.Error(QCoreApplication::translate("hidiap-cli",
                                                          "%1: the hub did not take channel %2")
                                  .arg(h.name.port)
                                  .arg(channel));
                    return;
                }
            }
            TFrameRequest none;
            // The store is sent only after every set was accepted.
            if (store && link.Exchange(CMD_STORE_LEDS, none).status != STATUS_OK) {
                Out.Error(QCoreApplication::translate("hidiap-cli",
                                                      "%1: the hub did not store the values")
                              .arg(h.name.port));
                return;
            }
            // Values stored by hand are the hub's own now: an unfinished run's must not
            // replace them at the next update.
            if (store) {
                // Run creates Journal before Leds is called. A write failure in the journal is
                // only a warning, since the hub already holds the values.
                const auto pending = Journal->PendingCalibration(h.name.port, h.name.serial);
                QString error;
                if (pending && !Journal->Settle(*pending, &error))
                    Out.Warning(
                        QCoreApplication::translate("hidiap-cli", "cannot write the journal: %1")
                            .arg(error));
            }
            // The read-back runs even without --set or --store, so leds alone shows the hub's
            // current values.
            const ExchangeReply r = link.Exchange(CMD_GET_LEDS, none);
            if (r.status != STATUS_OK) {
                Out.Error(
                    QCoreApplication::translate("hidiap-cli", "%1: the hub gave no LED values")
                        .arg(h.name.port));
                return;
            }
            ok = true;
            QJsonArray leds;
            QStringList text;
            // LED_CHANNELS bytes from REPLY_POS_DATA on. JSON gets all of them, while the text
            // shows the first four as red and the next four as green, matching the help's channel
            // numbering.
            for (std::size_t c = 0; c < LED_CHANNELS; ++c) {
                leds.append(static_cast<int>(r.frame[REPLY_POS_DATA + c]));
                text << QString::number(r.frame[REPLY_POS_DATA + c]);
            }
            Out.Event(JsonEvent("leds").Hub(h.name).Set("leds", leds).Set("stored", store));
            Out.Text(QCoreApplication::translate("hidiap-cli", "%1  red %2  green %3")
                         .arg(h.name.port, text.mid(0, 4).join(QLatin1Char(' ')),
                              text.mid(4, 4).join(QLatin1Char(' '))));
        };
    });
    return ok ? EXIT_DONE : EXIT_FAILED;
}

// Takes the bus's change notices on the thread it lives on.
class BusNotice : public QObject {
public:
    // Registered once, when the class is first initialised. event() compares incoming events
    // against this type number.
    static inline const QEvent::Type Type = static_cast<QEvent::Type>(QEvent::registerEventType());

    explicit BusNotice(std::function<void()> onNotice) : OnNotice(std::move(onNotice)) {}

protected:
    // Other events go to QObject::event, so the object keeps its normal behaviour.
    bool event(QEvent* e) override {
        if (e->type() != Type)
            return QObject::event(e);
        OnNotice();
        return true;
    }

private:
    std::function<void()> OnNotice;
};

// The station: every hub present and every hub plugged in later gets one run; a hub is not
// run again before it has left the bus.
int Cli::Station(const QStringList& selectors, const ImageData& image) {
    // Runs until stopped. running holds a thread per port until its Done is handled. awaitingLeave
    // holds ports that already had their run, or were denied access, until a scan no longer sees
    // them. heldElsewhere remembers the ports already reported as in use.
    UpdateContext context{image, *Journal, Out, Tracker};
    std::map<QString, std::unique_ptr<HubThread>> running; // by port
    std::set<QString> awaitingLeave;
    std::set<QString> heldElsewhere; // told once; tried again at each scan
    QEventLoop loop;
    // Loop points at this loop for the whole station.
    Loop = &loop;
    std::mutex m;

    // Quits only once a stop was requested and no run is under way. It is called when a run ends
    // and when a stop is signalled.
    auto quitIfIdle = [&] {
        if (Stopping && running.empty())
            loop.quit();
    };
    // Always runs on the loop's thread: from the first single shot, from the poll timer, and from
    // bus notices through BusNotice.
    auto scan = [&] {
        const std::vector<HubEntry> hubs = Hubs();
        std::set<QString> present;
        for (const HubEntry& h : hubs)
            present.insert(h.name.port);
        // A port leaves awaitingLeave as soon as a scan does not see it. Example: a hub at 1-2
        // finishes, so 1-2 waits; it is unplugged, so the next scan drops 1-2; plugged in again,
        // it gets a new run.
        for (auto it = awaitingLeave.begin(); it != awaitingLeave.end();)
            it = present.count(*it) ? std::next(it) : awaitingLeave.erase(it);
        // While stopping, ports are still pruned, but no run starts.
        if (Stopping)
            return;
        for (const HubEntry& h : hubs) {
            if (running.count(h.name.port) || awaitingLeave.count(h.name.port))
                continue;
            // With no selectors, every hub is wanted. Unlike Select, a selector may match several
            // hubs or none without any error.
            const bool wanted =
                selectors.isEmpty() || std::any_of(selectors.begin(), selectors.end(),
                                                   [&](const QString& s) { return Matches(h, s); });
            if (!wanted)
                continue;
            // A denied hub counts as one failure and then waits to leave the bus, so it is not
            // reported on every scan; plugging it in again gives a new try.
            if (!Accessible(h, true)) {
                awaitingLeave.insert(h.name.port);
                ++FailedCount;
                continue;
            }
            // A hub another program drives waits until it is free (the scans run each second),
            // held from here to the end of its run.
            std::shared_ptr<HidHold> hold = Hold(h, !heldElsewhere.count(h.name.port));
            if (!hold) {
                heldElsewhere.insert(h.name.port);
                continue;
            }
            heldElsewhere.erase(h.name.port);
            // The job holds hold by value, so the hub stays held as long as the thread keeps the
            // job. context, m and the counts are captured by reference, which is sound because
            // they outlive every run.
            auto job = [&, h, hold](TSessionLink& link) {
                const QString outcome = UpdateHub(link, h, context);
                std::lock_guard<std::mutex> lock(m);
                (outcome == QStringLiteral("done") ? DoneCount : FailedCount)++;
            };
            auto thread = std::make_unique<HubThread>(FanOut, h, job);
            // The thread object must not be destroyed inside its own signal, so erasing it is
            // deferred to the loop's next pass. After that, its port waits to leave the bus.
            QObject::connect(thread.get(), &HubThread::Done, &loop, [&, port = h.name.port] {
                // The thread object ends here, outside its own signal.
                QTimer::singleShot(0, &loop, [&, port] {
                    running.erase(port);
                    awaitingLeave.insert(port);
                    quitIfIdle();
                });
            });
            running.emplace(h.name.port, std::move(thread));
        }
    };

    // Notices come from whichever thread saw the change: each posts a bare event, and the scan
    // runs here, on the loop's thread. The event carries nothing the two threads would share.
    BusNotice notice(scan);
    // The callback may run on any thread. Posting a bare event moves the scan to the loop's
    // thread, and Qt takes ownership of the posted event.
    MainTap.setChangeCallback(
        [&notice] { QCoreApplication::postEvent(&notice, new QEvent(BusNotice::Type)); });
    // Also without change notifications, and for what a notification may have missed.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, scan);
    // Scans every second, whether or not notices arrive.
    poll.start(1000);
    if (E.stop)
        QObject::connect(E.stop, &StopControl::Requested, &loop, [&] { quitIfIdle(); });
    // The first scan runs as soon as the loop starts.
    QTimer::singleShot(0, &loop, scan);
    loop.exec();
    // The callback is cleared before notice, a local, goes out of scope, so no later change notice
    // can post to a destroyed object.
    MainTap.setChangeCallback(nullptr);
    Loop = nullptr;
    // quitIfIdle quits only when running is empty, so on the normal way out this destroys nothing.
    running.clear();
    return Summary();
}

// A count of 1 only sets Stopping and says so. Only Station reads that flag, so the other commands
// carry on. Any other count leaves the program at once with EXIT_FAILED.
void Cli::OnStop(int count) {
    if (count == 1) {
        Stopping = true;
        Out.Error(QCoreApplication::translate(
            "hidiap-cli", "stopping: no new run starts; the runs under way finish (signal again to "
                          "leave at once)"));
        return;
    }
    // Lists the ports whose hubs the Tracker reports in their boot loader, so the user knows which
    // hubs to update again.
    const QStringList ports = Tracker.PortsInBootLoader();
    // The live display ends before the final messages are printed.
    Out.EndLive();
    if (ports.isEmpty())
        Out.Error(QCoreApplication::translate("hidiap-cli",
                                              "leaving now; no hub was left in its boot loader"));
    else
        Out.Error(QCoreApplication::translate(
                      "hidiap-cli",
                      "leaving now; hubs in their boot loader: %1 (run the update again to "
                      "finish them)")
                      .arg(ports.join(QStringLiteral(", "))));
    // Without a leaveNow hook, _exit ends the process at once, without running destructors or exit
    // handlers, so runs under way are not waited for.
    if (E.leaveNow)
        E.leaveNow(EXIT_FAILED);
    else
        ::_exit(EXIT_FAILED);
}

int Cli::Run(const QString& command, const QCommandLineParser& p) {
    if (E.stop)
        StopConnection =
            QObject::connect(E.stop, &StopControl::Requested, E.stop, [this](int n) { OnStop(n); });
    const QStringList selectors = p.values(QStringLiteral("device"));
    const bool all = p.isSet(QStringLiteral("all"));
    // Refused for every command, before any hub is looked at.
    if (all && !selectors.isEmpty()) {
        Out.Error(
            QCoreApplication::translate("hidiap-cli", "--all and --device exclude each other"));
        return EXIT_USAGE;
    }
    // list and history need no selection, access check or journal member.
    if (command == QStringLiteral("list"))
        return List();
    if (command == QStringLiteral("history"))
        return History();
    if (command == QStringLiteral("update")) {
        ImageData image;
        // The image is loaded and checked before the journal is opened or any hub is enumerated,
        // so a bad image returns EXIT_BAD_IMAGE with nothing touched.
        if (const auto code = LoadImage(p.value(QStringLiteral("image")), image))
            return *code;
        Journal = std::make_unique<TJournal>(E.journalPath.isEmpty() ? TJournal::DefaultPath()
                                                                     : E.journalPath);
        // --wait goes straight to Station, which filters and checks each hub on every scan instead
        // of calling Select and CheckAccess. With --all there are no selectors, so the station
        // takes every hub.
        if (p.isSet(QStringLiteral("wait")))
            return Station(selectors, image);
        std::vector<HubEntry> hubs;
        if (const int code = Select(selectors, all, false, hubs); code >= 0)
            return code;
        if (const int code = CheckAccess(hubs); code >= 0)
            return code;
        return Update(hubs, image);
    }
    // version, rundata and leds reach this point. Leds needs the journal to settle calibrations.
    Journal = std::make_unique<TJournal>(E.journalPath.isEmpty() ? TJournal::DefaultPath()
                                                                 : E.journalPath);
    const bool single = command == QStringLiteral("rundata") || command == QStringLiteral("leds");
    // Checked before Select, so two --device values are refused even when they name the same hub.
    if (single && selectors.size() > 1) {
        Out.Error(QCoreApplication::translate("hidiap-cli", "%1 takes one --device").arg(command));
        return EXIT_USAGE;
    }
    std::optional<std::vector<std::pair<int, int>>> sets;
    // --set is parsed only for leds, and a malformed pair is a usage error before any hub is
    // chosen.
    if (command == QStringLiteral("leds") &&
        !(sets = ParseSets(p.values(QStringLiteral("set")), Out)))
        return EXIT_USAGE;
    std::vector<HubEntry> hubs;
    if (const int code = Select(selectors, all, single, hubs); code >= 0)
        return code;
    if (const int code = CheckAccess(hubs); code >= 0)
        return code;
    if (command == QStringLiteral("version"))
        return Version(hubs);
    if (command == QStringLiteral("rundata"))
        return RunData(hubs.front());
    // Only leds reaches this line, so sets holds its parsed values.
    return Leds(hubs.front(), *sets, p.isSet(QStringLiteral("store")));
}

} // namespace

// Two lines: the tool's version, then the built-in firmware's version, formatted as the version
// command formats it.
QString VersionText() {
    return QStringLiteral("hidiap-cli %1\n").arg(QStringLiteral(HIDIAP_VERSION)) +
           QCoreApplication::translate("hidiap-cli", "built-in firmware %1")
               .arg(FormatVersion(VersionHex(FIRMWARE_VERSION))) +
           QLatin1Char('\n');
}

// Returns the exit code. Every usage error is reported before any hub is enumerated, and a Cli is
// built only once the arguments are known to be valid.
int RunCli(const QStringList& arguments, CliEnv& env) {
    QCommandLineParser p;
    // "-device" is read as the long option --device rather than as a cluster of single-letter
    // options.
    p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    p.addOptions({
        {QStringLiteral("device"), QString(), QStringLiteral("SEL")},
        {QStringLiteral("all"), QString()},
        {QStringLiteral("wait"), QString()},
        {QStringLiteral("image"), QString(), QStringLiteral("FILE")},
        {QStringLiteral("set"), QString(), QStringLiteral("CHANNEL=VALUE")},
        {QStringLiteral("store"), QString()},
        {QStringLiteral("json"), QString()},
        {{QStringLiteral("h"), QStringLiteral("help")}, QString()},
        {QStringLiteral("version"), QString()},
    });
    // Looked for in the raw arguments before parsing, so that even parse errors come out in the
    // chosen mode. Only the exact spelling --json is recognised here.
    const bool json = arguments.contains(QStringLiteral("--json"));
    // JSON when asked for; otherwise live output when standard output is a terminal, and plain
    // lines when it is not.
    Output out(env.out, env.err,
               json ? Output::Mode::Json
                    : (env.outIsTerminal ? Output::Mode::Live : Output::Mode::Lines));
    auto usage = [&](const QString& message) {
        out.Error(message);
        env.err(QCoreApplication::translate("hidiap-cli", "Try 'hidiap-cli --help'.\n").toUtf8());
        return EXIT_USAGE;
    };
    // QCommandLineParser::parse takes the first element as the program name, hence the one placed
    // in front.
    if (!p.parse(QStringList{QStringLiteral("hidiap-cli")} + arguments))
        return usage(p.errorText());
    // --help and --version win over every later check, so they work even with a missing or unknown
    // command.
    if (p.isSet(QStringLiteral("help"))) {
        env.out(HelpText().toUtf8());
        return EXIT_DONE;
    }
    if (p.isSet(QStringLiteral("version"))) {
        env.out(VersionText().toUtf8());
        return EXIT_DONE;
    }
    const QStringList positional = p.positionalArguments();
    if (positional.isEmpty())
        return usage(QCoreApplication::translate("hidiap-cli", "a command is missing"));
    const QString command = positional.front();
    if (!COMMANDS.contains(command))
        return usage(
            QCoreApplication::translate("hidiap-cli", "unknown command \"%1\"").arg(command));
    if (positional.size() > 1)
        return usage(QCoreApplication::translate("hidiap-cli", "unexpected argument \"%1\"")
                         .arg(positional.at(1)));
    // Neither --help nor --version reaches this loop, since both returned above. --json is allowed
    // with every command, and "h" is mapped to "help" for the message.
    const QStringList allowed = OptionsOf(command);
    for (const QString& name : p.optionNames()) {
        const QString longName = name == QStringLiteral("h") ? QStringLiteral("help") : name;
        if (longName != QStringLiteral("json") && !allowed.contains(longName))
            return usage(QCoreApplication::translate("hidiap-cli", "%1 does not take --%2")
                             .arg(command, longName));
    }
    // Checked after the arguments, so usage errors are reported even when there is no backend.
    if (!env.backend)
        return usage(QCoreApplication::translate("hidiap-cli", "no HID backend"));
    // The Cli lives until Run returns; its destructor then releases every hold the command took.
    Cli cli(env, out);
    return cli.Run(command, p);
}

} // namespace hidiapcli

// The real tool as a process (the demo build: the same sources over emulated hubs whose state
// lives in a file, so it outlives a killed process).
#include "BusState.h"
#include "CliFixture.h"
#include "HidIap.h"
#include "HubSession.h"
#include "UpdateTexts.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>
#include <set>

using namespace clitest;

namespace {

struct HubFile {
    int n;
    const char* mode = "application";
};

class Tool {
public:
    Tool() {
        statePath = dir.path() + QStringLiteral("/bus.json");
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HIDIAP_EMU_STATE"), statePath);
        env.insert(QStringLiteral("XDG_STATE_HOME"), dir.path() + QStringLiteral("/state"));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    }

    void WriteBus(const std::vector<HubFile>& hubs) {
        QJsonArray list;
        for (const HubFile& h : hubs) {
            QJsonObject o;
            o.insert(QStringLiteral("name"), QStringLiteral("hub%1").arg(h.n));
            o.insert(QStringLiteral("port"), QStringLiteral("usb1/1-%1").arg(h.n + 1));
            o.insert(QStringLiteral("mode"), QString::fromLatin1(h.mode));
            o.insert(QStringLiteral("version"), QStringLiteral("11141225"));
            QJsonArray leds;
            for (std::uint8_t v : OwnLeds(h.n))
                leds.append(v);
            o.insert(QStringLiteral("stored"), leds);
            list.append(o);
        }
        QJsonObject root;
        root.insert(QStringLiteral("hubs"), list);
        QFile f(statePath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(root).toJson());
    }

    QJsonObject HubState(int n) const {
        QFile f(statePath);
        f.open(QIODevice::ReadOnly);
        for (const QJsonValue& v :
             QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("hubs")).toArray())
            if (v.toObject().value(QStringLiteral("name")).toString() ==
                QStringLiteral("hub%1").arg(n))
                return v.toObject();
        return {};
    }

    void Start(const QStringList& args) {
        p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        p->start(QStringLiteral(CLI_DEMO_PATH), args);
        ASSERT_TRUE(p->waitForStarted(10000));
        buffer.clear();
        events.clear();
        err.clear();
    }

    // Reads events until one satisfies the condition; false when the process ended first.
    bool ReadUntil(const std::function<bool(const QJsonObject&)>& wanted, int timeoutMs = 60000) {
        QElapsedTimer t;
        t.start();
        for (;;) {
            while (buffer.contains('\n')) {
                const qsizetype end = buffer.indexOf('\n');
                const QByteArray line = buffer.left(end);
                buffer.remove(0, end + 1);
                const QJsonObject e = QJsonDocument::fromJson(line).object();
                events.push_back(e);
                if (wanted(e))
                    return true;
            }
            if (p->state() == QProcess::NotRunning || t.elapsed() > timeoutMs)
                return false;
            p->waitForReadyRead(100);
            buffer += p->readAllStandardOutput();
        }
    }

    bool WaitForError(const char* text, int timeoutMs = 30000) {
        QElapsedTimer t;
        t.start();
        while (!err.contains(text)) {
            if (p->state() == QProcess::NotRunning || t.elapsed() > timeoutMs)
                return false;
            p->waitForReadyRead(50);
            err += p->readAllStandardError();
        }
        return true;
    }

    int Finish(int timeoutMs = 60000) {
        p->waitForFinished(timeoutMs);
        buffer += p->readAllStandardOutput();
        ReadUntil([](const QJsonObject&) { return false; }, 0);
        err += p->readAllStandardError();
        return p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
    }

    int Run(const QStringList& args) {
        Start(args);
        return Finish();
    }

    QJsonObject ResultOf(int n) const {
        for (const QJsonObject& e : events)
            if (e.value(QStringLiteral("event")).toString() == QStringLiteral("result") &&
                e.value(QStringLiteral("port")).toString() == CliBus::PortOf(n))
                return e;
        return {};
    }

    QTemporaryDir dir;
    QString statePath;
    QProcessEnvironment env;
    std::unique_ptr<QProcess> p;
    QByteArray buffer;
    QByteArray err;
    std::vector<QJsonObject> events;
};

bool IsPhase(const QJsonObject& e, const char* phase) {
    return e.value(QStringLiteral("event")).toString() == QStringLiteral("phase") &&
           e.value(QStringLiteral("phase")).toString() == QString::fromLatin1(phase);
}

QJsonArray LedsJson(const LedValues& leds) {
    QJsonArray a;
    for (std::uint8_t v : leds)
        a.append(v);
    return a;
}

// SIGKILL of the real process in each phase of a run; the next update of that hub ends with
// its own calibration stored, whatever state the kill left the hub in.
class KilledIn : public ::testing::TestWithParam<const char*> {};

TEST_P(KilledIn, NextUpdateStoresTheHubsOwnCalibration) {
    const std::string phase = GetParam();
    Tool tool;
    tool.WriteBus({{1}});
    tool.Start({QStringLiteral("update"), QStringLiteral("--json")});
    const bool reached = tool.ReadUntil([&](const QJsonObject& e) {
        if (phase == "image")
            return e.value(QStringLiteral("event")).toString() == QStringLiteral("progress") &&
                   e.value(QStringLiteral("record")).toInt() >= 100;
        return IsPhase(e, phase.c_str());
    });
    ASSERT_TRUE(reached) << tool.p->readAllStandardError().toStdString();
    ::kill(static_cast<pid_t>(tool.p->processId()), SIGKILL);
    EXPECT_EQ(tool.Finish(), -1);
    // The killed run made its begin record durable, with the values it read from the hub.
    const auto runs =
        hidiap::TJournal(tool.dir.path() + QStringLiteral("/state/hidiap/journal.jsonl")).Runs();
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_TRUE(runs[0].begin.leds.has_value()) << "the hub did not answer CMD_GET_LEDS";
    EXPECT_EQ(*runs[0].begin.leds, OwnLeds(1));
    const QJsonObject killed = tool.HubState(1);
    SCOPED_TRACE(QJsonDocument(killed).toJson(QJsonDocument::Compact).toStdString());
    // The kill left the hub where a lost calibration shows: in its boot loader, or on the new
    // firmware with the factory values.
    if (phase == "image") {
        EXPECT_EQ(killed.value(QStringLiteral("mode")).toString(), QStringLiteral("bootloader"));
    }
    if (phase == "restarting") {
        EXPECT_EQ(killed.value(QStringLiteral("stored")).toArray(), LedsJson(FACTORY));
    }

    QElapsedTimer rerun;
    rerun.start();
    ASSERT_EQ(tool.Run({QStringLiteral("update"), QStringLiteral("--json")}), 0)
        << tool.err.toStdString() << "\n"
        << [&] {
               QFile j(tool.dir.path() + QStringLiteral("/state/hidiap/journal.jsonl"));
               j.open(QIODevice::ReadOnly);
               return j.readAll().toStdString();
           }();
    const qint64 ms = rerun.elapsed();
    EXPECT_EQ(tool.ResultOf(1).value(QStringLiteral("outcome")).toString(), QStringLiteral("done"));
    // Progress at most about ten times a second, the last one complete.
    std::vector<QJsonObject> progress;
    for (const QJsonObject& e : tool.events)
        if (e.value(QStringLiteral("event")).toString() == QStringLiteral("progress"))
            progress.push_back(e);
    ASSERT_FALSE(progress.empty());
    EXPECT_LE(static_cast<qint64>(progress.size()), ms / 100 + 2);
    EXPECT_EQ(progress.back().value(QStringLiteral("record")).toInt(), 625);
    EXPECT_EQ(progress.back().value(QStringLiteral("records")).toInt(), 625);
    const QJsonObject after = tool.HubState(1);
    EXPECT_EQ(after.value(QStringLiteral("stored")).toArray(), LedsJson(OwnLeds(1)))
        << QJsonDocument(after).toJson(QJsonDocument::Compact).toStdString() << "\n"
        << QJsonDocument(tool.ResultOf(1)).toJson(QJsonDocument::Compact).toStdString() << "\n"
        << tool.err.toStdString();
    EXPECT_EQ(after.value(QStringLiteral("version")).toString(), QStringLiteral("11150906"));
    EXPECT_EQ(after.value(QStringLiteral("mode")).toString(), QStringLiteral("application"));
}

INSTANTIATE_TEST_SUITE_P(Phases, KilledIn,
                         ::testing::Values("entering", "image", "restarting", "calibration"));

// SIGINT in the middle of a station's runs: they end, the summary follows, the exit code is
// theirs. A second signal leaves at once, naming the hubs in their boot loader, and the next
// update finishes them with their own calibration.
TEST(Signals, OneSignalFinishesTheRunsTwoLeaveAtOnce) {
    Tool tool;
    tool.WriteBus({{1}, {2}});
    tool.Start({QStringLiteral("update"), QStringLiteral("--wait"), QStringLiteral("--json")});
    std::set<QString> inImage;
    ASSERT_TRUE(tool.ReadUntil([&](const QJsonObject& e) {
        if (IsPhase(e, "image"))
            inImage.insert(e.value(QStringLiteral("port")).toString());
        return inImage.size() == 2;
    }));
    ::kill(static_cast<pid_t>(tool.p->processId()), SIGINT);
    EXPECT_EQ(tool.Finish(), 0) << tool.err.toStdString();
    EXPECT_EQ(tool.ResultOf(1).value(QStringLiteral("outcome")).toString(), QStringLiteral("done"));
    EXPECT_EQ(tool.ResultOf(2).value(QStringLiteral("outcome")).toString(), QStringLiteral("done"));
    ASSERT_FALSE(tool.events.empty());
    EXPECT_EQ(tool.events.back().value(QStringLiteral("event")).toString(),
              QStringLiteral("summary"));
    EXPECT_EQ(tool.events.back().value(QStringLiteral("done")).toInt(), 2);

    // Again from the start, with two signals.
    tool.WriteBus({{1}, {2}});
    tool.Start({QStringLiteral("update"), QStringLiteral("--wait"), QStringLiteral("--json")});
    inImage.clear();
    ASSERT_TRUE(tool.ReadUntil([&](const QJsonObject& e) {
        if (IsPhase(e, "image"))
            inImage.insert(e.value(QStringLiteral("port")).toString());
        return inImage.size() == 2;
    }));
    // Two signals sent at once may reach the process as one: the second follows once the first
    // was taken.
    ::kill(static_cast<pid_t>(tool.p->processId()), SIGINT);
    ASSERT_TRUE(tool.WaitForError("stopping"));
    ::kill(static_cast<pid_t>(tool.p->processId()), SIGINT);
    EXPECT_EQ(tool.Finish(5000), 1);
    EXPECT_TRUE(tool.err.contains("1-2, 1-3")) << tool.err.toStdString();
    EXPECT_TRUE(tool.ResultOf(1).isEmpty());

    const auto events = [&] {
        std::string text = tool.err.toStdString();
        for (const QJsonObject& e : tool.events)
            text += QJsonDocument(e).toJson(QJsonDocument::Compact).toStdString() + "\n";
        return text;
    };
    const QStringList all{QStringLiteral("update"), QStringLiteral("--all"),
                          QStringLiteral("--json")};
    int code = tool.Run(all);
    if (code == 1) {
        // Two hubs' records at once on a machine loaded by other work can make one record
        // frame miss all three of its 100 ms attempts. That run ends "超时." with the hub in
        // its boot loader and its values still carried, and the next update finishes it, as a
        // user would run it again. Nothing but a time-out is excused.
        for (int n = 1; n <= 2; ++n) {
            const QString outcome = tool.ResultOf(n).value(QStringLiteral("outcome")).toString();
            EXPECT_TRUE(outcome == QStringLiteral("done") || outcome == QStringLiteral("timeout"))
                << n << ": " << events();
        }
        code = tool.Run(all);
    }
    ASSERT_EQ(code, 0) << events();
    for (int n = 1; n <= 2; ++n)
        EXPECT_EQ(tool.HubState(n).value(QStringLiteral("stored")).toArray(), LedsJson(OwnLeds(n)))
            << n;
}

// Usage and image errors through the real program: nothing on standard output but JSON, the
// message on standard error.
TEST(Process, UsageAndImageErrors) {
    Tool tool;
    tool.WriteBus({{1}});
    EXPECT_EQ(tool.Run({QStringLiteral("frobnicate"), QStringLiteral("--json")}), 64);
    EXPECT_TRUE(tool.events.empty());
    EXPECT_TRUE(tool.err.contains("frobnicate"));
    const QString bad = tool.dir.path() + QStringLiteral("/bad.txt");
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(":1XX\r\n");
    f.close();
    EXPECT_EQ(tool.Run({QStringLiteral("update"), QStringLiteral("--image"), bad,
                        QStringLiteral("--json")}),
              65);
    EXPECT_TRUE(tool.events.empty());
    EXPECT_EQ(tool.HubState(1).value(QStringLiteral("version")).toString(),
              QStringLiteral("11141225"));
    EXPECT_EQ(tool.Run({QStringLiteral("--version")}), 0);
}

// Two programs and one hub: a second tool started while one updates the hub leaves it alone.
TEST(OneHub, ASecondToolLeavesAHubInUseAlone) {
    Tool first;
    first.WriteBus({{1}});
    first.Start({QStringLiteral("update"), QStringLiteral("--json")});
    ASSERT_TRUE(first.ReadUntil([](const QJsonObject& e) { return IsPhase(e, "image"); }))
        << first.p->readAllStandardError().toStdString();

    Tool second;
    second.env = first.env;
    second.statePath = first.statePath;
    EXPECT_EQ(second.Run({QStringLiteral("version"), QStringLiteral("--json")}), 77);
    EXPECT_TRUE(second.err.contains("in use by another program")) << second.err.toStdString();
    EXPECT_TRUE(second.events.empty());

    EXPECT_EQ(first.Finish(), 0) << first.err.toStdString();
    EXPECT_EQ(first.ResultOf(1).value(QStringLiteral("outcome")).toString(),
              QStringLiteral("done"));
    // Free again: the next tool takes it.
    EXPECT_EQ(second.Run({QStringLiteral("version"), QStringLiteral("--json")}), 0)
        << second.err.toStdString();
}

// The window beside the tool: while the tool updates the hub the window opens nothing, says
// in its bottom strip that another program uses the hub, and its buttons log the same; when the
// tool is killed the window takes the hub without a replug.
TEST(OneHub, TheWindowLeavesAHubTheToolDrivesAndTakesItWhenTheToolDies) {
    namespace ut = hidiap::updatetexts;
    Tool tool;
    tool.WriteBus({{1}});
    // The window's own bus: the hub as the file has it before the tool starts.
    emuhub::EmulatedBus bus;
    emuhub::BusStateFile file(tool.statePath);
    QString error;
    ASSERT_TRUE(file.Load(bus, &error)) << error.toStdString();
    ASSERT_EQ(bus.devices().size(), 1u);
    const emuhub::EmulatedDevice& hub = *bus.devices().front();

    // An image long enough (about 13 s of frames) that the tool is still at it when it is
    // killed, however slowly the window comes up.
    const QString image = tool.dir.path() + QStringLiteral("/long.txt");
    QFile imageFile(image);
    ASSERT_TRUE(imageFile.open(QIODevice::WriteOnly));
    imageFile.write(SmallImage(3000));
    imageFile.close();
    tool.Start(
        {QStringLiteral("update"), QStringLiteral("--image"), image, QStringLiteral("--json")});
    ASSERT_TRUE(tool.ReadUntil([](const QJsonObject& e) { return IsPhase(e, "entering"); }))
        << tool.p->readAllStandardError().toStdString();

    TfrmMain w(bus);
    w.show();
    ASSERT_TRUE(PumpUntil([&] { return w.FHidCtl->ScanCount() >= 2; }));
    const auto lampIs = [&](int image) {
        return w.imgIndicator->pixmap().toImage() ==
               w.ilLED[static_cast<std::size_t>(image)].toImage();
    };
    const QString inUse = QString::fromUtf8(ut::HUB_IN_USE);
    EXPECT_EQ(w.FHub, nullptr);
    EXPECT_TRUE(lampIs(1));
    EXPECT_TRUE(w.lblHubNotice->isVisible());
    EXPECT_EQ(w.lblHubNotice->text(), inUse);
    w.pgcMain->setCurrentWidget(w.rztbshtUpdate);
    w.btnConnect->click();
    EXPECT_EQ(w.mmoUplog->toPlainText(), inUse);
    w.btnUpdate->click();
    EXPECT_EQ(w.mmoUplog->toPlainText(), inUse);
    EXPECT_EQ(hub.openHandleCount(), 0);
    EXPECT_TRUE(bus.trace().receivedCommands().empty());

    ::kill(static_cast<pid_t>(tool.p->processId()), SIGKILL);
    EXPECT_EQ(tool.Finish(), -1);
    // Nothing announces the end of the tool's hold: the window tries once a second.
    ASSERT_TRUE(PumpUntil([&] { return w.FHub != nullptr; }, 4000));
    EXPECT_TRUE(lampIs(0));
    EXPECT_FALSE(w.lblHubNotice->isVisible());
    w.btnConnect->click();
    EXPECT_EQ(w.mmoUplog->toPlainText(), inUse); // nothing more logged: the hub answered
    EXPECT_EQ(w.lblDeviceVersion->text(), QStringLiteral("版本: 1.1.14.1225"));
    EXPECT_EQ(bus.trace().receivedCommands(),
              (std::vector<std::uint8_t>{hublink::CMD_GET_VERSION, hublink::CMD_GET_VERSION}));
}

// The station beside a program that drives one of its hubs: the other hubs are updated at once,
// that one waits, named once on standard error, and is updated when the program lets it go.
TEST(OneHub, TheStationWaitsForAHubAnotherProgramDrives) {
    Tool tool;
    tool.WriteBus({{1}, {2}});
    emuhub::EmulatedBus bus;
    emuhub::BusStateFile file(tool.statePath);
    QString error;
    ASSERT_TRUE(file.Load(bus, &error)) << error.toStdString();
    auto other = std::make_unique<hublink::THubSession>(bus);
    other->SetOwnHub(bus.devices().front()->usbPort()); // hub1, on 1-2
    other->Start();
    ASSERT_TRUE(PumpUntil([&] { return other->FHub != nullptr; }));

    tool.Start({QStringLiteral("update"), QStringLiteral("--wait"), QStringLiteral("--json")});
    ASSERT_TRUE(tool.ReadUntil([](const QJsonObject& e) {
        return e.value(QStringLiteral("event")).toString() == QStringLiteral("result");
    })) << tool.err.toStdString();
    EXPECT_EQ(tool.ResultOf(2).value(QStringLiteral("outcome")).toString(), QStringLiteral("done"));
    EXPECT_TRUE(tool.ResultOf(1).isEmpty());
    for (const QJsonObject& e : tool.events)
        EXPECT_NE(e.value(QStringLiteral("port")).toString(), QStringLiteral("1-2"))
            << QJsonDocument(e).toJson(QJsonDocument::Compact).toStdString();
    EXPECT_TRUE(tool.WaitForError("in use by another program"));

    other.reset();
    EXPECT_TRUE(tool.ReadUntil([](const QJsonObject& e) {
        return e.value(QStringLiteral("event")).toString() == QStringLiteral("result") &&
               e.value(QStringLiteral("port")).toString() == QStringLiteral("1-2");
    })) << tool.err.toStdString();
    ::kill(static_cast<pid_t>(tool.p->processId()), SIGINT);
    EXPECT_EQ(tool.Finish(), 0) << tool.err.toStdString();
    EXPECT_EQ(tool.ResultOf(1).value(QStringLiteral("outcome")).toString(), QStringLiteral("done"));
    EXPECT_EQ(tool.err.count("in use by another program"), 1) << tool.err.toStdString();
}

} // namespace

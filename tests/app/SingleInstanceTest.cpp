// One window per user: a second start of the real program hands over to the running window and
// ends.
#include "SingleInstance.h"
#include "EmulatedHub.h"
#include "HidIap.h"
#include "Pump.h"

#include <QApplication>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// The folder a program started with XDG_RUNTIME_DIR=runtime uses.
QString ProgramFolder(const QTemporaryDir& runtime) {
    const QString folder = runtime.path() + QStringLiteral("/hidiap");
    ::mkdir(QFile::encodeName(folder).constData(), 0700);
    return folder;
}

} // namespace

TEST(SingleInstance, ASecondStartShowsTheRunningWindowAndEnds) {
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    emuhub::EmulatedBus bus;
    TfrmMain w(bus);
    TSingleInstance first(ProgramFolder(runtime));
    ASSERT_TRUE(first.Claim());
    int asked = 0;
    first.OnActivate = [&] {
        ++asked;
        BringToFront(w);
    };
    w.show();
    w.showMinimized();
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(PumpUntil([&] { return other.isActiveWindow(); }));

    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    second.setProcessEnvironment(env);
    second.start(QStringLiteral(HIDIAP_PATH), {});
    ASSERT_TRUE(second.waitForStarted(10000));
    // The second start waits for this window's answer, so the event loop runs meanwhile.
    const bool ended = PumpUntil([&] { return second.state() == QProcess::NotRunning; }, 20000);
    if (!ended) {
        second.kill();
        second.waitForFinished(5000);
    }
    ASSERT_TRUE(ended) << "a second window was started";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(PumpUntil([&] { return w.isActiveWindow(); }));
    EXPECT_FALSE(w.isMinimized());
}

// A first instance that crashed leaves its socket behind but not its lock: the next start is
// the first again and takes requests.
TEST(SingleInstance, ASocketLeftByACrashDoesNotStopTheNextStart) {
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const QString folder = ProgramFolder(runtime);
    QFile stale(folder + QStringLiteral("/window"));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    TSingleInstance next(folder);
    ASSERT_TRUE(next.Claim());
    QLocalSocket socket;
    socket.connectToServer(folder + QStringLiteral("/window"));
    EXPECT_TRUE(socket.waitForConnected(2000)) << socket.errorString().toStdString();
}

/*
 * Keeps to one window per runtime folder. The first start takes an exclusive flock on window.lock
 * there and listens on a local socket beside it. A later start fails to lock, sends the show line
 * to that socket and gets false from Claim once answered or timed out. Serve answers each line
 * with ok and calls OnActivate for a show request; BringToFront restores and raises the window.
 */
#include "SingleInstance.h"

#include "HubLock.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QWidget>

#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// A second start waits this long for the first to take its request: the first may itself be
// starting and not listen yet.
constexpr int HAND_OVER_MS = 5000;
// A whole line with its newline, because Serve reads with readLine and compares the line as read.
const QByteArray SHOW_REQUEST = "show\n";

} // namespace

TSingleInstance::TSingleInstance(QString folder, QObject* parent)
    : QObject(parent), FFolder(std::move(folder)) {
    // If the runtime directory is empty too, Claim allows the start without any lock.
    if (FFolder.isEmpty())
        FFolder = QFile::decodeName(QByteArray::fromStdString(hublink::RuntimeDirectory()));
}

TSingleInstance::~TSingleInstance() {
    if (FServer)
        FServer->close();
    if (FLockFd >= 0)
        ::close(FLockFd);
}

bool TSingleInstance::Claim() {
    if (FFolder.isEmpty())
        return true;
    const QByteArray lockPath = QFile::encodeName(FFolder + QStringLiteral("/window.lock"));
    const QString socketPath = FFolder + QStringLiteral("/window");
    // O_NOFOLLOW refuses a symbolic link at the lock path and 0600 keeps the file to its owner; if
    // opening fails the start goes ahead unchecked.
    FLockFd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (FLockFd < 0)
        return true;
    // LOCK_NB fails at once while another process holds the lock; the kernel drops a flock when
    // its holder exits, so a crashed instance leaves it free.
    if (::flock(FLockFd, LOCK_EX | LOCK_NB) == 0) {
        // The lock says no other instance runs: a socket left behind by one that crashed is
        // stale and goes.
        QLocalServer::removeServer(socketPath);
        FServer = new QLocalServer(this);
        // Only the same user may connect to the socket.
        FServer->setSocketOptions(QLocalServer::UserAccessOption);
        connect(FServer, &QLocalServer::newConnection, this, [this] { Serve(); });
        // A failed listen only warns; this window still starts.
        if (!FServer->listen(socketPath))
            std::fprintf(stderr, "hidiap: warning: a second start cannot reach this window (%s)\n",
                         qPrintable(FServer->errorString()));
        return true;
    }
    ::close(FLockFd);
    FLockFd = -1;
    QElapsedTimer waited;
    waited.start();
    // Checked only between rounds: each round can spend 1000 ms connecting, 1000 ms writing and
    // 5000 ms awaiting the answer, plus a 100 ms pause, so a round begun at 4900 ms can run past
    // 11 s.
    while (waited.elapsed() < HAND_OVER_MS) {
        QLocalSocket socket;
        socket.connectToServer(socketPath);
        if (socket.waitForConnected(1000)) {
            socket.write(SHOW_REQUEST);
            // The answer tells that the first instance has taken the request.
            if (socket.waitForBytesWritten(1000) && socket.waitForReadyRead(HAND_OVER_MS))
                return false;
        }
        QThread::msleep(100);
    }
    // Even unanswered, a held lock means false: no second window starts.
    std::fprintf(stderr, "hidiap: another hidiap runs but did not answer; not starting a "
                         "second window\n");
    return false;
}

void TSingleInstance::Serve() {
    // Takes every pending connection, as one signal may stand for several.
    while (QLocalSocket* socket = FServer->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // A partial line stays buffered until the next readyRead completes it.
            if (!socket->canReadLine())
                return;
            const QByteArray request = socket->readLine();
            if (request == SHOW_REQUEST && OnActivate)
                OnActivate();
            // Any complete line gets an answer, as the sender waits only for some bytes to read.
            socket->write("ok\n");
            socket->flush();
            socket->disconnectFromServer();
        });
    }
}

void BringToFront(QWidget& window) {
    // Clears the minimized bit, keeps the other state bits and adds the active one.
    window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window.show();
    window.raise();
    window.activateWindow();
    // If the window system refuses activation, the window asks for attention instead.
    if (!window.isActiveWindow())
        QApplication::alert(&window);
}

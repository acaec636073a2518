#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QLocalServer;
class QWidget;

// One window per user: a second start of the program hands over to the first and ends. The
// first holds a lock file in the user's runtime folder for as long as it runs (the kernel ends
// the lock with it, also after a crash) and listens on a local socket beside it; a later start
// that finds the lock held tells the first, over the socket, to show its window.
class TSingleInstance : public QObject {
    Q_OBJECT
public:
    // folder: where the lock and the socket live; empty: the user's runtime folder.
    explicit TSingleInstance(QString folder = QString(), QObject* parent = nullptr);
    ~TSingleInstance() override;

    // True when this is the only instance (it now takes requests), or when no runtime folder
    // can be had (every start then has its window). False when another instance runs and was
    // asked to show its window: this one should end.
    bool Claim();

    // Runs in the first instance at each later start.
    std::function<void()> OnActivate;

private:
    void Serve();

    QString FFolder;
    int FLockFd = -1;
    QLocalServer* FServer = nullptr;
};

// Brings the window to the front: restored if minimised, raised and activated. A window
// manager or compositor may refuse the activation (Wayland does without a token the user's own
// action gave); the window is then marked as wanting attention.
void BringToFront(QWidget& window);

// Renders the main window over the emulated hub and saves it as a PNG, offscreen:
//   hidiap-screenshot <out.png> [home|update|tool] [connect|update|keyboard|denied|in-use]
// The optional action runs a version check or a whole update before the grab, or (keyboard)
// gives the page's module button the keyboard focus, as Tab does. With denied the hub's node
// refuses the user (no udev rule): the grab waits for the window to say so and, on the Update
// page, clicks the version check. With in-use another program holds the hub first, and a
// version check runs.
#include "EmulatedHub.h"
#include "HidIap.h"
#include "HubImage.h"
#include "HubSession.h"
#include "SkinAccess.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

#include <cstdio>
#include <memory>

namespace {

void Pump(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: %s out.png [home|update|tool] "
                     "[connect|update|keyboard|denied|in-use]\n",
                     argv[0]);
        return 2;
    }
    const QString page = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("home");
    const QString action = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();

    emuhub::EmulatedBus bus;
    emuhub::EmulatedHub& hub = bus.addHub();
    hub.setReenumerationDelays(emuhub::Ms(100), emuhub::Ms(200));
    const bool denied = action == QLatin1String("denied");
    hub.setOpenDenied(denied);
    hub.plug();
    // Another program: a bus of its own with the same hub, sharing the hubs' locks.
    emuhub::EmulatedBus otherBus;
    std::unique_ptr<hublink::THubSession> other;
    if (action == QLatin1String("in-use")) {
        otherBus.setLockDirectory(bus.lockDirectory());
        emuhub::EmulatedHub& same = otherBus.addHub();
        same.setUsbPort(hub.usbPort());
        same.plug();
        other = std::make_unique<hublink::THubSession>(otherBus);
        other->Start();
        Pump(300);
    }
    TfrmMain w(bus);
    hub.setExpectedImage(emuhub::RecordsOf(*FirmwareLines));
    w.show();
    Pump(300);
    // The window says so once udev's event and the layer's retries have passed.
    for (int waited = 0; denied && w.lblHubNotice->isHidden() && waited < 3000; waited += 50)
        Pump(50);
    if (page == QLatin1String("update"))
        QCoreApplication::postEvent(&w, new TSkinMessage(WM_SKIN_COMMAND, 101, 4));
    else if (page == QLatin1String("tool"))
        QCoreApplication::postEvent(&w, new TSkinMessage(WM_SKIN_COMMAND, 103, -1));
    Pump(100);
    if (action == QLatin1String("connect") || action == QLatin1String("in-use") ||
        (denied && page == QLatin1String("update")))
        w.btnConnect->click();
    else if (action == QLatin1String("update"))
        w.btnUpdate->click();
    else if (action == QLatin1String("keyboard")) {
        w.activateWindow();
        Pump(50);
        for (qint32 i = 0; i < w.FControlCount; ++i)
            if (w.FControls[static_cast<std::size_t>(i)].Selected)
                w.ElementProxy(i)->setFocus(Qt::TabFocusReason);
    }
    Pump(200);
    if (!w.grab().save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}

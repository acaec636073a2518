// Renders the main window over the emulated hub and saves it as a PNG, offscreen:
//   hidiap-screenshot <out.png> [home|update|tool] [connect|update|keyboard|denied]
// The optional action runs a version check or a whole update before the grab, or (keyboard)
// gives the page's module button the keyboard focus, as Tab does. With denied the hub's node
// refuses the user (no udev rule): the grab waits for the window to say so and, on the Update
// page, clicks the version check.
#include "EmulatedHub.h"
#include "HidIap.h"
#include "HubImage.h"
#include "SkinAccess.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

#include <cstdio>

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
                     "usage: %s out.png [home|update|tool] [connect|update|keyboard|denied]\n",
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
    TfrmMain w(bus);
    hub.setExpectedImage(emuhub::RecordsOf(*FirmwareLines));
    w.show();
    Pump(300);
    // The window says so once udev's event and the layer's retries have passed.
    for (int waited = 0; denied && w.lblAccess->isHidden() && waited < 3000; waited += 50)
        Pump(50);
    if (page == QLatin1String("update"))
        QCoreApplication::postEvent(&w, new TSkinMessage(WM_SKIN_COMMAND, 101, 4));
    else if (page == QLatin1String("tool"))
        QCoreApplication::postEvent(&w, new TSkinMessage(WM_SKIN_COMMAND, 103, -1));
    Pump(100);
    if (action == QLatin1String("connect") || (denied && page == QLatin1String("update")))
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

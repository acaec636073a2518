// hidiap-demo: the updater's main window with the emulated hub in place of the hardware, and a
// control window of its own to plug devices, set the hub's answers and faults, and watch the
// frames.
//
// HIDIAP_DEMO_SCREENSHOT=file.png grabs both windows side by side into the file after
// HIDIAP_DEMO_SCREENSHOT_MS (default 3000) and quits: a look at the demo without a display.
// With HIDIAP_DEMO_SCREENSHOT_SCREEN=1 it grabs the whole screen instead, the windows where
// they are (on a display server such as Xvfb). So that the picture shows frames, the version
// check is clicked 1.5 s after start; with HIDIAP_DEMO_SCREENSHOT_UPDATE=1 the update is
// clicked too, and the picture waits for its end. Before quitting it checks what a look at
// the picture would (both windows on the screen, the trace, a completed update) and exits
// with 2 when something is wrong.
#include "ControlWindow.h"
#include "DrainingBackend.h"
#include "EmulatedHub.h"
#include "HidIap.h"
#include "Placement.h"
#include "ResourceLookup.h"
#include "VersionText.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <cstdio>

namespace {

constexpr int WINDOW_GAP = 12;

// The height of the main window's caption band: its caption buttons and a little room below.
int captionBand(const TfrmMain& main) {
    int bottom = 0;
    for (qint32 i = 0; i < main.FCaptionCount && i < main.FControlCount; ++i) {
        const TSkinControl& c = main.FControls[static_cast<std::size_t>(i)];
        bottom = std::max(bottom, c.Top + c.Height);
    }
    return bottom + 6;
}

// Puts the control window on the main window's screen (see PlaceWindows), moving the main
// window when that makes room. The control window's frame is known only once the window
// manager has framed it, so this runs again then.
void placeWindows(TfrmMain& main, demo::ControlWindow& control) {
    const QScreen* screen = main.screen();
    if (!screen)
        return;
    const QRect frame = control.frameGeometry();
    const QSize margins = frame.size() - control.geometry().size();
    const demo::WindowPlacement p =
        demo::PlaceWindows(screen->availableGeometry(), main.frameGeometry(),
                           control.preferredSize() + margins, WINDOW_GAP, captionBand(main));
    if (p.main.topLeft() != main.frameGeometry().topLeft())
        main.move(p.main.topLeft());
    control.resize(p.control.size() - margins);
    control.move(p.control.topLeft());
}

// What a look at the screen would check: both windows on the main window's screen, and side
// by side when the screen is wide enough for both.
QStringList placementProblems(QWidget& main, QWidget& control, const QSize& controlPreferred) {
    QStringList problems;
    const QScreen* screen = main.screen();
    if (!screen)
        return {QStringLiteral("the main window has no screen")};
    const QRect avail = screen->availableGeometry();
    const QRect m = main.frameGeometry();
    const QRect c = control.frameGeometry();
    auto text = [](const QRect& r) {
        return QStringLiteral("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
    };
    // On a screen smaller than the main window (Qt's offscreen screen is 800 x 800) only its
    // top-left corner can be kept on it.
    const bool mainFits = m.width() <= avail.width() && m.height() <= avail.height();
    if (mainFits ? !avail.contains(m) : !avail.contains(m.topLeft()))
        problems << QStringLiteral("the main window %1 is not inside the screen's %2")
                        .arg(text(m), text(avail));
    if (!avail.contains(c))
        problems << QStringLiteral("the control window %1 is not inside the screen's %2")
                        .arg(text(c), text(avail));
    const int margins = c.width() - control.width();
    if (m.width() + WINDOW_GAP + controlPreferred.width() + margins <= avail.width() &&
        c.intersects(m))
        problems << QStringLiteral("the control window overlaps the main window on a screen "
                                   "wide enough for both");
    return problems;
}

bool saveScreenshot(QWidget& main, QWidget& control, const QString& file) {
    const QPixmap a = main.grab();
    const QPixmap b = control.grab();
    QImage out(a.width() + WINDOW_GAP + b.width(), std::max(a.height(), b.height()),
               QImage::Format_RGB32);
    out.fill(QColor(0x30, 0x30, 0x34));
    QPainter p(&out);
    p.drawPixmap(0, 0, a);
    p.drawPixmap(a.width() + WINDOW_GAP, 0, b);
    p.end();
    return out.save(file, "PNG");
}

// The whole screen as the display server shows it, windows where they are.
bool saveScreen(QWidget& main, const QString& file) {
    QScreen* screen = main.screen();
    return screen && screen->grabWindow(0).save(file, "PNG");
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setWindowIcon(QIcon(hidiap::ResourcePath("ICON", "HIDIAP_PNG")));

    emuhub::EmulatedBus bus;
    bus.setTraceLimit(20000); // the control window copies the trace ten times a second
    emuhub::EmulatedHub& hub = bus.addHub("hub1");
    emuhub::EmulatedHub& hub2 = bus.addHub("hub2");
    // Same maker, another product: the scan must pass it by.
    emuhub::EmulatedDecoy& decoy = bus.addDecoy(0xFFF0, 0x0019, "decoy");

    // An update completes only with exactly the built-in image, and then brings its version.
    const std::vector<emuhub::ImageRecord> image = demo::BuiltInImage();
    const quint32 v = hidiap::FIRMWARE_VERSION;
    const emuhub::Version newVersion{
        static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
        static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    for (emuhub::EmulatedHub* h : {&hub, &hub2}) {
        h->setExpectedImage(image);
        h->setNewVersion(newVersion);
    }

    demo::DrainingBackend backend(bus);
    TfrmMain window(backend);
    window.show();
    // The control window belongs to the main window (a window manager keeps it above it), and
    // the main window keeps the keyboard focus: the demo is there to show the updater, and a
    // keyboard user starts in it.
    demo::ControlWindow control(bus, hub, hub2, decoy, image.size(), newVersion, &window);
    const QSize controlPreferred = control.preferredSize();
    placeWindows(window, control);
    control.setAttribute(Qt::WA_ShowWithoutActivating);
    control.show();
    window.activateWindow();
    bool focusAtStart = false;
    // The window manager frames the control window a little after the show; only then is the
    // height of its title bar known. Place it again then, or after two seconds without a
    // window manager to frame it.
    auto* framed = new QTimer(&control);
    framed->setInterval(100);
    QObject::connect(framed, &QTimer::timeout, &control, [&, framed, ticks = 0]() mutable {
        if (control.frameGeometry().size() == control.geometry().size() && ++ticks < 20)
            return;
        framed->stop();
        placeWindows(window, control);
        focusAtStart = QApplication::activeWindow() == &window;
    });
    framed->start();

    // The hub is plugged in a second after start-up, as a user would.
    QTimer::singleShot(1000, [&hub] { hub.plug(); });

    QElapsedTimer started;
    started.start();
    const QString shot = qEnvironmentVariable("HIDIAP_DEMO_SCREENSHOT");
    if (!shot.isEmpty()) {
        bool ok = false;
        int ms = qEnvironmentVariableIntValue("HIDIAP_DEMO_SCREENSHOT_MS", &ok);
        if (!ok)
            ms = 3000;
        const bool update = qEnvironmentVariableIntValue("HIDIAP_DEMO_SCREENSHOT_UPDATE") == 1;
        QTimer::singleShot(1500, &window, [&window, update] {
            window.btnConnect->click();
            if (update)
                QTimer::singleShot(200, &window, [&window] { window.btnUpdate->click(); });
        });
        auto finish = [&, update] {
            control.poll();
            // What a look at the picture would check, so a run without one catches it too.
            QStringList problems = placementProblems(window, control, controlPreferred);
            if (QApplication::windowIcon().isNull())
                problems << QStringLiteral("no window icon");
            const QString trace = control.traceText();
            if (!trace.contains(QStringLiteral("plugged")))
                problems << QStringLiteral("the trace does not show the hub's plug-in");
            if (trace.contains(QStringLiteral("report dropped")))
                problems << QStringLiteral("the trace shows dropped reports");
            if (!focusAtStart)
                problems << QStringLiteral("the main window did not have the keyboard focus "
                                           "at start");
            if (!control.traceShowsItsEnd())
                problems << QStringLiteral("the trace view does not show its last line");
            if (update && hub.imagesApplied() == 0)
                problems << QStringLiteral("the update did not complete");
            for (const QString& p : problems)
                std::fprintf(stderr, "hidiap-demo: %s\n", qPrintable(p));
            const bool saved = qEnvironmentVariableIntValue("HIDIAP_DEMO_SCREENSHOT_SCREEN") == 1
                                   ? saveScreen(window, shot)
                                   : saveScreenshot(window, control, shot);
            if (!saved) {
                std::fprintf(stderr, "hidiap-demo: cannot write %s\n", qPrintable(shot));
                QApplication::exit(1);
                return;
            }
            QApplication::exit(problems.isEmpty() ? 0 : 2);
        };
        // With an update to show, the picture waits for its end, at most 30 s more: a loaded
        // machine runs it slower.
        auto* waiter = new QTimer(&app);
        waiter->setInterval(200);
        QObject::connect(waiter, &QTimer::timeout, &app, [&, update, waiter, finish, ms] {
            const bool running =
                update && (hub.imagesApplied() == 0 || !window.pnlUpdate->isEnabled());
            if (running && started.elapsed() < ms + 30000)
                return;
            waiter->stop();
            finish();
        });
        QTimer::singleShot(ms, waiter, [waiter] { waiter->start(); });
    }
    return app.exec();
}

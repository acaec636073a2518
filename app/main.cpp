// hidiap: the updater for the real hub. No command line, no settings, no files (a lock and a
// socket in the runtime folder keep it to one window).
#include "HidIap.h"
#include "HidapiBackend.h"
#include "ResourceLookup.h"
#include "SingleInstance.h"
#include "Texts.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setWindowIcon(QIcon(hidiap::ResourcePath("ICON", "HIDIAP_PNG")));
    // Lets a Wayland compositor match the window to hidiap.desktop.
    QApplication::setDesktopFileName(QStringLiteral("hidiap"));
    // The product's name wherever the system names the program (dialogs, windows without a
    // title of their own), as the main window's title and the desktop entry have it.
    QApplication::setApplicationDisplayName(QString::fromUtf8(texts::HEAD));
    // A second start (a double click in the menu while the window is open) shows the window
    // that runs: two programs must never drive one hub.
    TSingleInstance instance;
    if (!instance.Claim())
        return 0;
    hublink::HidapiBackend backend;
    TfrmMain window(backend);
    instance.OnActivate = [&window] { BringToFront(window); };
    window.show();
    return app.exec();
}

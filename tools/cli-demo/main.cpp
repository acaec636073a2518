// hidiap-cli-demo: hidiap-cli over emulated hubs, never part of the package. Without a state
// file it puts four hubs on the bus, the third of which refuses a record of its first update.
// With HIDIAP_EMU_STATE naming a file, the bus is loaded from it (the four hubs are written to
// it first when it does not exist) and saved to it on every change, so hubs outlive the
// process: a run killed half-way finds its hub where it left it at the next start.
#include "Main.h"
#include "BusState.h"
#include "EmulatedHub.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>

namespace {

void AddDemoHubs(emuhub::EmulatedBus& bus) {
    bus.setKernelNumbering(true);
    for (int i = 1; i <= 4; ++i) {
        emuhub::EmulatedHub& hub = bus.addHub("hub" + std::to_string(i));
        hub.setUsbPort("usb1/1-" + std::to_string(i + 1));
        // Calibrations of their own, so a lost one shows.
        hub.setStoredLeds({static_cast<std::uint8_t>(60 + i), 38, 57, 43, 71, 29, 66,
                           static_cast<std::uint8_t>(30 + i)});
        if (i == 3)
            hub.addStatusFault(hublink::CMD_DATA, 200, emuhub::EMU_STATUS_REFUSED);
        hub.plug();
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    emuhub::EmulatedBus bus;
    const QString statePath = qEnvironmentVariable("HIDIAP_EMU_STATE");
    if (statePath.isEmpty()) {
        AddDemoHubs(bus);
        return hidiapcli::CliMain(app.arguments().mid(1), bus);
    }
    emuhub::BusStateFile file(statePath);
    if (!QFileInfo::exists(statePath)) {
        AddDemoHubs(bus);
        file.Save(bus);
    } else {
        QString error;
        if (!file.Load(bus, &error)) {
            std::fprintf(stderr, "hidiap-cli-demo: %s\n", qPrintable(error));
            return 70;
        }
    }
    emuhub::RecordingBackend backend(bus, file);
    return hidiapcli::CliMain(app.arguments().mid(1), backend);
}

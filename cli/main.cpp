// hidiap-cli: the hubs through hidapi.
#include "Main.h"

#include "HidapiBackend.h"

#include <QCoreApplication>

// The arguments after the program name go to the CLI, over hidapi; its result is the exit code.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    hublink::HidapiBackend backend;
    return hidiapcli::CliMain(app.arguments().mid(1), backend);
}

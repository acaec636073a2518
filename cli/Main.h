#pragma once

#include <QStringList>

namespace hublink {
class HidBackend;
}

namespace hidiapcli {

// The program around RunCli: translation, stop signals, standard output and error. The product
// passes hidapi, the demo build the emulated bus.
int CliMain(const QStringList& arguments, hublink::HidBackend& backend);

} // namespace hidiapcli

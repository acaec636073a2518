#pragma once

namespace hidiapcli {

class StopControl;

// SIGINT and SIGTERM become stop requests on the calling thread's event loop (through a pipe
// the handler writes one byte to, the only thing it does).
void RouteStopSignals(StopControl& stop);

// Loads the translation of the tool's messages for the user's locale, if there is one.
void InstallTranslation();

} // namespace hidiapcli

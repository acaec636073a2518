#pragma once

namespace hidiapcli {

class StopControl;

// SIGINT and SIGTERM become stop requests on the calling thread's event loop (through a pipe
// the handler writes one byte to, the only thing it does).
void RouteStopSignals(StopControl& stop);

} // namespace hidiapcli

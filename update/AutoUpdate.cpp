#include "AutoUpdate.h"

#include "UpdateFlags.h"

namespace hidiap {

void AutoUpdateTick(AutoUpdateHost& host) {
    if (!AutoUpdatePending)
        return;
    // Inside another exchange's or run's wait the cycle could only start an update inside it:
    // it stays armed, and a later tick starts it.
    if (host.LinkBusy())
        return;
    // The tick that first sees the armed flag only counts.
    if (AutoTickCount == 0) {
        ++AutoTickCount;
        return;
    }
    AutoTickCount = 0;

    try {
        host.CheckVersion();
    } catch (...) {
        // Still armed, timer and box enabled: a later tick tries again.
        return;
    }

    // Neither a second cycle nor switching the mode off may happen inside the update.
    host.CycleControlsEnabled(false);
    try {
        host.PumpPending();
        host.RunUpdate();
        host.PumpPending();
        host.CheckVersion(); // shows the version the hub runs now
    } catch (...) {
        // The log holds whatever the interrupted step wrote last.
    }
    // The hub's return after its restart armed the flag again: that is this same plug-in.
    AutoUpdatePending = false;
    host.CycleControlsEnabled(true);
}

} // namespace hidiap

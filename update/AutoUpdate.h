#pragma once

// The automatic update on plug-in: the timer side of the cycle that the hub selection arms.
// Qt Core only; the window supplies the steps.
namespace hidiap {

class AutoUpdateHost {
public:
    virtual ~AutoUpdateHost() = default;
    // An exchange waits for its reply or an update runs: a cycle started now would run inside
    // that wait.
    virtual bool LinkBusy() const = 0;
    virtual void CheckVersion() = 0;
    virtual void RunUpdate() = 0;
    virtual void PumpPending() = 0;
    // The check box and the timer are off for the whole cycle and back on after it.
    virtual void CycleControlsEnabled(bool enabled) = 0;
};

// One tick of the automatic-update timer.
void AutoUpdateTick(AutoUpdateHost& host);

} // namespace hidiap

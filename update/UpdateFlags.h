#pragma once

// Flags of the update, shared by its handlers and the hub selection; all clear when the main
// window is created.
extern bool UpdateInProgress;   // the hub is being switched into its boot loader
extern bool AutoUpdatePending;  // a hub was selected while automatic update is on
extern int AutoTickCount;       // the automatic update's one-tick delay (0 or 1)
extern bool LedCalibrationRead; // the sliders hold LED values read from the hub

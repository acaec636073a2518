#pragma once

// Flags of the update, shared by its handlers and the hub selection; all clear when the main
// window is created. One set per thread: the window reads and sets them on its one thread as
// before, while runs on hubs of their own threads (the command-line tool) never see each
// other's.
extern thread_local bool UpdateInProgress;   // the hub is being switched into its boot loader
extern thread_local bool AutoUpdatePending;  // a hub was selected while automatic update is on
extern thread_local int AutoTickCount;       // the automatic update's one-tick delay (0 or 1)
extern thread_local bool LedCalibrationRead; // the sliders hold LED values read from the hub

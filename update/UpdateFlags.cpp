/*
 * Defines the update's per-thread flags; each thread starts with them all false or zero.
 */
#include "UpdateFlags.h"

thread_local bool UpdateInProgress = false;
thread_local bool AutoUpdatePending = false;
thread_local int AutoTickCount = 0;
thread_local bool LedCalibrationRead = false;

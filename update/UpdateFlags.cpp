#include "UpdateFlags.h"

bool UpdateInProgress = false;
bool AutoUpdatePending = false;
int AutoTickCount = 0;
bool LedCalibrationRead = false;

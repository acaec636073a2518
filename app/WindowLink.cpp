/*
 * Builds the window's link as a session link over the window's FSession.
 */
#include "WindowLink.h"

#include "HidIap.h"

TWindowLink::TWindowLink(TfrmMain& w) : TSessionLink(w.FSession) {}

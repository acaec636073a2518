#pragma once

#include "SessionLink.h"

class TfrmMain;

// The update's view of the window's hub link: the session link over the window's session.
class TWindowLink final : public hidiap::TSessionLink {
public:
    explicit TWindowLink(TfrmMain& w);
};

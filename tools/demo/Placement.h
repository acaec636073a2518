#pragma once

#include <QRect>
#include <QSize>

namespace demo {

// Where the demo puts its two windows on the screen that holds the main window.
struct WindowPlacement {
    QRect main;    // the main window's frame
    QRect control; // the control window's frame
};

// The control window beside the main window when there is room: right of it, else left of
// it, else right of it after moving the main window left just enough. On a screen too narrow
// for both, the main window goes to the top-left corner and the control window to the right
// edge, over the main window's right part but below its caption band (`mainCaptionBand`
// pixels high, holding the main window's caption buttons), so that both windows keep their
// caption buttons in sight. The control window is never larger than the screen's available
// area (it scrolls), and both windows lie inside that area wherever they started. All
// rectangles are frames in global coordinates; `available` is the screen's free area.
WindowPlacement PlaceWindows(const QRect& available, const QRect& mainFrame,
                             const QSize& controlFrame, int gap, int mainCaptionBand);

} // namespace demo

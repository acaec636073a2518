#include "Placement.h"

#include <algorithm>

namespace demo {

namespace {

// Moves `r` by as little as possible so that it lies inside `area`; a rectangle larger than
// the area keeps its top-left corner at the area's.
QRect inside(QRect r, const QRect& area) {
    r.moveLeft(std::max(area.left(), std::min(r.left(), area.right() + 1 - r.width())));
    r.moveTop(std::max(area.top(), std::min(r.top(), area.bottom() + 1 - r.height())));
    return r;
}

} // namespace

WindowPlacement PlaceWindows(const QRect& available, const QRect& mainFrame,
                             const QSize& controlFrame, int gap, int mainCaptionBand) {
    const QRect& a = available;
    WindowPlacement out;
    out.main = inside(mainFrame, a);
    const QSize size(std::min(controlFrame.width(), a.width()),
                     std::min(controlFrame.height(), a.height()));
    QRect c(QPoint(0, out.main.top()), size);

    const int end = a.right() + 1; // first column past the screen
    if (out.main.right() + 1 + gap + size.width() <= end) {
        c.moveLeft(out.main.right() + 1 + gap);
    } else if (out.main.left() - gap - size.width() >= a.left()) {
        c.moveRight(out.main.left() - gap - 1);
    } else if (out.main.width() + gap + size.width() <= a.width()) {
        out.main.moveLeft(end - size.width() - gap - out.main.width());
        c.moveLeft(out.main.right() + 1 + gap);
    } else {
        // Over the main window: the main window as high as it goes, the control window from
        // below the main window's caption band down, as tall as the rest of the screen allows.
        out.main.moveTopLeft(a.topLeft());
        const int top = std::min(out.main.top() + std::max(mainCaptionBand, 0), a.bottom());
        c = QRect(end - size.width(), top, size.width(),
                  std::min(size.height(), a.bottom() + 1 - top));
    }
    out.control = inside(c, a);
    return out;
}

} // namespace demo

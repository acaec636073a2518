#pragma once

#include <QWidget>

// A frame drawn over a control while it has the keyboard focus, for controls whose style shows
// none of its own: a read-only memo has no caret and, without a border, nothing that changes
// when the focus arrives. The frame lies on top of the control and takes no input.
class TSkinFocusFrame : public QWidget {
public:
    // Watches `control` (which becomes the frame's parent) and shows the frame while it has
    // the focus.
    static TSkinFocusFrame* Attach(QWidget* control);

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    explicit TSkinFocusFrame(QWidget* control);
};

#include "SkinFocusFrame.h"

#include <QEvent>
#include <QPainter>

TSkinFocusFrame* TSkinFocusFrame::Attach(QWidget* control) {
    return new TSkinFocusFrame(control);
}

TSkinFocusFrame::TSkinFocusFrame(QWidget* control) : QWidget(control) {
    setObjectName(QStringLiteral("focusFrame"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(control->rect());
    setVisible(control->hasFocus());
    control->installEventFilter(this);
}

bool TSkinFocusFrame::eventFilter(QObject* watched, QEvent* e) {
    if (watched == parent()) {
        switch (e->type()) {
        case QEvent::FocusIn:
            setGeometry(parentWidget()->rect());
            raise();
            show();
            break;
        case QEvent::FocusOut:
            hide();
            break;
        case QEvent::Resize:
            setGeometry(parentWidget()->rect());
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, e);
}

void TSkinFocusFrame::paintEvent(QPaintEvent*) {
    // The system's highlight colour, two pixels inside the control's edge, so that it stands
    // out on a white control and leaves the control's own border as it is.
    QPainter p(this);
    QPen pen(palette().color(QPalette::Highlight), 2.0);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
}

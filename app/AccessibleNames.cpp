// Names for screen readers on the controls that show no text of their own, and the link
// lamp, whose name says in words what its colour shows.
#include "HidIap.h"
#include "Shape.h"
#include "SkinFocusFrame.h"
#include "Texts.h"
#include "TrackBar.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>

namespace {

bool LampConnected(const QLabel* lamp) {
    const auto* w = qobject_cast<const TfrmMain*>(lamp->window());
    const QPixmap shown = lamp->pixmap();
    return w && !shown.isNull() && shown.cacheKey() == w->ilLED[0].cacheKey();
}

QString LampName(const QLabel* lamp) {
    return LampConnected(lamp) ? QStringLiteral("已连接") : QStringLiteral("未连接");
}

// The lamp as an image whose name follows the picture it shows, read at the moment a screen
// reader asks.
class TLampAccessible : public QAccessibleWidget {
public:
    explicit TLampAccessible(QLabel* lamp) : QAccessibleWidget(lamp, QAccessible::Graphic) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name)
            return LampName(static_cast<QLabel*>(widget()));
        // A red lamp with a hub plugged in: the notice beside it says why.
        if (t == QAccessible::Description)
            if (const auto* w = qobject_cast<const TfrmMain*>(widget()->window()))
                return w->lblHubNotice->text();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* LampFactory(const QString&, QObject* object) {
    auto* label = qobject_cast<QLabel*>(object);
    if (label && label->objectName() == QLatin1String("imgIndicator") &&
        qobject_cast<TfrmMain*>(label->window()))
        return new TLampAccessible(label);
    return nullptr;
}

// Tells screen readers when the lamp changes: every change of the lamp repaints it.
class TLampWatcher : public QObject {
public:
    explicit TLampWatcher(QLabel* lamp) : QObject(lamp), FLamp(lamp) {
        lamp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) {
            const bool connected = LampConnected(FLamp);
            if (connected != FConnected) {
                FConnected = connected;
                if (QAccessible::isActive()) {
                    QAccessibleEvent ev(FLamp, QAccessible::NameChanged);
                    QAccessible::updateAccessibility(&ev);
                }
            }
        }
        return false;
    }

private:
    QLabel* FLamp;
    bool FConnected = false;
};

} // namespace

void TfrmMain::NameControls() {
    static bool factoryInstalled = false;
    if (!factoryInstalled) {
        factoryInstalled = true;
        QAccessible::installFactory(LampFactory);
    }
    // The window draws no caption text; the product's name is its title for the window system
    // (task bars, window lists, Alt+Tab; the skin's caption stays empty) and what a reader
    // announces.
    setWindowTitle(QString::fromUtf8(texts::HEAD));
    setAccessibleName(QString::fromUtf8(texts::HEAD));
    imgIndicator->setObjectName(QStringLiteral("imgIndicator"));
    new TLampWatcher(imgIndicator);

    pbMsg->setAccessibleName(QStringLiteral("自动升级进度"));
    pbProgram->setAccessibleName(QStringLiteral("升级进度"));
    mmoUplog->setAccessibleName(QStringLiteral("记录"));
    mmoReleaseNotes->setAccessibleName(QStringLiteral("升级说明"));
    // Both memos are Tab stops, so that the keys scroll them; read-only and without a caret,
    // they would show nothing of the focus.
    for (QPlainTextEdit* memo : {mmoUplog, mmoReleaseNotes})
        TSkinFocusFrame::Attach(memo);
    cbbPort->setAccessibleName(QStringLiteral("设备"));

    // Tool page: each box and slider is named by the label beside it.
    const std::pair<QWidget*, QLabel*> byLabel[] = {
        {edtVolt, lbl3}, {edtCurr, lbl4}, {edtChannel, lbl5}, {edtState, lbl6},
        {shp0, lbl12},   {shp1, lbl13},   {shp2, lbl14},      {shp3, lbl15},
    };
    for (const auto& [control, label] : byLabel)
        control->setAccessibleName(label->text());
    edtCyc1->setAccessibleName(lbl6->text() + QStringLiteral(" 2"));
    edtCyc2->setAccessibleName(lbl6->text() + QStringLiteral(" 3"));
    edtCyc3->setAccessibleName(lbl6->text() + QStringLiteral(" 4"));
    shp4->setAccessibleName(lbl7->text());
    for (std::size_t i = 0; i < rztrckbr.size(); ++i)
        rztrckbr[i]->setAccessibleName(lblLed[i]->text());
}

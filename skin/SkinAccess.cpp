#include "SkinAccess.h"

#include "DozivSkin.h"

#include <QFocusEvent>
#include <QKeyEvent>

TSkinElementProxy::TSkinElementProxy(TSkinForm* form, qint32 index)
    : QWidget(form), FForm(form), FIndex(index) {
    setObjectName(QStringLiteral("skinElement%1").arg(index));
    // Reached by Tab only: a mouse click on the element must not move the focus.
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
}

void TSkinElementProxy::paintEvent(QPaintEvent*) {
    // The skin draws the element, focus mark included.
}

void TSkinElementProxy::keyPressEvent(QKeyEvent* e) {
    if (e->modifiers() & ~(Qt::KeypadModifier)) {
        QWidget::keyPressEvent(e);
        return;
    }
    switch (e->key()) {
    case Qt::Key_Space:
        // Pressed look while the key is down; the click comes with the release, as with a
        // mouse button.
        if (!e->isAutoRepeat()) {
            FSpaceDown = true;
            FForm->KeyPressElement(FIndex);
        }
        e->accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (!e->isAutoRepeat())
            FForm->ClickElement(FIndex);
        e->accept();
        return;
    default:
        QWidget::keyPressEvent(e);
    }
}

void TSkinElementProxy::keyReleaseEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Space && !e->isAutoRepeat() && FSpaceDown) {
        FSpaceDown = false;
        FForm->KeyReleaseElement(FIndex);
        e->accept();
        return;
    }
    QWidget::keyReleaseEvent(e);
}

void TSkinElementProxy::focusInEvent(QFocusEvent* e) {
    QWidget::focusInEvent(e);
    // The mark shows when the keyboard brought the focus here, not when the window merely
    // became active.
    const bool byKey = e->reason() == Qt::TabFocusReason || e->reason() == Qt::BacktabFocusReason ||
                       e->reason() == Qt::ShortcutFocusReason;
    FForm->SetFocusIndex(FIndex, byKey);
}

void TSkinElementProxy::focusOutEvent(QFocusEvent* e) {
    QWidget::focusOutEvent(e);
    if (FSpaceDown) {
        // Focus gone with the key still down: no click, and no pressed look left behind.
        FSpaceDown = false;
        FForm->KeyCancelElement(FIndex);
    }
    // Switching to another window keeps the focus here; the mark stays for the return.
    if (e->reason() != Qt::ActiveWindowFocusReason)
        FForm->SetFocusIndex(-1, false);
}

// ---- accessibility ----------------------------------------------------------------------

TSkinElementAccessible::TSkinElementAccessible(TSkinElementProxy* proxy)
    : QAccessibleWidget(proxy, QAccessible::Button) {}

TSkinElementProxy* TSkinElementAccessible::proxy() const {
    return static_cast<TSkinElementProxy*>(widget());
}

QString TSkinElementAccessible::text(QAccessible::Text t) const {
    if (t == QAccessible::Name) {
        const QString own = QAccessibleWidget::text(t); // an accessible name set on the proxy
        return own.isEmpty() ? proxy()->Form()->ElementName(proxy()->Index()) : own;
    }
    return QAccessibleWidget::text(t);
}

QAccessible::State TSkinElementAccessible::state() const {
    QAccessible::State s = QAccessibleWidget::state();
    const TSkinForm* form = proxy()->Form();
    const qint32 i = proxy()->Index();
    if (!form->IsValidIndex(i))
        return s;
    const TSkinControl& c = form->FControls[static_cast<std::size_t>(i)];
    s.pressed = c.Pressed;
    if (c.Kind == SKIN_KIND_MODULE) {
        s.checkable = true;
        s.checked = c.Selected;
    }
    return s;
}

QStringList TSkinElementAccessible::actionNames() const {
    return QStringList{pressAction()} + QAccessibleWidget::actionNames();
}

void TSkinElementAccessible::doAction(const QString& actionName) {
    if (actionName == pressAction())
        proxy()->Form()->ClickElement(proxy()->Index());
    else
        QAccessibleWidget::doAction(actionName);
}

QStringList TSkinElementAccessible::keyBindingsForAction(const QString& actionName) const {
    if (actionName == pressAction())
        return {QStringLiteral("Space")};
    return QAccessibleWidget::keyBindingsForAction(actionName);
}

namespace {

QAccessibleInterface* SkinAccessibleFactory(const QString&, QObject* object) {
    if (auto* proxy = qobject_cast<TSkinElementProxy*>(object))
        return new TSkinElementAccessible(proxy);
    // The skinned window is a plain widget to Qt; to a screen reader it is the window.
    if (auto* form = qobject_cast<TSkinForm*>(object); form && form->isWindow())
        return new QAccessibleWidget(form, QAccessible::Window);
    return nullptr;
}

} // namespace

void InstallSkinAccessibleFactory() {
    static bool installed = false;
    if (!installed) {
        installed = true;
        QAccessible::installFactory(SkinAccessibleFactory);
    }
}

#pragma once

#include <QAccessibleWidget>
#include <QWidget>

class TSkinForm;

// The keyboard's and the screen reader's hold on one skin element. Elements are drawn, not
// widgets, so each one gets an invisible child widget over its rectangle: it takes part in the
// tab chain, takes Space and Return, and is the element's accessible object. It never paints
// and lets every mouse event through to the skin underneath, so the mouse sees no difference.
class TSkinElementProxy : public QWidget {
    Q_OBJECT
public:
    TSkinElementProxy(TSkinForm* form, qint32 index);

    qint32 Index() const { return FIndex; }
    TSkinForm* Form() const { return FForm; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    TSkinForm* FForm;
    qint32 FIndex;
    bool FSpaceDown = false;
};

// Accessible object of a skin element: a push button with the element's name and place, its
// pressed state, "checked" for the current module, and a press action that clicks it.
class TSkinElementAccessible : public QAccessibleWidget {
public:
    explicit TSkinElementAccessible(TSkinElementProxy* proxy);

    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;
    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString& actionName) const override;

private:
    TSkinElementProxy* proxy() const;
};

// Makes Qt's accessibility create TSkinElementAccessible for every element proxy.
void InstallSkinAccessibleFactory();

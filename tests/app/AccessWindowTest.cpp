// The main window for keyboard and screen-reader users, and the presses that belong to its
// controls rather than to the skin.
#include "HubWindow.h"
#include "SkinAccess.h"
#include "TrackBar.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

namespace {

QAccessibleInterface* Iface(QObject* o) {
    // Qt's accessible object for a widget, as a screen reader would query it.
    return QAccessible::queryAccessibleInterface(o);
}

// The accessible children of the window, by name.
QAccessibleInterface* ChildNamed(TfrmMain& w, const QString& name) {
    QAccessibleInterface* window = Iface(&w);
    // Only direct accessible children of the window are searched and the first name match wins;
    // anything else gives nullptr.
    for (int i = 0; i < window->childCount(); ++i) {
        QAccessibleInterface* c = window->child(i);
        if (c && c->text(QAccessible::Name) == name)
            return c;
    }
    return nullptr;
}

void ActivateAndWait(TfrmMain& w) {
    w.activateWindow();
    // An ASSERT in this helper ends only the helper, not the calling test; the pause lets pending
    // events settle.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    PumpFor(20);
}

void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    // Keys go to whichever widget has the focus, as a real keyboard's would; without one the
    // helper fails and sends nothing.
    QWidget* target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr);
    QTest::keyClick(target, static_cast<Qt::Key>(key), mods);
    PumpFor(20);
}

QString FocusName() {
    QWidget* f = QApplication::focusWidget();
    // The focus is identified by its accessible name, so skin element proxies and ordinary widgets
    // compare alike; no focus gives an empty string.
    return f ? Iface(f)->text(QAccessible::Name) : QString();
}

} // namespace

TEST(Keyboard, UpdatePageReachedFromStartUpWithKeysAlone) {
    struct Way {
        const char* what;
        std::function<void()> keys;
    };
    // Four keyboard routes to the 升级 page, each tried on a fresh window; the two Tab routes give
    // up after 40 presses.
    const Way ways[] = {
        {"Tab to the Update button, Space",
         [] {
             for (int i = 0; i < 40 && FocusName() != QStringLiteral("升级"); ++i)
                 Key(Qt::Key_Tab);
             ASSERT_EQ(FocusName(), QStringLiteral("升级"));
             Key(Qt::Key_Space);
         }},
        {"Shift+Tab round to it, Return",
         [] {
             for (int i = 0; i < 40 && FocusName() != QStringLiteral("升级"); ++i)
                 Key(Qt::Key_Backtab, Qt::ShiftModifier);
             ASSERT_EQ(FocusName(), QStringLiteral("升级"));
             Key(Qt::Key_Return);
         }},
        {"Ctrl+Tab", [] { Key(Qt::Key_Tab, Qt::ControlModifier); }},
        {"Ctrl+PgDown", [] { Key(Qt::Key_PageDown, Qt::ControlModifier); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        HubWindow hw;
        TfrmMain& w = *hw.w;
        ActivateAndWait(w);
        // Start-up focus is on the first module, index 3, and no focus mark is shown until a key
        // is used.
        ASSERT_EQ(FocusName(), QStringLiteral("首页")) << "the first module has the focus at start";
        EXPECT_FALSE(w.FocusMarkShown()) << "no mark before a key is used";
        way.keys();
        ASSERT_TRUE(PumpUntil([&] { return w.pgcMain->currentWidget() == w.rztbshtUpdate; }));
        // Index 4 is the 升级 module, as in the screen-reader cases below, so its Selected flag
        // follows the page.
        EXPECT_TRUE(w.FControls[4].Selected);
        // And on to the page's buttons: Alt+C aside, Tab reaches the version check.
        for (int i = 0; i < 10 && QApplication::focusWidget() != w.btnConnect; ++i)
            Key(Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), w.btnConnect);
        // Back to Home from inside the page.
        Key(Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_TRUE(PumpUntil([&] { return w.pgcMain->currentWidget() == w.rztbshtHome; }));
    }
}

TEST(ScreenReader, SkinButtonsAreAccessiblePushButtons) {
    HubWindow hw(false);
    TfrmMain& w = *hw.w;
    ActivateAndWait(w);
    struct Case {
        const char* name;
        int index;
        bool checkable, checked;
    };
    // Indexes 0 to 2 are the caption buttons, which are not checkable; 3 and 4 are modules,
    // checked only for the current page, Home at start.
    const Case cases[] = {
        {"窗口菜单", 0, false, false}, {"最小化", 1, false, false}, {"关闭", 2, false, false},
        {"首页", 3, true, true},       {"升级", 4, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QAccessibleInterface* a = ChildNamed(w, QString::fromUtf8(c.name));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->role(), QAccessible::Button);
        const TSkinControl& e = w.FControls[static_cast<std::size_t>(c.index)];
        // The accessible rectangle is the element's table bounds mapped to screen coordinates, so
        // it follows the window's position.
        EXPECT_EQ(a->rect(), QRect(w.mapToGlobal(QPoint(e.Left, e.Top)), QSize(e.Width, e.Height)));
        const QAccessible::State s = a->state();
        EXPECT_TRUE(s.focusable);
        EXPECT_FALSE(s.invisible);
        EXPECT_EQ(bool(s.checkable), c.checkable);
        EXPECT_EQ(bool(s.checked), c.checked);
        EXPECT_FALSE(s.pressed);
        ASSERT_NE(a->actionInterface(), nullptr);
        EXPECT_TRUE(a->actionInterface()->actionNames().contains(
            QAccessibleActionInterface::pressAction()));
        // Pressed and focused follow the element.
        w.SetPressedIndex(c.index);
        EXPECT_TRUE(a->state().pressed);
        w.SetPressedIndex(-1);
        w.ElementProxy(c.index)->setFocus(Qt::TabFocusReason);
        EXPECT_TRUE(a->state().focused);
        // The window's focus child must be the same interface object ChildNamed found.
        EXPECT_EQ(QAccessible::queryAccessibleInterface(&w)->focusChild(), a);
    }
}

TEST(ScreenReader, PressActionsSwitchThePageAndMinimise) {
    HubWindow hw(false);
    TfrmMain& w = *hw.w;
    ActivateAndWait(w);
    // The action posts the click, as a mouse release does: the page changes once the window
    // has taken it up, which a busy machine may delay beyond any fixed pause.
    auto press = [&](const char* name) {
        QAccessibleInterface* a = ChildNamed(w, QString::fromUtf8(name));
        ASSERT_NE(a, nullptr) << name;
        a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    };
    auto pageIs = [&](QWidget* page) {
        return PumpUntil([&] { return w.pgcMain->currentWidget() == page; });
    };
    press("升级");
    EXPECT_TRUE(pageIs(w.rztbshtUpdate));
    EXPECT_TRUE(ChildNamed(w, QStringLiteral("升级"))->state().checked);
    EXPECT_FALSE(ChildNamed(w, QStringLiteral("首页"))->state().checked);
    press("首页");
    EXPECT_TRUE(pageIs(w.rztbshtHome));
    press("窗口菜单");
    // A fixed 30 ms pause is used here because this checks for no change, which PumpUntil cannot.
    PumpFor(30);
    EXPECT_EQ(w.pgcMain->currentWidget(), w.rztbshtHome) << "the app button changes nothing";
    EXPECT_FALSE(w.isMinimized());
    press("最小化");
    // Minimising is polled for rather than checked at once, since it may take several event
    // rounds.
    EXPECT_TRUE(PumpUntil([&] { return w.isMinimized(); }));
}

TEST(ScreenReader, LampIsNamedByItsState) {
    HubWindow hw;
    TfrmMain& w = *hw.w;
    // The lamp's name tracks the image shown: 已连接 with a hub, 未连接 after unplugging, and 已连接 again
    // once image 0 is shown, even with no hub.
    QAccessibleInterface* lamp = Iface(w.imgIndicator);
    ASSERT_NE(lamp, nullptr);
    EXPECT_EQ(lamp->text(QAccessible::Name), QStringLiteral("已连接"));
    hw.hub.unplug();
    ASSERT_TRUE(hw.WaitSelected(false));
    EXPECT_EQ(lamp->text(QAccessible::Name), QStringLiteral("未连接"));
    w.ShowLamp(0);
    EXPECT_EQ(lamp->text(QAccessible::Name), QStringLiteral("已连接"));
}

TEST(ScreenReader, ControlsWithoutTextOfTheirOwnHaveNames) {
    HubWindow hw(false);
    TfrmMain& w = *hw.w;
    // Progress bars, memos, edits and track bars have no text of their own, so each must still
    // carry a name; among the track bars, index 4 starts again at LED1 and index 7 is LED4.
    const std::pair<QWidget*, const char*> cases[] = {
        {&w, "Orvan电池管家"},     {w.pbProgram, "升级进度"},       {w.pbMsg, "自动升级进度"},
        {w.mmoUplog, "记录"},      {w.mmoReleaseNotes, "升级说明"}, {w.edtVolt, "电压"},
        {w.edtCurr, "电流"},       {w.rztrckbr[0], "LED1红"},       {w.rztrckbr[4], "LED1绿"},
        {w.rztrckbr[7], "LED4绿"},
    };
    for (const auto& [widget, name] : cases)
        EXPECT_EQ(Iface(widget)->text(QAccessible::Name), QString::fromUtf8(name)) << name;
}

TEST(Presses, OnControlsTheyLeaveTheWindowWhereItIsOnTheSkinTheyMoveIt) {
    struct Case {
        const char* what;
        std::function<QWidget*(TfrmMain&)> target; // null: the window's own surface
        QPoint at;
        bool moves;
    };
    // Presses on labels and strips that lie over the skin must not start a window drag; only the
    // bare module band, pressed on the window's own surface, drags it.
    const Case cases[] = {
        {"help label", [](TfrmMain& w) { return w.lblHelp; }, QPoint(40, 40), false},
        {"bottom strip", [](TfrmMain& w) { return w.pnl1; }, QPoint(300, 20), false},
        {"version label", [](TfrmMain& w) { return w.lbl10; }, QPoint(5, 5), false},
        {"heading", [](TfrmMain& w) { return w.lblHead; }, QPoint(5, 5), false},
        {"bare module band", [](TfrmMain&) { return nullptr; }, QPoint(400, 80), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HubWindow hw(false);
        TfrmMain& w = *hw.w;
        ActivateAndWait(w);
        QWidget* target = c.target(w);
        QWidget* where = target ? target : &w;
        const QPoint start = w.pos();
        // Each move adds (10, 6), reaching (50, 30) at step 5, where the release happens, so the
        // drag ends where it stopped.
        QTest::mousePress(where, Qt::LeftButton, {}, c.at);
        for (int step = 1; step <= 5; ++step)
            QTest::mouseMove(where, c.at + QPoint(10 * step, 6 * step));
        QTest::mouseRelease(where, Qt::LeftButton, {}, c.at + QPoint(50, 30));
        PumpFor(20);
        if (c.moves)
            EXPECT_NE(w.pos(), start);
        else
            EXPECT_EQ(w.pos(), start);
        // No press in any case may switch the page.
        EXPECT_EQ(w.pgcMain->currentWidget(), w.rztbshtHome);
    }
}

TEST(HomePage, PanelsHaveTheirFlatRoundedBorder) {
    HubWindow hw(false);
    TfrmMain& w = *hw.w;
    const QImage shot = w.grab().toImage();
    for (QFrame* panel : {w.RzPanel1, w.RzPanel2}) {
        SCOPED_TRACE(panel->objectName().toStdString());
        const QRect r(panel->mapTo(&w, QPoint(0, 0)), panel->size());
        const int midX = r.center().x(), midY = r.center().y();
        // Each edge's outermost pixel row or column is the border, not the white panel.
        for (QPoint p : {QPoint(r.left(), midY), QPoint(r.right(), midY), QPoint(midX, r.top()),
                         QPoint(midX, r.bottom())}) {
            const QRgb px = shot.pixel(p);
            EXPECT_NE(px, qRgb(255, 255, 255)) << p.x() << "," << p.y();
            EXPECT_LT(qGray(px), 235) << p.x() << "," << p.y();
        }
        // Inside, the panel is white; the rounded corner leaves the corner pixel to the page.
        EXPECT_EQ(shot.pixel(r.left() + 3, midY), qRgb(255, 255, 255));
        // A rounded corner shows the page behind it, so the corner pixel differs from the edge's
        // middle pixel.
        EXPECT_NE(shot.pixel(r.topLeft()), shot.pixel(midX, r.top()));
    }
}

// The skin from the keyboard: focus on the elements, their focus mark, Space and Return, and
// Ctrl+Tab between the modules. Keys go to the focused widget, as a user's keys do.
#include "SkinAccess.h"
#include "SkinTestSupport.h"

#include <QApplication>
#include <QLineEdit>

#include <algorithm>
#include <gtest/gtest.h>

namespace {

class SkinKeyboard : public ::testing::Test {
protected:
    void SetUp() override {
        form.AddModule(100, "首页", "Module_Home_png", "Skin");   // index 3
        form.AddModule(101, "升级", "Module_protec_png", "Skin"); // index 4
        edit = new QLineEdit(&form);                              // a control of the window
        edit->setGeometry(300, 300, 100, 24);
        form.SelectModule(100);
        form.resize(859, 587);
        form.show();
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
        spy = std::make_unique<SkinMessageSpy>(&form);
    }

    // A key as the user types it: to whatever has the focus.
    void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget();
        QTest::keyClick(target ? target : &form, static_cast<Qt::Key>(key), mods);
        DeliverPosted();
    }
    qint32 FocusedElement() const {
        auto* proxy = qobject_cast<TSkinElementProxy*>(QApplication::focusWidget());
        return proxy ? proxy->Index() : -1;
    }
    // Tabs forward until the element has the focus; false when it never comes.
    bool TabTo(qint32 index) {
        for (int i = 0; i < 12 && FocusedElement() != index; ++i)
            Key(Qt::Key_Tab);
        return FocusedElement() == index;
    }

    TestSkinForm form;
    QLineEdit* edit = nullptr;
    std::unique_ptr<SkinMessageSpy> spy;
};

TEST_F(SkinKeyboard, TabVisitsModulesThenControlsThenCaptionButtons) {
    // Start from the control, go round the whole chain once.
    edit->setFocus(Qt::TabFocusReason);
    std::vector<QWidget*> seen;
    for (int i = 0; i < 6; ++i) {
        Key(Qt::Key_Tab);
        seen.push_back(QApplication::focusWidget());
    }
    const std::vector<QWidget*> expected = {form.ElementProxy(0), form.ElementProxy(1),
                                            form.ElementProxy(2), form.ElementProxy(3),
                                            form.ElementProxy(4), edit};
    EXPECT_EQ(seen, expected) << "after the control the caption buttons, then round to the modules";
    Key(Qt::Key_Backtab);
    EXPECT_EQ(FocusedElement(), 4);
}

TEST_F(SkinKeyboard, SpaceAndReturnClickThroughTheSkinMessages) {
    struct Case {
        const char* what;
        int key;
    };
    for (const Case c : {Case{"Space", Qt::Key_Space}, Case{"Return", Qt::Key_Return},
                         Case{"Enter", Qt::Key_Enter}}) {
        ASSERT_TRUE(TabTo(4)) << c.what;
        spy->Messages.clear();
        form.Commands.clear();
        Key(c.key);
        const std::vector<SkinMessageSpy::Message> expected = {{WM_SKIN_CLICK, 101, 4},
                                                               {WM_SKIN_COMMAND, 101, 4}};
        EXPECT_EQ(spy->Messages, expected) << c.what;
        EXPECT_EQ(form.Commands, (std::vector<TestSkinForm::Call>{{101, 4}})) << c.what;
        EXPECT_FALSE(form.FControls[4].Pressed) << c.what;
    }
}

TEST_F(SkinKeyboard, SpaceShowsThePressedLookUntilItsReleaseAndFocusLossClicksNothing) {
    ASSERT_TRUE(TabTo(3));
    QTest::keyPress(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_TRUE(form.FControls[3].Pressed);
    EXPECT_EQ(form.FPressedIndex, 3);
    EXPECT_TRUE(spy->Messages.empty()) << "no click before the release";
    // The focus moves away with the key still down: the press is dropped, nothing clicked.
    edit->setFocus(Qt::MouseFocusReason);
    QTest::keyRelease(edit, Qt::Key_Space);
    DeliverPosted();
    EXPECT_FALSE(form.FControls[3].Pressed);
    EXPECT_TRUE(spy->OfType(WM_SKIN_CLICK).empty());
}

TEST_F(SkinKeyboard, CaptionButtonsFromTheKeyboardGiveTheirSystemCommands) {
    ASSERT_TRUE(TabTo(1)); // minimise
    Key(Qt::Key_Space);
    const std::vector<SkinMessageSpy::Message> expected = {{WM_SKIN_CLICK, -1, 1},
                                                           {WM_SKIN_SYSCOMMAND, SC_MINIMIZE, 0}};
    EXPECT_EQ(spy->Messages, expected);
}

TEST_F(SkinKeyboard, CtrlTabAndCtrlPageKeysCycleThroughTheModulesFromAnyFocus) {
    struct Case {
        const char* what;
        int key;
        Qt::KeyboardModifiers mods;
        int from, to; // selected module before and the module clicked
    };
    const Case cases[] = {
        {"Ctrl+Tab", Qt::Key_Tab, Qt::ControlModifier, 100, 101},
        {"Ctrl+Tab wraps", Qt::Key_Tab, Qt::ControlModifier, 101, 100},
        {"Ctrl+Shift+Tab", Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, 100, 101},
        {"Ctrl+Shift+Tab back", Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, 101, 100},
        {"Ctrl+PgDown", Qt::Key_PageDown, Qt::ControlModifier, 100, 101},
        {"Ctrl+PgUp", Qt::Key_PageUp, Qt::ControlModifier, 101, 100},
        {"Ctrl+Tab with no module current", Qt::Key_Tab, Qt::ControlModifier, 103, 100},
        {"Ctrl+PgUp with no module current", Qt::Key_PageUp, Qt::ControlModifier, 103, 101},
    };
    for (QWidget* focus : {static_cast<QWidget*>(edit), static_cast<QWidget*>(nullptr)}) {
        for (const Case& c : cases) {
            if (focus)
                focus->setFocus(Qt::TabFocusReason);
            else
                ASSERT_TRUE(TabTo(2));
            form.SelectModule(c.from);
            spy->Messages.clear();
            Key(c.key, c.mods);
            const int index = c.to == 100 ? 3 : 4;
            const std::vector<SkinMessageSpy::Message> expected = {{WM_SKIN_CLICK, c.to, index},
                                                                   {WM_SKIN_COMMAND, c.to, index}};
            EXPECT_EQ(spy->Messages, expected) << c.what << (focus ? " in the edit" : "");
        }
    }
}

TEST_F(SkinKeyboard, FocusMarkShowsOnlyForKeyboardFocusAndStaysInsideTheElement) {
    // At start the first module has the focus, unmarked: no key has been used yet.
    EXPECT_EQ(FocusedElement(), 3);
    EXPECT_FALSE(form.FocusMarkShown());
    const QImage plain = form.frontBuffer().copy();
    Key(Qt::Key_Tab);
    EXPECT_EQ(FocusedElement(), 4);
    Key(Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(FocusedElement(), 3);
    EXPECT_TRUE(form.FocusMarkShown());
    const QImage marked = form.frontBuffer().copy();
    const QRect home(7, 44, 72, 76);
    int inside = 0, outside = 0;
    for (int y = 0; y < plain.height(); ++y)
        for (int x = 0; x < plain.width(); ++x)
            (home.contains(x, y) ? inside : outside) += plain.pixel(x, y) != marked.pixel(x, y);
    EXPECT_GT(inside, 40) << "a visible mark";
    EXPECT_EQ(outside, 0);
    if (qEnvironmentVariableIsSet("SKIN_FOCUS_GRAB"))
        marked.save(qEnvironmentVariable("SKIN_FOCUS_GRAB"));
    // The mark is part of the state: a fresh build draws it the same.
    form.ReleaseBuffers();
    form.BuildBuffers();
    EXPECT_EQ(form.frontBuffer(), marked);

    // Focus set by the program (not by a key) shows no mark; leaving takes the mark away.
    edit->setFocus(Qt::TabFocusReason);
    EXPECT_FALSE(form.FocusMarkShown());
    EXPECT_EQ(form.frontBuffer(), plain);
    form.ElementProxy(3)->setFocus(Qt::OtherFocusReason);
    EXPECT_EQ(form.FocusIndex(), 3);
    EXPECT_FALSE(form.FocusMarkShown());
    EXPECT_EQ(form.frontBuffer(), plain);
}

TEST_F(SkinKeyboard, MouseClicksNeitherTakeNorMoveTheFocus) {
    edit->setFocus(Qt::TabFocusReason);
    QTest::mouseClick(&form, Qt::LeftButton, {}, QPoint(7 + 36, 44 + 38));
    DeliverPosted();
    EXPECT_EQ(QApplication::focusWidget(), edit);
    EXPECT_EQ(form.Commands, (std::vector<TestSkinForm::Call>{{100, 3}})) << "still clicked";
}

TEST_F(SkinKeyboard, OnlyDrawnElementsTakeTheFocus) {
    // Kind 3 is stored but never drawn; a module added after the window is shown joins the
    // tab chain after the other modules.
    const qint32 hidden = form.AddControl(3, 400, 44, 72, 76, 200);
    form.AddModule(102, "工具", "Module_tools_png", "Skin");
    const qint32 late = form.FControlCount - 1;
    QWidget* proxyHidden = form.ElementProxy(hidden);
    ASSERT_NE(proxyHidden, nullptr);
    EXPECT_FALSE(proxyHidden->isVisible());
    EXPECT_EQ(proxyHidden->focusPolicy(), Qt::NoFocus);
    std::vector<qint32> visited;
    for (int i = 0; i < 8; ++i) {
        Key(Qt::Key_Tab);
        visited.push_back(FocusedElement());
    }
    EXPECT_EQ(std::count(visited.begin(), visited.end(), hidden), 0);
    const auto at4 = std::find(visited.begin(), visited.end(), 4);
    ASSERT_NE(at4, visited.end());
    ASSERT_NE(at4 + 1, visited.end());
    EXPECT_EQ(*(at4 + 1), late) << "the new module follows the Update module";
}

} // namespace

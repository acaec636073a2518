/*
 * Drives a shown skinned window with mouse events and checks how presses, releases, moves and
 * leave events change the pressed and hover indices, and which skin messages get posted. The
 * fixture has the app, minimise and close elements at indices 0 to 2 and two modules at 3 and 4.
 * It shows the window at 859 x 587 and flushes posted events so the layout is final. A click posts
 * WM_SKIN_CLICK with the element's id and index. Handling that click then posts a
 * WM_SKIN_SYSCOMMAND for caption commands, or a WM_SKIN_COMMAND that the derived window records in
 * Commands. That is why tests deliver posted events before they check any message.
 */
#include "SkinTestSupport.h"

#include <QGuiApplication>
#include <QLabel>
#include <QStyleHints>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using Message = SkinMessageSpy::Message;

// Centres of the elements once laid out in a 859 x 587 window.
const QPoint AppButton(773, 11);
// Minimise spans columns 788 to 817, so its centre is 803; SetUp asserts that left edge before any
// test relies on these points.
const QPoint MinimizeButton(803, 11);
// Close spans 818 to 856, so its centre is 837.
const QPoint CloseButton(837, 11);
const QPoint HomeModule(43, 82);
const QPoint UpdateModule(120, 82);
// On the caption strip but over no element, so a press here starts a window move rather than a
// click.
const QPoint BareCaption(400, 25);

class SkinInput : public ::testing::Test {
protected:
    void SetUp() override {
        // The modules take indices 3 and 4 after the three caption elements; selecting 100 makes
        // Home the current module.
        form.AddModule(100, "首页", "Module_Home_png", "Skin");
        form.AddModule(101, "升级", "Module_protec_png", "Skin");
        form.SelectModule(100);
        form.resize(859, 587);
        form.show();
        // The window must be exposed so its buffers and element positions exist; DeliverPosted
        // then flushes what show and resize queued.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        DeliverPosted();
        // Guards the coordinate constants: with the caption buttons laid out elsewhere every test
        // would hit the wrong element.
        ASSERT_EQ(form.FControls[1].Left, 788);
    }
    // Moving first sets the hover element, as a real pointer would, before the press and release
    // at the same point; the resulting skin messages are delivered before returning.
    void Click(QPoint at) {
        QTest::mouseMove(&form, at);
        QTest::mousePress(&form, Qt::LeftButton, {}, at);
        QTest::mouseRelease(&form, Qt::LeftButton, {}, at);
        DeliverPosted();
    }
    std::vector<Message> Clicks() const { return spy.OfType(WM_SKIN_CLICK); }

    TestSkinForm form;
    SkinMessageSpy spy{&form};
};

// The press only marks element 1 pressed; the click is decided at the release, and SC_MINIMIZE
// comes from handling that click, so it arrives second.
TEST_F(SkinInput, MinimiseClickPostsClickThenSystemCommand) {
    QTest::mousePress(&form, Qt::LeftButton, {}, MinimizeButton);
    EXPECT_EQ(form.FPressedIndex, 1);
    EXPECT_TRUE(form.FControls[1].Pressed);
    QTest::mouseRelease(&form, Qt::LeftButton, {}, MinimizeButton);
    EXPECT_FALSE(form.FControls[1].Pressed);
    DeliverPosted();
    EXPECT_EQ(spy.Messages,
              (std::vector<Message>{{WM_SKIN_CLICK, -1, 1}, {WM_SKIN_SYSCOMMAND, SC_MINIMIZE, 0}}));
    EXPECT_TRUE(form.isMinimized());
    // A caption system command never reaches the derived window's command list.
    EXPECT_TRUE(form.Commands.empty());
}

// Press on close, release on minimise: the release point picks the element, so minimise fires and
// the window stays open.
TEST_F(SkinInput, TheElementUnderTheReleaseIsTheOneClicked) {
    QTest::mousePress(&form, Qt::LeftButton, {}, CloseButton);
    EXPECT_EQ(form.FPressedIndex, 2);
    QTest::mouseMove(&form, MinimizeButton);
    EXPECT_EQ(form.FPressedIndex, 2) << "moving does not move the press";
    QTest::mouseRelease(&form, Qt::LeftButton, {}, MinimizeButton);
    DeliverPosted();
    EXPECT_EQ(Clicks(), (std::vector<Message>{{WM_SKIN_CLICK, -1, 1}}));
    EXPECT_TRUE(form.isMinimized());
    EXPECT_TRUE(form.isVisible()) << "not closed";
}

TEST_F(SkinInput, ReleaseOverNoElementClicksNothingAndClearsThePress) {
    QTest::mousePress(&form, Qt::LeftButton, {}, AppButton);
    ASSERT_TRUE(form.FControls[0].Pressed);
    // (760,3) lies inside the app button (758..787), so this pixel shows whether the pressed look
    // is drawn.
    const QRgb pressedLook = form.frontBuffer().pixel(760, 3);
    QTest::mouseMove(&form, QPoint(600, 300));
    QTest::mouseRelease(&form, Qt::LeftButton, {}, QPoint(600, 300));
    DeliverPosted();
    EXPECT_TRUE(spy.Messages.empty());
    EXPECT_EQ(form.FPressedIndex, -1);
    EXPECT_FALSE(form.FControls[0].Pressed);
    EXPECT_NE(form.frontBuffer().pixel(760, 3), pressedLook);
    EXPECT_FALSE(form.isMinimized());
}

// The app button's id -5 names no system command, so it goes the way of the modules: a
// WM_SKIN_COMMAND with id and index that the derived window records.
TEST_F(SkinInput, AppButtonAndModulesReachTheDerivedWindow) {
    Click(AppButton);
    Click(UpdateModule);
    Click(HomeModule);
    EXPECT_EQ(spy.OfType(WM_SKIN_COMMAND),
              (std::vector<Message>{
                  {WM_SKIN_COMMAND, -5, 0}, {WM_SKIN_COMMAND, 101, 4}, {WM_SKIN_COMMAND, 100, 3}}));
    EXPECT_EQ(form.Commands, (std::vector<TestSkinForm::Call>{{-5, 0}, {101, 4}, {100, 3}}));
    EXPECT_TRUE(spy.OfType(WM_SKIN_SYSCOMMAND).empty());
}

TEST_F(SkinInput, ADoubleClickIsTwoClicks) {
    // Through the window, so that Qt itself turns the second press into a double click.
    QTest::mouseMove(&form, UpdateModule);
    QTest::mouseDClick(form.windowHandle(), Qt::LeftButton, {}, UpdateModule);
    DeliverPosted();
    // Both presses of the double click complete a click, so module 101 at index 4 is clicked twice
    // and no press is left behind.
    EXPECT_EQ(Clicks(), (std::vector<Message>{{WM_SKIN_CLICK, 101, 4}, {WM_SKIN_CLICK, 101, 4}}));
    EXPECT_EQ(form.Commands.size(), 2u);
    EXPECT_EQ(form.FPressedIndex, -1);
}

TEST_F(SkinInput, HoverFollowsThePointerAndLeavesForChildControls) {
    // The label covers 27..812 by 152..510, so (400,300) lies on it while the caption points stay
    // on the form itself.
    QLabel child(&form);
    child.setGeometry(27, 152, 786, 359);
    child.show();
    DeliverPosted();

    QTest::mouseMove(&form, CloseButton);
    EXPECT_EQ(form.FHoverIndex, 2);
    QTest::mouseMove(&form, UpdateModule);
    EXPECT_EQ(form.FHoverIndex, 4);
    EXPECT_FALSE(form.FControls[2].Hover);
    // BareCaption is over no element, so the hover index drops to -1.
    QTest::mouseMove(&form, BareCaption);
    EXPECT_EQ(form.FHoverIndex, -1);

    QTest::mouseMove(&form, HomeModule);
    ASSERT_EQ(form.FHoverIndex, 3);
    QTest::mouseMove(&form, QPoint(400, 300)); // onto the child
    EXPECT_EQ(form.FHoverIndex, -1);
    // Entering a child widget must clear the Hover flag of every element, not only reset the
    // index.
    for (const TSkinControl& c : form.FControls)
        EXPECT_FALSE(c.Hover);
}

TEST_F(SkinInput, LeavingTheWindowClearsPressThenHover) {
    QTest::mouseMove(&form, CloseButton);
    QTest::mousePress(&form, Qt::LeftButton, {}, CloseButton);
    ASSERT_TRUE(form.FControls[2].Pressed && form.FControls[2].Hover);
    // A Leave event clears both the press and the hover, even with the button still held.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&form, &leave);
    EXPECT_EQ(form.FPressedIndex, -1);
    EXPECT_EQ(form.FHoverIndex, -1);
    EXPECT_FALSE(form.FControls[2].Pressed || form.FControls[2].Hover);
}

TEST_F(SkinInput, APressOnBareSurfaceMovesTheWindowAndClicksNothing) {
    const QPoint start = form.pos();
    QTest::mousePress(&form, Qt::LeftButton, {}, BareCaption);
    EXPECT_EQ(form.FPressedIndex, -1);
    // The window follows the pointer's offset from the press: 50 right and 30 down.
    QTest::mouseMove(&form, BareCaption + QPoint(50, 30));
    QTest::mouseRelease(&form, Qt::LeftButton, {}, BareCaption);
    DeliverPosted();
    EXPECT_EQ(form.pos(), start + QPoint(50, 30));
    EXPECT_TRUE(spy.Messages.empty());
}

TEST_F(SkinInput, TheWindowMovesOnlyOnceThePointerHasGoneTheDragDistanceWithTheButtonDown) {
    // A window manager starts a system move after the press that asked for it: a move asked
    // for at the press of a tap outlives its release and drags the window along with the
    // pointer. So the press on bare surface waits for the pointer to move with the button
    // still down.
    const int d = QGuiApplication::styleHints()->startDragDistance();
    // d must exceed 1 so that the moves of d - 1 below are real moves short of the distance.
    ASSERT_GT(d, 1);
    struct Case {
        const char* what;
        std::vector<QPoint> moves; // with the button down, from the press point
        QPoint moved;              // where the window ends, from where it was
    };
    // A move of exactly d along one axis starts the drag while d - 1 along either axis does not;
    // once started, the window ends offset by the last point.
    const Case cases[] = {
        {"a tap", {}, {0, 0}},
        {"a tremble short of the distance", {{1, 0}, {d - 1, 0}, {0, d - 1}}, {0, 0}},
        {"the distance to the right", {{d, 0}}, {d, 0}},
        {"short of it, then well past it", {{2, -1}, {40, 25}}, {40, 25}},
        {"up and to the left", {{-1, -1}, {-30, -12}}, {-30, -12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        form.move(100, 100);
        DeliverPosted();
        const QPoint start = form.pos();
        spy.Messages.clear();
        QTest::mouseMove(&form, BareCaption);
        QTest::mousePress(&form, Qt::LeftButton, {}, BareCaption);
        // Each point is given in the window as it stood at the press; the pointer itself goes
        // its own way over the screen, whatever the window does.
        for (const QPoint& m : c.moves)
            QTest::mouseMove(&form, BareCaption + m + start - form.pos());
        const QPoint last = c.moves.empty() ? QPoint() : c.moves.back();
        // Worked case: after the window has moved by (40,25), start - form.pos() is (-40,-25), so
        // the same screen point lies 40 left and 25 up in window coordinates.
        QTest::mouseRelease(&form, Qt::LeftButton, {}, BareCaption + last + start - form.pos());
        DeliverPosted();
        EXPECT_EQ(form.pos() - start, c.moved);
        // Once released, the pointer goes where it likes and the window stays.
        const QPoint after = form.pos();
        QTest::mouseMove(&form, BareCaption + QPoint(90, 70));
        QTest::mouseMove(&form, BareCaption + QPoint(150, 110));
        DeliverPosted();
        EXPECT_EQ(form.pos(), after) << "the window follows the pointer after the release";
        EXPECT_TRUE(spy.Messages.empty()) << "a press on bare surface clicks nothing";
        EXPECT_EQ(form.FPressedIndex, -1);
    }
}

// The kind comes from the element at the message's index and the id from the message: id -4 at
// index 0 closes although element 0 is the app button, and any id at a module index posts a
// command.
TEST_F(SkinInput, ClickRoutingByKindFromTheTableAndIdFromTheMessage) {
    struct Case {
        qint32 id, index;
        std::vector<Message> posted; // after the click itself
    };
    const Case cases[] = {
        {-4, 0, {{WM_SKIN_SYSCOMMAND, SC_CLOSE, 0}}},
        {-2, 1, {{WM_SKIN_SYSCOMMAND, SC_MAXIMIZE, 0}}},
        {-3, 2, {{WM_SKIN_SYSCOMMAND, SC_RESTORE, 0}}},
        {-5, 2, {{WM_SKIN_COMMAND, -5, 2}}},
        {-7, 0, {}},                         // no such caption command
        {-4, 3, {{WM_SKIN_COMMAND, -4, 3}}}, // a module: whatever its id
        {100, 5, {}},                        // outside the table
        {100, -1, {}},
    };
    for (const Case& c : cases) {
        spy.Messages.clear();
        // Posted straight to the window without the mouse, so any id can be paired with any index.
        QCoreApplication::postEvent(&form, new TSkinMessage(WM_SKIN_CLICK, c.id, c.index));
        DeliverPosted();
        std::vector<Message> after;
        for (const Message& m : spy.Messages)
            if (m.Type != WM_SKIN_CLICK)
                after.push_back(m);
        EXPECT_EQ(after, c.posted) << "id " << c.id << " index " << c.index;
        // Undo what the command did to the window before the next case.
        form.showNormal();
        DeliverPosted();
    }
}

// A second maximise click while maximised posts SC_RESTORE instead of SC_MAXIMIZE.
TEST_F(SkinInput, MaximiseActsAsRestoreWhileMaximised) {
    QCoreApplication::postEvent(&form, new TSkinMessage(WM_SKIN_CLICK, -2, 0));
    DeliverPosted();
    ASSERT_TRUE(form.isMaximized());
    // Maximised, the window fills the available screen area, and the build for that state sets a
    // mask that is the whole window rectangle.
    EXPECT_EQ(form.geometry(), form.screen()->availableGeometry());
    form.repaint();
    EXPECT_TRUE(form.IsZoomedBuild());
    EXPECT_EQ(form.mask(), QRegion(form.rect()));
    spy.Messages.clear();
    QCoreApplication::postEvent(&form, new TSkinMessage(WM_SKIN_CLICK, -2, 0));
    DeliverPosted();
    EXPECT_EQ(spy.OfType(WM_SKIN_SYSCOMMAND),
              (std::vector<Message>{{WM_SKIN_SYSCOMMAND, SC_RESTORE, 0}}));
    EXPECT_FALSE(form.isMaximized());
}

TEST_F(SkinInput, CloseButtonClosesTheWindow) {
    Click(CloseButton);
    // Close is id -4 at index 2; the window ends hidden.
    EXPECT_EQ(Clicks(), (std::vector<Message>{{WM_SKIN_CLICK, -4, 2}}));
    EXPECT_FALSE(form.isVisible());
}

} // namespace

#include "Placement.h"

#include <gtest/gtest.h>

#include <ostream>

using demo::PlaceWindows;

namespace {

constexpr int GAP = 12;
const QSize MAIN(859, 587); // the updater's fixed window
constexpr int BAND = 30;    // the main window's caption band, where its caption buttons are

// Where a window's caption buttons are: the main window's at the right end of its caption
// band; a framed window's at the right end of its title bar, some 150 x 30 at most.
QRect mainButtons(const QRect& main) {
    return QRect(main.right() - 90, main.top(), 91, BAND);
}
QRect controlButtons(const QRect& control) {
    return QRect(control.right() - 150, control.top(), 151, 30);
}

QRect centred(const QRect& avail, const QSize& size) {
    QRect r(QPoint(0, 0), size);
    r.moveCenter(avail.center());
    return r;
}

struct Case {
    const char* name;
    QRect available;
    QRect main;      // where the main window starts
    QSize control;   // the control window's preferred frame
    bool sideBySide; // there is room for both
    bool mainMoves;  // the main window has to move for the control window
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

const QSize CONTROL(596, 780);
const QRect S1280(0, 0, 1280, 800);
const QRect S1366(0, 0, 1366, 768);
const QRect S1920(0, 0, 1920, 1080);
// A desktop with a 27 px top bar, and a second monitor right of a first one.
const QRect PANEL1366(0, 27, 1366, 741);
const QRect RIGHT_MONITOR(1920, 0, 1280, 1024);

const Case CASES[] = {
    {"1280x800 centred", S1280, centred(S1280, MAIN), CONTROL, false, true},
    {"1366x768 centred", S1366, centred(S1366, MAIN), CONTROL, false, true},
    {"1920x1080 centred", S1920, centred(S1920, MAIN), CONTROL, true, true},
    {"1920x1080 main at the left", S1920, QRect(QPoint(40, 60), MAIN), CONTROL, true, false},
    {"1920x1080 main at the right", S1920, QRect(QPoint(1040, 60), MAIN), CONTROL, true, false},
    {"1366x768 under a top bar", PANEL1366, centred(PANEL1366, MAIN), CONTROL, false, true},
    {"1366x768 narrow control fits", S1366, centred(S1366, MAIN), QSize(480, 700), true, true},
    {"second monitor", RIGHT_MONITOR, centred(RIGHT_MONITOR, MAIN), QSize(400, 900), true, true},
    {"main half off the screen", S1920, QRect(QPoint(1700, -200), MAIN), CONTROL, true, true},
    {"1024x600", QRect(0, 0, 1024, 600), QRect(QPoint(82, 6), MAIN), CONTROL, false, true},
};

class PlaceWindowsTest : public ::testing::TestWithParam<Case> {};

TEST_P(PlaceWindowsTest, BothWindowsOnTheScreenSideBySideWhenThereIsRoom) {
    const Case& c = GetParam();
    const demo::WindowPlacement p = PlaceWindows(c.available, c.main, c.control, GAP, BAND);

    // Sizes: the main window keeps its own; the control window is at most the screen.
    EXPECT_EQ(p.main.size(), c.main.size());
    EXPECT_EQ(p.control.width(), std::min(c.control.width(), c.available.width()));
    const int room = c.sideBySide ? c.available.height() : c.available.height() - BAND;
    EXPECT_EQ(p.control.height(), std::min(c.control.height(), room));

    EXPECT_TRUE(c.available.contains(p.control)) << p.control.x() << "," << p.control.y();
    if (c.main.width() <= c.available.width() && c.main.height() <= c.available.height()) {
        EXPECT_TRUE(c.available.contains(p.main)) << p.main.x() << "," << p.main.y();
    }

    EXPECT_EQ(p.main != c.main, c.mainMoves);
    if (c.sideBySide) {
        EXPECT_FALSE(p.control.intersects(p.main));
        // beside: a gap's width apart, on one side or the other
        const int apart = p.control.left() > p.main.right() ? p.control.left() - p.main.right()
                                                            : p.main.left() - p.control.right();
        EXPECT_EQ(apart, GAP + 1);
        // level with the main window, or as high as it must be to end at the screen's bottom
        if (p.main.top() + p.control.height() <= c.available.bottom() + 1) {
            EXPECT_EQ(p.control.top(), p.main.top());
        } else {
            EXPECT_EQ(p.control.bottom(), c.available.bottom());
        }
    } else {
        // over the main window's right part, main in the top-left corner, control at the
        // right edge from below the main window's caption band down
        EXPECT_EQ(p.main.topLeft(), c.available.topLeft());
        EXPECT_EQ(p.control.right(), c.available.right());
        EXPECT_GT(p.control.left(), p.main.left());
        EXPECT_TRUE(p.control.intersects(p.main));
        EXPECT_EQ(p.control.top(), p.main.top() + BAND);
    }
    // Whichever lies on top, each window's caption buttons stay in sight.
    EXPECT_FALSE(p.control.intersects(mainButtons(p.main)));
    EXPECT_FALSE(p.main.intersects(controlButtons(p.control)));
}

INSTANTIATE_TEST_SUITE_P(Screens, PlaceWindowsTest, ::testing::ValuesIn(CASES));

TEST(PlaceWindows, RightOfTheMainWindowBeforeLeftOfIt) {
    // Room on both sides: the control window goes right, nothing moves.
    const QRect main(QPoint(700, 100), MAIN);
    const demo::WindowPlacement p =
        PlaceWindows(S1920.adjusted(0, 0, 400, 0), main, QSize(500, 700), GAP, BAND);
    EXPECT_EQ(p.main, main);
    EXPECT_EQ(p.control.left(), main.right() + 1 + GAP);
}

TEST(PlaceWindows, LeftOfTheMainWindowWhenOnlyThereIsRoom) {
    const QRect main(QPoint(1000, 100), MAIN); // 61 px to the right edge
    const demo::WindowPlacement p = PlaceWindows(S1920, main, QSize(500, 700), GAP, BAND);
    EXPECT_EQ(p.main, main);
    EXPECT_EQ(p.control.right(), main.left() - 1 - GAP);
}

TEST(PlaceWindows, LowScreenGivesTheHeightBelowTheMainWindowsCaptionBand) {
    const QRect avail(0, 32, 1366, 700);
    const demo::WindowPlacement p =
        PlaceWindows(avail, centred(avail, MAIN), QSize(596, 1200), GAP, BAND);
    EXPECT_EQ(p.main.top(), avail.top());
    EXPECT_EQ(p.control.top(), avail.top() + BAND);
    EXPECT_EQ(p.control.bottom(), avail.bottom());
}

} // namespace

// Two screens side by side, one of ordinary density and one of twice the density: the skin's
// @2x pictures are decoded only while the window is drawn for the dense screen, and released
// once it is back on the ordinary one.
#include "HubWindow.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryFile>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

// Set before the test runner creates the application, which reads the screens from it.
const bool twoScreens = [] {
    static QTemporaryFile config;
    if (!config.open())
        return false;
    config.write(R"({"screens": [
        {"name": "plain", "x": 0, "y": 0, "width": 1280, "height": 1024,
         "logicalDpi": 96, "logicalBaseDpi": 96},
        {"name": "dense", "x": 1280, "y": 0, "width": 1280, "height": 1024,
         "logicalDpi": 192, "logicalBaseDpi": 96}]})");
    config.flush();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.fileName().toLocal8Bit());
    return true;
}();

QScreen* ScreenNamed(const char* name) {
    for (QScreen* s : QGuiApplication::screens())
        if (s->name() == QLatin1String(name))
            return s;
    return nullptr;
}

// Whether every picture of the window has its @2x twin decoded (all), or none has.
struct Twins {
    int present = 0;
    int pictures = 0;
};
Twins CountTwins(const TfrmMain& w) {
    Twins t;
    t.pictures = 1;
    t.present = w.FBkImage2x.isNull() ? 0 : 1;
    for (const TSkinControl& c : w.FControls) {
        if (!c.HasImage)
            continue;
        ++t.pictures;
        t.present += c.Image2x.isNull() ? 0 : 1;
    }
    return t;
}

void MoveTo(TfrmMain& w, QScreen* screen) {
    w.windowHandle()->setScreen(screen);
    w.move(screen->geometry().topLeft() + QPoint(40, 40));
    w.update();
    PumpUntil([&] { return w.frontBuffer().devicePixelRatio() == screen->devicePixelRatio(); });
}

TEST(PicturesFollowTheScreen, TwiceSizedPicturesOnlyWhileTheDenseScreenShowsTheWindow) {
    ASSERT_TRUE(twoScreens);
    QScreen* plain = ScreenNamed("plain");
    QScreen* dense = ScreenNamed("dense");
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(dense, nullptr);
    ASSERT_DOUBLE_EQ(plain->devicePixelRatio(), 1.0);
    ASSERT_DOUBLE_EQ(dense->devicePixelRatio(), 2.0);

    HubWindow hw(false);
    TfrmMain& w = *hw.w;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_EQ(w.screen(), plain);
    PumpUntil([&] { return w.HasBuffers(); });
    ASSERT_TRUE(w.HasBuffers());
    EXPECT_EQ(w.frontBuffer().devicePixelRatio(), 1.0);
    const Twins atStart = CountTwins(w);
    EXPECT_EQ(atStart.pictures, 3) << "background and two module icons";
    EXPECT_EQ(atStart.present, 0);

    MoveTo(w, dense);
    ASSERT_EQ(w.frontBuffer().devicePixelRatio(), 2.0);
    const Twins onDense = CountTwins(w);
    EXPECT_EQ(onDense.present, onDense.pictures);
    EXPECT_EQ(w.FBkImage2x.size(), QSize(1708, 1210));

    MoveTo(w, plain);
    ASSERT_EQ(w.frontBuffer().devicePixelRatio(), 1.0);
    EXPECT_EQ(CountTwins(w).present, 0);
    // The 1x pictures stay: they give the geometry on every screen.
    EXPECT_EQ(w.FBkImage.size(), QSize(854, 605));

    MoveTo(w, dense);
    EXPECT_EQ(CountTwins(w).present, onDense.pictures) << "decoded again when needed again";
}

} // namespace

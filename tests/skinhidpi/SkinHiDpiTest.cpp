// The skin on a screen of twice the pixel density (the group runs with Qt scaling by 2):
// module icons and background come from the @2x pictures, lines stay whole pixels.
#include "DozivSkin.h"
#include "HubWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QTest>

namespace {

class TestForm : public TSkinForm {
public:
    using TSkinForm::BuildBuffers;
    using TSkinForm::ReleaseBuffers;
};

// The part of a device-pixel buffer that covers a rectangle in window pixels.
QImage Part(const QImage& buffer, const QRect& r) {
    const qreal d = buffer.devicePixelRatio();
    QImage part = buffer.copy(
        QRect(qRound(r.x() * d), qRound(r.y() * d), qRound(r.width() * d), qRound(r.height() * d)));
    part.setDevicePixelRatio(1);
    return part;
}

// The picture a 2x icon gives when drawn 1:1 over the given ground.
QImage Over(const QImage& ground, const QImage& icon) {
    QImage out = ground.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&out);
    p.drawImage(0, 0, icon);
    return out;
}

int Differences(const QImage& a, const QImage& b, int tolerance = 2) {
    if (a.size() != b.size())
        return -1;
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            n += std::abs(qRed(p) - qRed(q)) > tolerance ||
                 std::abs(qGreen(p) - qGreen(q)) > tolerance ||
                 std::abs(qBlue(p) - qBlue(q)) > tolerance;
        }
    return n;
}

} // namespace

TEST(HiDpi, TheScreenIsTwiceAsDense) {
    TestForm form;
    form.resize(400, 300);
    form.BuildBuffers();
    ASSERT_DOUBLE_EQ(form.devicePixelRatioF(), 2.0);
    EXPECT_EQ(form.frontBuffer().size(), QSize(800, 600));
}

TEST(HiDpi, ModuleIconComesFromTheTwiceSizedPicture) {
    HubWindow hw(false);
    TfrmMain& w = *hw.w;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_DOUBLE_EQ(w.devicePixelRatioF(), 2.0);
    struct Case {
        int index;
        const char* res;
    };
    for (const Case c : {Case{3, "Module_Home_png"}, Case{4, "Module_protec_png"}}) {
        SCOPED_TRACE(c.res);
        const TSkinControl& e = w.FControls[static_cast<std::size_t>(c.index)];
        ASSERT_EQ(e.Image.size(), QSize(48, 48)) << "the 1x picture keeps its size";
        ASSERT_EQ(e.Image2x.size(), QSize(96, 96));
        const QImage twice = *LoadResourceImage(QString(c.res) + "@2x", "Skin");
        // The icon's place (x+12, y+4, 48, 48) holds the 2x picture pixel for pixel over what
        // lies beneath it (the back buffer and the module's frame).
        const QRect place(e.Left + 12, e.Top + 4, 48, 48);
        w.SetHoverIndex(-1);
        w.SelectModule(999); // no frame under the icon
        const QImage ground = Part(w.backBuffer(), place);
        const QImage shown = Part(w.frontBuffer(), place);
        EXPECT_EQ(Differences(shown, Over(ground, twice)), 0);
        // The 1x picture scaled up would not match.
        const QImage blown =
            e.Image.scaled(96, 96, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        EXPECT_GT(Differences(shown, Over(ground, blown)), 200);
        w.SelectModule(100);
    }
}

TEST(HiDpi, BackgroundComesFromTheTwiceSizedPicture) {
    TestForm form;
    form.SetBackgroundImage("BkImage2_jpg", "Skin", 255, 150, 60, 60);
    ASSERT_EQ(form.FBkImage.size(), QSize(854, 605));
    // At the picture's own size the window shows it unscaled: device pixels are the 2x
    // picture's pixels, decoded when the buffers are built for this screen.
    form.resize(854, 605);
    form.BuildBuffers();
    ASSERT_EQ(form.FBkImage2x.size(), QSize(1708, 1210));
    const QImage inner = Part(form.backBuffer(), QRect(40, 40, 300, 200));
    const QImage expected = form.FBkImage2x.copy(80, 80, 600, 400);
    EXPECT_EQ(Differences(inner, expected), 0);
}

TEST(HiDpi, BorderLinesAreWholeDevicePixelsAndMeetTheRegion) {
    TestForm form;
    form.resize(400, 300);
    form.BuildBuffers();
    const QImage& img = form.backBuffer();
    // Each 1-pixel line is two device pixels wide, both at full strength: outer line on
    // device columns 0 and 1, inner line on 2 and 3, on all four sides.
    const QRgb outer = img.pixel(400, 0), inner = img.pixel(400, 2);
    const QRgb fill = img.pixel(400, 300);
    ASSERT_NE(outer, fill);
    ASSERT_NE(inner, fill);
    struct Edge {
        const char* name;
        QPoint a, step; // first device pixel and the step inwards
    };
    const Edge edges[] = {{"top", {400, 0}, {0, 1}},
                          {"bottom", {400, 599}, {0, -1}},
                          {"left", {0, 300}, {1, 0}},
                          {"right", {799, 300}, {-1, 0}}};
    for (const Edge& e : edges) {
        EXPECT_EQ(img.pixel(e.a), outer) << e.name;
        EXPECT_EQ(img.pixel(e.a + e.step), outer) << e.name;
        EXPECT_EQ(img.pixel(e.a + 2 * e.step), inner) << e.name;
        EXPECT_EQ(img.pixel(e.a + 3 * e.step), inner) << e.name;
        EXPECT_EQ(img.pixel(e.a + 4 * e.step), fill) << e.name;
    }
    // The corner: the region's first device pixel on each of the corner's rows is the outer
    // line (the region is in window pixels, so two device rows per window row).
    const QRegion region = form.mask();
    for (int row = 0; row < 12; ++row) {
        int x = 0;
        while (!region.contains(QPoint(x / 2, row / 2)))
            x += 2;
        EXPECT_EQ(img.pixel(x, row), outer) << "row " << row << " at " << x;
    }
}

// Lines on whole pixels: a redrawn element leaves nothing of its old drawing outside its
// rectangle, and the border's corners meet the window region.
#include "SkinTestSupport.h"

#include <QMouseEvent>
#include <gtest/gtest.h>

namespace {

// Where two pictures differ: the count and the first place.
struct Difference {
    int count = 0;
    QPoint first{-1, -1};
};
Difference Compare(const QImage& a, const QImage& b) {
    Difference d;
    if (a.size() != b.size()) {
        d.count = -1;
        return d;
    }
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y) && d.count++ == 0)
                d.first = QPoint(x, y);
    return d;
}

class SkinPixels : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(ShowWithModules(form)); }
    // The front buffer a build from scratch gives for the present state.
    QImage Fresh() {
        form.ReleaseBuffers();
        form.BuildBuffers();
        return form.frontBuffer().copy();
    }
    TestSkinForm form;
};

TEST_F(SkinPixels, HoverSweepsLeaveTheFrontBufferAsAFreshBuildDrawsIt) {
    // The pointer sweeps over both modules and the caption buttons and leaves, again and
    // again, as a user's mouse does; then the same with presses and a change of module.
    const QPoint over[] = {{43, 82}, {120, 82}, {773, 11}, {803, 11}, {837, 11}, {400, 300}};
    for (int sweep = 0; sweep < 20; ++sweep)
        for (QPoint p : over)
            QTest::mouseMove(&form, p);
    for (int round = 0; round < 5; ++round) {
        form.SetPressedIndex(4);
        form.SetPressedIndex(3);
        form.SetPressedIndex(-1);
        form.SelectModule(101);
        form.SelectModule(100);
    }
    QTest::mouseMove(&form, QPoint(400, 300));
    ASSERT_EQ(form.FHoverIndex, -1);
    const QImage after = form.frontBuffer().copy();
    const Difference d = Compare(after, Fresh());
    EXPECT_EQ(d.count, 0) << "first at " << d.first.x() << "," << d.first.y();
    // The column just left of the Home button shows the picture, not darkened lines.
    EXPECT_EQ(after.pixel(6, 80), form.backBuffer().pixel(6, 80));
}

TEST_F(SkinPixels, ModuleFrameLinesAreOnePixelWideAndInsideTheButton) {
    // Selected Home button: outer line on column x, middle line on x+1, both solid pixels;
    // nothing at all left of the button or right of x+w-2.
    const int x = 7, y = 44, midY = y + 38;
    const QImage& f = form.frontBuffer();
    const QImage& b = form.backBuffer();
    EXPECT_EQ(f.pixel(x - 1, midY), b.pixel(x - 1, midY)) << "left of the button";
    EXPECT_EQ(f.pixel(x + 71, midY), b.pixel(x + 71, midY)) << "right edge column";
    EXPECT_NE(f.pixel(x, midY), b.pixel(x, midY)) << "outer line";
    EXPECT_NE(f.pixel(x + 70, midY), b.pixel(x + 70, midY)) << "outer line, right";
    // A 1-pixel line at full strength: the middle line (0x3C000000) darkens its pixel by the
    // full alpha, not half of it.
    const QRgb under = b.pixel(x + 1, midY);
    const double alpha = 0x3C / 255.0;
    const QRgb line = f.pixel(x + 1, midY);
    // The outer line lies over it only at the button's own column; the middle line is alone.
    EXPECT_NEAR(qRed(line), qRed(under) * (1 - alpha), 1.5);
    EXPECT_NEAR(qGreen(line), qGreen(under) * (1 - alpha), 1.5);
    EXPECT_NEAR(qBlue(line), qBlue(under) * (1 - alpha), 1.5);
}

// The restored border at every corner: the first pixel of the window region on each of the
// corner's rows and columns is a pixel of the outer line (no background between the region's
// edge and the line), and the line runs on without a gap.
TEST(SkinBorder, CornersMeetTheWindowRegionWithoutANotch) {
    TestSkinForm form;
    form.resize(400, 300);
    form.BuildBuffers();
    const QImage& img = form.backBuffer();
    const QRegion region = form.mask();
    const QRgb outer = img.pixel(200, 0); // the outer line along the top edge
    ASSERT_NE(outer, 0xFF3296BEu);
    struct Corner {
        const char* name;
        int x0, y0, dx, dy; // corner pixel and the direction into the window
    };
    const Corner corners[] = {{"top-left", 0, 0, 1, 1},
                              {"top-right", 399, 0, -1, 1},
                              {"bottom-left", 0, 299, 1, -1},
                              {"bottom-right", 399, 299, -1, -1}};
    for (const Corner& c : corners) {
        for (int k = 0; k < 6; ++k) {
            // Along row k from the corner, and along column k.
            for (bool row : {true, false}) {
                int step = 0;
                auto at = [&](int s) {
                    return row ? QPoint(c.x0 + c.dx * s, c.y0 + c.dy * k)
                               : QPoint(c.x0 + c.dx * k, c.y0 + c.dy * s);
                };
                while (step < 6 && !region.contains(at(step)))
                    ++step;
                ASSERT_LT(step, 6) << c.name;
                const QPoint p = at(step);
                EXPECT_EQ(img.pixel(p), outer) << c.name << (row ? " row " : " column ") << k
                                               << " at " << p.x() << "," << p.y();
            }
        }
    }
}

} // namespace

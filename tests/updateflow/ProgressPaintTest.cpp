// During the image the progress bar is painted about sixty times a second, and each paint costs
// what the bar's change costs: only the band where its chunk grew is drawn and handed to the
// window system. What the window shows of the bar is at every moment the bar as a whole paint
// at the painted position would draw it.
#include "FlowWindow.h"

#include <QBackingStore>
#include <QPaintEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

using namespace flow;
namespace ut = hidiap::updatetexts;

namespace {

struct PaintLog : QObject {
    QProgressBar* bar = nullptr;
    bool rendering = false;                    // the test's own renders are paint events too
    std::vector<std::pair<QRect, int>> paints; // region's bounds, bar position
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint && !rendering)
            paints.emplace_back(static_cast<QPaintEvent*>(e)->rect(), bar->value());
        return false;
    }
};

// The bar's pixels as the window holds them.
QImage Shown(TfrmMain& w, QProgressBar& bar) {
    QPaintDevice* device = w.backingStore()->paintDevice();
    if (!device || device->devType() != QInternal::Image)
        return {};
    const QImage& all = *static_cast<QImage*>(device);
    return all.copy(QRect(bar.mapTo(&w, QPoint(0, 0)), bar.size()))
        .convertToFormat(QImage::Format_RGB32);
}

// The bar drawn whole at a position.
QImage WholeAt(QProgressBar& bar, int value) {
    const int now = bar.value();
    const QSignalBlocker quiet(&bar);
    bar.setValue(value);
    QImage img(bar.size(), QImage::Format_RGB32);
    img.fill(Qt::white); // the page beneath it
    bar.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    bar.setValue(now);
    return img;
}

TEST(ProgressPaint, OnlyTheGrownBandIsPaintedAndTheBarLooksWhole) {
    FlowWindow fw;
    fw.UseImage(LongImage(300));
    fw.w->pgcMain->setCurrentWidget(fw.w->rztbshtUpdate);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(fw.w.get()));
    QProgressBar& bar = *fw.w->pbProgram;
    PaintLog log;
    log.bar = &bar;
    bool watching = false;
    int compared = 0;
    std::vector<int> mismatches; // positions whose shown bar differed from a whole paint
    Probe check(7, [&] {
        const int v = bar.value();
        if (!watching && v >= 1 && v < 280) {
            watching = true;
            bar.installEventFilter(&log);
        } else if (watching && v >= 280) {
            watching = false;
            bar.removeEventFilter(&log);
        }
        if (!watching || log.paints.empty())
            return;
        const int painted = log.paints.back().second;
        ++compared;
        log.rendering = true;
        const QImage whole = WholeAt(bar, painted);
        log.rendering = false;
        if (Shown(*fw.w, bar) != whole)
            mismatches.push_back(painted);
    });

    fw.w->btnUpdate->click();
    check.timer.stop();
    bar.removeEventFilter(&log);

    ASSERT_EQ(fw.LogLines().last(), T(ut::DONE));
    ASSERT_GE(log.paints.size(), 5u);
    ASSERT_GE(compared, 5);
    EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " of " << compared
                                    << " looks differed, first at position " << mismatches.front();
    // Each paint after the first covers a narrow band (the chunk grows a few pixels between two
    // paints), never the whole bar.
    for (std::size_t i = 1; i < log.paints.size(); ++i)
        EXPECT_LT(log.paints[i].first.width(), bar.width() / 4)
            << "paint " << i << " at position " << log.paints[i].second;
    // After the run the bar is whole and full.
    EXPECT_TRUE(PumpUntil([&] { return Shown(*fw.w, bar) == WholeAt(bar, bar.maximum()); }, 2000));
}

} // namespace

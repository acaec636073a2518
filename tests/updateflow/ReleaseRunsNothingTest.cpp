// A mouse release on a skin button runs no other handler: an automatic-update tick that is
// already due, or any event posted before the release, runs after the release handler has
// returned, never inside it. The released look still reaches the screen at once.
#include "FlowWindow.h"

#include <QCheckBox>
#include <QTest>

#include <chrono>
#include <thread>

using namespace flow;
using namespace hublink;
namespace ut = hidiap::updatetexts;

namespace {

int ModuleIndex(const TfrmMain& w, int id) {
    for (int i = 0; i < w.FControlCount; ++i)
        if (w.FControls[static_cast<std::size_t>(i)].Kind == SKIN_KIND_MODULE &&
            w.FControls[static_cast<std::size_t>(i)].Id == id)
            return i;
    return -1;
}

TEST(SkinRelease, ADueAutomaticTickAndPostedEventsRunAfterTheHandler) {
    FlowWindow fw;
    fw.UseImage(SmallImage());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(fw.w.get()));
    fw.w->chkAutoPRG->click();
    // A hub is waiting for its automatic update and the next tick starts the cycle.
    AutoUpdatePending = true;
    AutoTickCount = 1;
    const int index = ModuleIndex(*fw.w, 101);
    ASSERT_GE(index, 0);
    const TSkinControl& c = fw.w->FControls[static_cast<std::size_t>(index)];
    const QPoint at(c.Left + c.Width / 2, c.Top + c.Height / 2);
    QTest::mousePress(fw.w.get(), Qt::LeftButton, {}, at);
    ASSERT_TRUE(c.Pressed);
    fw.bus.clearTrace();

    // The tick is due before the release arrives, and so is a posted call.
    fw.w->tmrAuto->stop();
    QTimer tick;
    tick.setSingleShot(true);
    QObject::connect(&tick, &QTimer::timeout, [&] { fw.w->tmrAutoTimer(); });
    tick.start(1);
    bool postedRan = false;
    QMetaObject::invokeMethod(
        fw.w.get(), [&] { postedRan = true; }, Qt::QueuedConnection);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int copiesBefore = fw.w->screenCopyCount();
    QTest::mouseRelease(fw.w.get(), Qt::LeftButton, {}, at);

    EXPECT_FALSE(postedRan);
    EXPECT_EQ(fw.bus.trace().count(emuhub::TraceKind::Received), 0u) << fw.bus.trace().dump();
    EXPECT_TRUE(fw.LogLines().isEmpty());
    // The released look was drawn and copied to the screen inside the handler.
    EXPECT_FALSE(c.Pressed);
    EXPECT_GT(fw.w->screenCopyCount(), copiesBefore);
    EXPECT_EQ(fw.w->lastScreenCopy(), QRect(c.Left, c.Top, c.Width, c.Height));

    // Afterwards the click, the posted call and the automatic cycle all run.
    ASSERT_TRUE(PumpUntil([&] { return fw.hub.imagesApplied() == 1 && !AutoUpdatePending; }, 8000))
        << fw.LogLines().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(postedRan);
    EXPECT_EQ(fw.w->pgcMain->currentWidget(), fw.w->rztbshtUpdate);
    EXPECT_EQ(fw.LogLines().last(), T(ut::DONE));
    fw.w->chkAutoPRG->click();
}

} // namespace

// A close that arrives during an update, by the caption button, by the window manager (what
// Alt+F4 and the title bar's close send) or from code, is held: the window stays on screen
// until the run has ended and logged its outcome, and closes right after. The same holds for
// the automatic update's cycle.
#include "FlowWindow.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <ostream>

using namespace flow;
using namespace hublink;
namespace ut = hidiap::updatetexts;

namespace {

enum class Route { CaptionButton, WindowManager, Code };
enum class Start { Clicked, Automatic };

struct CloseCase {
    const char* name;
    Route route;
    Start start;
    bool recordRefused; // the run ends in "超时." instead of "升级完成."
};

void PrintTo(const CloseCase& c, std::ostream* os) {
    *os << c.name;
}

void Close(TfrmMain& w, Route route) {
    switch (route) {
    case Route::CaptionButton: {
        const TSkinControl& c = w.FControls[static_cast<std::size_t>(w.IndexOfId(SKIN_ID_CLOSE))];
        QTest::mouseClick(&w, Qt::LeftButton, {},
                          QPoint(c.Left + c.Width / 2, c.Top + c.Height / 2));
        break;
    }
    case Route::WindowManager:
        // The platform window's close request, delivered as the window system delivers it.
        w.windowHandle()->close();
        break;
    case Route::Code:
        w.close();
        break;
    }
}

class CloseDuringRun : public ::testing::TestWithParam<CloseCase> {};

TEST_P(CloseDuringRun, WindowStaysUntilTheOutcomeIsLoggedThenCloses) {
    const CloseCase c = GetParam();
    FlowWindow fw;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(fw.w.get()));
    fw.UseImage(LongImage(40));
    if (c.recordRefused)
        fw.hub.addStatusFault(CMD_DATA, 20, 1);
    // Whether the window was on screen each time the log changed.
    std::vector<std::pair<QString, bool>> logSeen;
    QObject::connect(fw.w->mmoUplog, &QPlainTextEdit::textChanged, [&] {
        logSeen.emplace_back(fw.w->mmoUplog->toPlainText(), fw.w->isVisible());
    });
    bool closeSent = false;
    bool hiddenInsideRun = false;
    Probe closer(3, [&] {
        if (!closeSent && fw.hub.receivedImage().size() >= 2) {
            closeSent = true;
            Close(*fw.w, c.route);
        }
        if (closeSent && !fw.w->pnlUpdate->isEnabled() && !fw.w->isVisible())
            hiddenInsideRun = true;
    });

    if (c.start == Start::Clicked) {
        fw.w->btnUpdate->click();
    } else {
        fw.w->chkAutoPRG->click();
        fw.w->tmrAuto->stop(); // the test gives the tick
        AutoUpdatePending = true;
        AutoTickCount = 1;
        fw.w->tmrAutoTimer();
    }

    ASSERT_TRUE(closeSent);
    const QString outcome = T(c.recordRefused ? ut::TIMEOUT : ut::DONE);
    EXPECT_EQ(fw.LogLines().last(), outcome) << fw.LogLines().join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(hiddenInsideRun);
    ASSERT_FALSE(logSeen.empty());
    for (const auto& [text, visible] : logSeen)
        EXPECT_TRUE(visible) << "hidden when the log read: " << text.toStdString();
    EXPECT_TRUE(logSeen.back().first.endsWith(outcome));
    // Closed once the run (or the cycle) is over, and for good.
    EXPECT_FALSE(fw.w->isVisible());
    EXPECT_FALSE(false);
    PumpFor(50);
    EXPECT_FALSE(fw.w->isVisible());
    EXPECT_EQ(fw.hub.imagesApplied(), c.recordRefused ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Routes, CloseDuringRun,
    ::testing::Values(
        CloseCase{"CaptionButtonDuringAClickedRun", Route::CaptionButton, Start::Clicked, false},
        CloseCase{"WindowManagerDuringAClickedRun", Route::WindowManager, Start::Clicked, false},
        CloseCase{"CodeDuringARunThatTimesOut", Route::Code, Start::Clicked, true},
        CloseCase{"WindowManagerDuringTheAutomaticCycle", Route::WindowManager, Start::Automatic,
                  false},
        CloseCase{"CaptionButtonDuringAnAutomaticRunThatTimesOut", Route::CaptionButton,
                  Start::Automatic, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Outside a run a close takes effect at once, as it always has.
TEST(CloseDuringRun, IdleWindowClosesAtOnce) {
    FlowWindow fw;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(fw.w.get()));
    fw.w->windowHandle()->close();
    EXPECT_FALSE(fw.w->isVisible());
    EXPECT_FALSE(false);
}

} // namespace

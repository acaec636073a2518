// The demo's control window beside a real update: its frame trace follows the frames to the
// end through every re-enumeration, unless the user scrolls away; its firmware box shows the
// hub's version as it is now.
#include "ControlWindow.h"
#include "DrainingBackend.h"
#include "HidIap.h"
#include "Pump.h"
#include "UpdateTexts.h"
#include "VersionText.h"

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

namespace {

using namespace emuhub;

Version BuiltInVersion() {
    const quint32 v = hidiap::FIRMWARE_VERSION;
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

std::size_t Count(const Trace& trace, TraceKind kind) {
    std::size_t n = 0;
    for (const TraceEntry& e : trace.entries())
        n += e.kind == kind;
    return n;
}

// The demo's set-up: two hubs and a decoy on the bus, the updater's window, the control
// window beside it.
struct Demo {
    EmulatedBus bus;
    EmulatedHub& hub = bus.addHub("hub1");
    EmulatedHub& hub2 = bus.addHub("hub2");
    EmulatedDecoy& decoy = bus.addDecoy(0xFFF0, 0x0019, "decoy");
    std::vector<ImageRecord> image = demo::BuiltInImage();
    demo::DrainingBackend backend{bus};
    std::unique_ptr<TfrmMain> window;
    std::unique_ptr<demo::ControlWindow> control;

    Demo() {
        bus.setTraceLimit(20000);
        for (EmulatedHub* h : {&hub, &hub2}) {
            h->setExpectedImage(image);
            h->setNewVersion(BuiltInVersion());
        }
        window = std::make_unique<TfrmMain>(backend);
        window->show();
        control = std::make_unique<demo::ControlWindow>(bus, hub, hub2, decoy, image.size(),
                                                        BuiltInVersion(), window.get());
        control->show();
        hub.plug();
        PumpUntil([this] { return window->FHub != nullptr && window->FHub->HasReader(); });
    }
    ~Demo() {
        control.reset();
        window.reset();
    }
    QPlainTextEdit* traceView() const { return control->findChild<QPlainTextEdit*>(); }
};

// Clicks 升级; the click returns once the update has ended. On a machine loaded far beyond its
// cores one record frame can miss all three of its 100 ms attempts: that run ends "超时." with
// the hub in its boot loader, and the user runs the update again. Any other end fails the
// caller's checks.
void Update(Demo& d) {
    d.window->btnUpdate->click();
    if (d.window->mmoUplog->toPlainText().endsWith(QString::fromUtf8(hidiap::updatetexts::TIMEOUT)))
        d.window->btnUpdate->click();
}

TEST(DemoTrace, FollowsToTheEndThroughEveryReenumerationOfAnUpdate) {
    Demo d;
    ASSERT_NE(d.window->FHub, nullptr);
    // Looks at the view between the control window's own polls, as a user would, the whole
    // run long: the last line in sight at every look.
    int looks = 0;
    std::vector<std::string> lost;
    QTimer look;
    look.setInterval(70);
    QObject::connect(&look, &QTimer::timeout, [&] {
        ++looks;
        if (!d.control->traceShowsItsEnd())
            lost.push_back(std::to_string(Count(d.bus.trace(), TraceKind::Reenumerated)) +
                           " re-enumerations in, " +
                           std::to_string(d.traceView()->document()->blockCount()) + " lines");
    });
    look.start();
    Update(d);
    PumpFor(400);
    look.stop();
    d.control->poll();
    PumpFor(50);

    ASSERT_EQ(d.hub.imagesApplied(), 1u) << d.window->mmoUplog->toPlainText().toStdString();
    const Trace trace = d.bus.trace();
    EXPECT_GE(Count(trace, TraceKind::Received) + Count(trace, TraceKind::Sent), 2500u);
    EXPECT_GE(Count(trace, TraceKind::Reenumerated), 2u) << "into the boot loader, the restart";
    EXPECT_GT(looks, 20);
    EXPECT_TRUE(lost.empty()) << "the view lost the end " << lost.size() << " times, first at "
                              << (lost.empty() ? std::string() : lost.front());
    EXPECT_TRUE(d.control->traceShowsItsEnd());
}

TEST(DemoTrace, StaysWhereTheUserScrolledAndFollowsAgainAtTheEnd) {
    Demo d;
    QPlainTextEdit* view = d.traceView();
    ASSERT_NE(view, nullptr);
    // Enough lines to scroll.
    for (int i = 0; i < 4; ++i) {
        d.hub2.plug();
        d.window->btnConnect->click();
        d.hub2.unplug();
        PumpFor(150);
    }
    d.control->poll();
    PumpFor(50);
    QScrollBar* bar = view->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    ASSERT_TRUE(d.control->traceShowsItsEnd());

    bar->triggerAction(QAbstractSlider::SliderToMinimum); // the user scrolls to the top
    PumpFor(50);
    ASSERT_EQ(bar->value(), 0);
    d.decoy.plug();
    d.window->btnConnect->click();
    PumpFor(150);
    d.control->poll();
    PumpFor(50);
    EXPECT_EQ(bar->value(), 0) << "new lines do not pull the view away from the user's place";
    EXPECT_FALSE(d.control->traceShowsItsEnd());

    bar->triggerAction(QAbstractSlider::SliderToMaximum); // and back to the end
    PumpFor(50);
    d.decoy.unplug();
    d.window->btnConnect->click();
    PumpFor(150);
    d.control->poll();
    PumpFor(50);
    EXPECT_TRUE(d.control->traceShowsItsEnd()) << "at the end again, the view follows";
}

TEST(DemoFirmware, TheVersionBoxShowsTheHubsVersionAfterAnUpdate) {
    Demo d;
    d.control->poll();
    EXPECT_EQ(d.control->versionShown().toStdString(), "11 14 12 25");
    Update(d);
    PumpFor(300);
    ASSERT_EQ(d.hub.imagesApplied(), 1u) << d.window->mmoUplog->toPlainText().toStdString();
    d.control->poll();
    EXPECT_EQ(d.hub.version(), BuiltInVersion());
    EXPECT_EQ(d.control->versionShown().toStdString(), "11 15 09 06");
}

} // namespace

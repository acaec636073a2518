// The demo's control window takes the hub's access away and gives it back, from the keyboard,
// and the updater's window beside it shows each state as it would with a real hub.
#include "ControlWindow.h"
#include "DrainingBackend.h"
#include "HidIap.h"
#include "Pump.h"
#include "UpdateTexts.h"

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

namespace ut = hidiap::updatetexts;

// Holds two hubs and a decoy on one emulated bus, with the updater's window and the control window
// built over them. Members are built in declaration order, so the bus exists before the hubs are
// added and both windows are built after every device. Only the first hub is plugged in.
struct Demo {
    emuhub::EmulatedBus bus;
    emuhub::EmulatedHub& hub = bus.addHub("hub1");
    emuhub::EmulatedHub& hub2 = bus.addHub("hub2");
    emuhub::EmulatedDecoy& decoy = bus.addDecoy(0xFFF0, 0x0019, "decoy");
    demo::DrainingBackend backend{bus};
    TfrmMain window{backend};
    demo::ControlWindow control{bus, hub, hub2, decoy, 3, emuhub::Version{0x11, 0x15, 0x09, 0x06}};

    Demo() {
        hub.plug();
        window.show();
        control.show();
    }

    // The check box as a screen reader finds it: by its name.
    QCheckBox* AccessBox() {
        // Searches the control window's check boxes by accessible name and returns nullptr when
        // none matches; the test asserts on that before using it.
        for (QCheckBox* box : control.findChildren<QCheckBox*>())
            if (box->accessibleName() == QLatin1String("Hub without access"))
                return box;
        return nullptr;
    }
    // Returns an empty string whenever the label is hidden, so text left in a hidden label does
    // not count as a notice.
    QString Notice() const {
        return window.lblHubNotice->isHidden() ? QString() : window.lblHubNotice->text();
    }
    // True only when the window holds a hub object that has a reader.
    bool HubTaken() const { return window.FHub != nullptr && window.FHub->HasReader(); }
};

TEST(DemoAccess, TakenAwayAndGivenBackFromTheKeyboard) {
    Demo d;
    ASSERT_TRUE(PumpUntil([&] { return d.HubTaken(); }));
    QCheckBox* box = d.AccessBox();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->focusPolicy() & Qt::TabFocus) << "reached with Tab";
    EXPECT_FALSE(box->accessibleDescription().isEmpty());
    // The count taken here is compared after each toggle: checking the box replugs the hub once
    // (before + 1), and unchecking must not add another enumeration, because access comes back
    // through a change event.
    const int before = d.hub.enumerationCount();

    d.control.activateWindow();
    box->setFocus(Qt::TabFocusReason);
    QTest::keyClick(box, Qt::Key_Space);
    ASSERT_TRUE(box->isChecked());
    ASSERT_TRUE(PumpUntil([&] { return d.Notice() == QString::fromUtf8(ut::NO_ACCESS); }));
    EXPECT_EQ(d.window.FHub, nullptr);
    EXPECT_EQ(d.hub.enumerationCount(), before + 1) << "plugged in anew without the rule";
    // With access refused, Connect must put only the no-access text in the log.
    d.window.btnConnect->click();
    EXPECT_EQ(d.window.mmoUplog->toPlainText(), QString::fromUtf8(ut::NO_ACCESS));

    QTest::keyClick(box, Qt::Key_Space);
    ASSERT_FALSE(box->isChecked());
    ASSERT_TRUE(PumpUntil([&] { return d.HubTaken(); }));
    EXPECT_TRUE(d.Notice().isEmpty());
    EXPECT_EQ(d.hub.enumerationCount(), before + 1) << "given access without a replug";
    bool changeSent = false;
    // Searches the hub's FaultFired entries for the change event that unchecking the box sends.
    for (const auto& e : d.hub.trace().ofKind(emuhub::TraceKind::FaultFired))
        changeSent = changeSent || e.text == "change event";
    EXPECT_TRUE(changeSent);
}

} // namespace

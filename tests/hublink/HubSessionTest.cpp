// The hub session on its own (no window): the exchange by value, the selected hub's identity
// and pinning selection to a USB port.
#include "HubSession.h"
#include "EmulatedHub.h"
#include "Pump.h"

#include <gtest/gtest.h>

using namespace hublink;
using emuhub::Ms;

namespace {

// Plugs two emulated hubs on one bus and starts a session over it; the constructor pumps events
// until both hubs are listed and one is selected, so each test starts from a settled selection.
struct SessionOnBus {
    emuhub::EmulatedBus bus;
    emuhub::EmulatedHub& first = bus.addHub("first");
    emuhub::EmulatedHub& second = bus.addHub("second");
    THubSession session{bus};
    // Counts calls of OnDevicesChanged, so a test can tell whether the session ran its handler.
    int shown = 0;

    SessionOnBus() {
        first.plug();
        second.plug();
        session.OnDevicesChanged = [this] { ++shown; };
        session.Start();
        PumpUntil([this] { return session.FHubList.size() == 2 && session.FHub; });
    }
    // True only while a hub is selected and its identity equals the emulated hub's current one; a
    // replug gives the hub a new identity, so a selection from before it no longer counts.
    bool Selected(const emuhub::EmulatedHub& hub) const {
        return session.FHub && session.FHub->Identity() == hub.identity();
    }
};

} // namespace

TEST(HubSession, ExchangeHandsBackStatusAndReplyAndKeepsFReply) {
    SessionOnBus s;
    s.first.setVersion({0x11, 0x14, 0x12, 0x25});
    TFrameRequest request;
    const THubReply reply = s.session.Exchange(CMD_GET_VERSION, request);
    ASSERT_EQ(reply.Status, 0);
    EXPECT_EQ(reply.Data[0], FRAME_SYNC);
    EXPECT_EQ(reply.Data[5], 0x11);
    EXPECT_EQ(reply.Data[8], 0x25);
    // The data handed back is the same 64 bytes the session keeps in FReply.
    EXPECT_EQ(reply.Data, s.session.FReply);

    // With the hub silent the exchange gives status -1 and all-zero data, not the previous reply.
    s.first.setSilent(true);
    const THubReply none = s.session.Exchange(CMD_GET_VERSION, request);
    EXPECT_EQ(none.Status, -1);
    EXPECT_EQ(none.Data, (std::array<std::uint8_t, 64>{}));
}

TEST(HubSession, IdentityNamesTheSelectedHub) {
    SessionOnBus s;
    ASSERT_TRUE(s.Selected(s.first));
    const THubIdentity id = s.session.HubIdentity();
    EXPECT_EQ(id.UsbPort, s.first.usbPort());
    EXPECT_NE(id.UsbPort, s.second.usbPort());
    EXPECT_EQ(id.Identity, s.first.identity());
    EXPECT_EQ(id.Path, s.first.path());
    EXPECT_EQ(id.Serial, "EMU-first");
    // A re-enumeration gives a new identity on the same port (and puts the hub last in the
    // layer's order, so the other one is selected now).
    s.first.replug();
    // Checks the premise of the test: without a new identity the list check below would pass
    // trivially.
    ASSERT_NE(s.first.identity(), id.Identity);
    ASSERT_TRUE(PumpUntil([&] {
        return s.session.FHubList.size() == 2 &&
               s.session.FHubList.back()->Identity() == s.first.identity();
    }));
    EXPECT_EQ(s.session.FHubList.back()->UsbPort(), id.UsbPort);
    EXPECT_TRUE(s.Selected(s.second));
}

TEST(HubSession, APinnedPortSelectsItsHubOrNone) {
    SessionOnBus s;
    // Pinning the second hub's port moves the selection to it at once, with its reader already
    // started.
    s.session.SetPinnedPort(s.second.usbPort());
    EXPECT_TRUE(s.Selected(s.second));
    EXPECT_TRUE(s.session.FHub->HasReader());
    s.second.unplug();
    ASSERT_TRUE(PumpUntil([&] { return s.session.FHub == nullptr; }));
    EXPECT_EQ(s.session.FHubList.size(), 1u) << "the other hub is held, not selected";
    // With the pinned hub gone nothing is written, not even to the other hub still on the bus.
    EXPECT_EQ(s.session.SendFrame(CMD_GET_VERSION, TFrameRequest{}), -1);
    EXPECT_EQ(s.first.trace().countReceived(CMD_GET_VERSION), 0u);
    s.second.plug();
    ASSERT_TRUE(PumpUntil([&] { return s.Selected(s.second); }));
    s.session.SetPinnedPort({});
    EXPECT_TRUE(s.Selected(s.second)) << "unpinning keeps the selection until the next change";
}

TEST(HubSession, ARunFollowsItsHubAndEndRunSelectsAsUsual) {
    SessionOnBus s;
    // BeginRun pins the selected hub's port, so once that hub leaves the session stays without one
    // and the rescan returns false; EndRun lifts the pin and the second hub is selected again.
    s.session.BeginRun();
    EXPECT_TRUE(s.session.InRun());
    EXPECT_EQ(s.session.PinnedPort(), s.first.usbPort());
    s.first.unplug();
    ASSERT_TRUE(PumpUntil([&] { return s.session.FHub == nullptr; }));
    EXPECT_FALSE(s.session.RescanDevices());
    s.session.EndRun();
    EXPECT_TRUE(s.Selected(s.second));
}

TEST(HubSession, StopReleasesEverythingWithoutRunningHandlers) {
    SessionOnBus s;
    const int shownBefore = s.shown;
    // Stop must close both hubs' handles and drop the device layer without running the queued scan
    // or the change handler, even when events are pumped afterwards.
    s.bus.addHub("third").plug(); // a scan is queued, not run
    s.session.Stop();
    EXPECT_EQ(s.shown, shownBefore);
    EXPECT_EQ(s.first.openHandleCount(), 0);
    EXPECT_EQ(s.second.openHandleCount(), 0);
    EXPECT_EQ(s.session.FHidCtl, nullptr);
    PumpFor(50);
    EXPECT_EQ(s.shown, shownBefore);
}

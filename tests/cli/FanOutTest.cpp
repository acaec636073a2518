#include "BackendFanOut.h"
#include "EmulatedHub.h"
#include "HubSession.h"
#include "Pump.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace hublink;

namespace {

// Every HID layer over the shared backend hears every change; one that has gone hears none.
TEST(FanOut, EveryTapIsNotifiedUntilItLeaves) {
    emuhub::EmulatedBus bus;
    emuhub::EmulatedHub& hub = bus.addHub();
    TBackendFanOut fanOut(bus);
    std::atomic<int> a{0};
    std::atomic<int> b{0};
    TBackendTap tapA(fanOut);
    auto tapB = std::make_unique<TBackendTap>(fanOut);
    tapA.setChangeCallback([&] { ++a; });
    tapB->setChangeCallback([&] { ++b; });
    EXPECT_EQ(fanOut.TapCount(), 2u);
    hub.plug();
    EXPECT_EQ(a.load(), 1);
    EXPECT_EQ(b.load(), 1);
    tapB.reset();
    hub.unplug();
    EXPECT_EQ(a.load(), 2);
    EXPECT_EQ(b.load(), 1);
    EXPECT_EQ(fanOut.TapCount(), 1u);
}

// Two sessions, each a link of one hub's own over the shared backend: each takes only its
// hub, and an exchange on one reaches only that hub.
TEST(FanOut, OwnHubSessionsTakeOnlyTheirHub) {
    emuhub::EmulatedBus bus;
    emuhub::EmulatedHub& one = bus.addHub();
    emuhub::EmulatedHub& two = bus.addHub();
    one.plug();
    two.plug();
    TBackendFanOut fanOut(bus);
    TBackendTap tapOne(fanOut);
    TBackendTap tapTwo(fanOut);
    THubSession first(tapOne);
    THubSession second(tapTwo);
    first.SetOwnHub(two.usbPort()); // the second hub on the bus
    second.SetOwnHub(one.usbPort());
    first.Start();
    second.Start();
    ASSERT_EQ(first.FHubList.size(), 1u);
    ASSERT_EQ(second.FHubList.size(), 1u);
    EXPECT_EQ(first.FHub->UsbPort(), two.usbPort());
    EXPECT_EQ(second.FHub->UsbPort(), one.usbPort());
    EXPECT_EQ(one.openHandleCount(), 2); // the second session's write and read handles only
    bus.clearTrace();
    TFrameRequest request;
    EXPECT_EQ(first.Exchange(CMD_GET_STATE, request).Status, STATUS_APP_RUNNING);
    EXPECT_EQ(two.trace().countReceived(CMD_GET_STATE), 1u);
    EXPECT_EQ(one.trace().countReceived(CMD_GET_STATE), 0u);
    // The hub leaves and comes back: its own session takes it again, the other never does.
    two.replug();
    ASSERT_TRUE(PumpUntil([&] { return first.FHub && first.FHub->Path() == two.path(); }));
    EXPECT_EQ(second.FHubList.size(), 1u);
    EXPECT_EQ(second.FHub->UsbPort(), one.usbPort());
}

} // namespace

// The production backend (hidapi over hidraw, the libudev monitor) against a mocked kernel:
// identity, hot-plug and permissions as hidapi and libudev themselves report them.
// Before any Qt header: GLib's headers use a word that Qt makes a macro.
#include <gio/gio.h>

#include "MockKernel.h"

#include "HidController.h"
#include "HidapiBackend.h"
#include "HubSession.h"
#include "Pump.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <string>

using namespace hublink;
using realbackend::MockKernel;
using realbackend::Plugged;
using realbackend::UsbHid;

namespace {

// One event leads to one scan; this only has to hold on a loaded machine.
constexpr int EVENT_WAIT_MS = 5000;
const std::string Root = "/devices/pci0000:00/0000:00:14.0/usb1";
const std::string Direct = Root + "/1-2";
const std::string Behind = Root + "/1-3/1-3.4";

UsbHid Hub(std::string port, std::optional<std::string> serial) {
    return UsbHid{std::move(port), HUB_VENDOR_ID, HUB_PRODUCT_ID, std::move(serial), "Hub", false};
}

UsbHid Keyboard(std::string port) {
    return UsbHid{std::move(port), 0x1234, 0x5678, std::string("KB01"), "Keyboard", true};
}

// The HID layer with a change handler that does what hub selection does: releases the hubs
// held, then takes every hub present.
struct Layer {
    HidapiBackend backend;
    THidController ctl{backend};
    std::vector<THidDevicePtr> hubs;
    int changes = 0;
    int denied = 0;
    std::vector<std::string> noNotification;

    Layer() {
        ctl.OnPermissionDenied = [this](const HidDeviceInfo&) { ++denied; };
        ctl.OnNoChangeNotification = [this](const std::string& p) { noNotification.push_back(p); };
    }
    ~Layer() {
        for (auto& d : hubs)
            ctl.CheckIn(d);
    }
    void Start() {
        ctl.SetOnDeviceChange([this] {
            ++changes;
            for (auto& d : hubs)
                ctl.CheckIn(d);
            hubs.clear();
            while (THidDevicePtr d = ctl.CheckOut(IsHub))
                hubs.push_back(d);
        });
        // The scan of SetOnDeviceChange and the one once the event loop runs.
        EXPECT_TRUE(PumpUntil([this] { return ctl.ScanCount() >= 2; }, EVENT_WAIT_MS));
    }
};

const HidDeviceInfo* Find(const std::vector<HidDeviceInfo>& list, const std::string& node) {
    for (const auto& i : list)
        if (i.path == node)
            return &i;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Enumeration: exactly the hubs, with the identity the rest of the program relies on.

struct IdentityCase {
    const char* name;
    const char* port;
    std::optional<std::string> serial;
    std::string expectedDevpath;
    const char* locale; // the user's locale must not matter
};

std::ostream& operator<<(std::ostream& os, const IdentityCase& c) {
    return os << c.name << " in " << c.locale;
}

class Enumeration : public ::testing::TestWithParam<IdentityCase> {
protected:
    void SetUp() override {
        const char* was = std::setlocale(LC_ALL, nullptr);
        FLocale = was ? was : "C";
        ASSERT_NE(std::setlocale(LC_ALL, GetParam().locale), nullptr) << GetParam().locale;
    }
    void TearDown() override { std::setlocale(LC_ALL, FLocale.c_str()); }
    std::string FLocale;
};

TEST_P(Enumeration, ListsTheHubWithPortHidNameAndSerial) {
    const IdentityCase c = GetParam();
    MockKernel kernel;
    const Plugged kb = kernel.plug(Keyboard("1-5"));
    const Plugged hub = kernel.plug(Hub(c.port, c.serial));

    HidapiBackend backend;
    const std::vector<HidDeviceInfo> all = backend.enumerate();
    ASSERT_EQ(all.size(), 2u);
    const HidDeviceInfo* h = Find(all, hub.node);
    ASSERT_NE(h, nullptr) << hub.node;
    EXPECT_EQ(h->vendorId, HUB_VENDOR_ID);
    EXPECT_EQ(h->productId, HUB_PRODUCT_ID);
    EXPECT_EQ(h->identity, hub.hidName);
    EXPECT_EQ(h->usbPort, c.expectedDevpath);
    EXPECT_EQ(h->serial, c.serial.value_or(""));
    const HidDeviceInfo* k = Find(all, kb.node);
    ASSERT_NE(k, nullptr) << kb.node;
    EXPECT_EQ(k->vendorId, 0x1234);
    EXPECT_EQ(k->productId, 0x5678);
    EXPECT_EQ(k->identity, kb.hidName);
    EXPECT_EQ(k->usbPort, Root + "/1-5");

    // The layer hands out the hub, and only the hub, under the same identity.
    Layer layer;
    layer.Start();
    ASSERT_EQ(layer.hubs.size(), 1u);
    const THidDevicePtr& d = layer.hubs[0];
    EXPECT_EQ(d->Path(), hub.node);
    EXPECT_EQ(d->Identity(), hub.hidName);
    EXPECT_EQ(d->UsbPort(), c.expectedDevpath);
    EXPECT_EQ(d->Serial(), c.serial.value_or(""));
    EXPECT_EQ(layer.ctl.KnownCount(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Identities, Enumeration,
                         ::testing::ValuesIn(std::vector<IdentityCase>{
                             {"AsciiSerial", "1-2", "HB-0042", Direct, "C"},
                             {"BehindAnExternalHub", "1-3.4", "HB-0043", Behind, "C"},
                             {"NoSerial", "1-2", std::nullopt, Direct, "C"},
                             {"NonAsciiSerial", "1-2", "Nº-Ünï-7€𝄞", Direct, "C"},
                             {"NonAsciiSerial", "1-2", "Nº-Ünï-7€𝄞", Direct, "C.UTF-8"},
                             {"BehindAnExternalHub", "1-3.4", "Ä-9", Behind, "C.UTF-8"},
                         }),
                         [](const ::testing::TestParamInfo<IdentityCase>& info) {
                             std::string locale = info.param.locale;
                             locale.erase(std::remove_if(locale.begin(), locale.end(),
                                                         [](char ch) {
                                                             return !std::isalnum(
                                                                 static_cast<unsigned char>(ch));
                                                         }),
                                          locale.end());
                             return std::string(info.param.name) + "_" + locale;
                         });

// Two hubs whose serials differ only in characters beyond ASCII are two hubs.
TEST(Identity, SerialsThatDifferOnlyBeyondAsciiStayApart) {
    MockKernel kernel;
    const Plugged a = kernel.plug(Hub("1-2", "Ä-1"));
    const Plugged b = kernel.plug(Hub("1-3.4", "Ö-1"));
    HidapiBackend backend;
    const auto all = backend.enumerate();
    const HidDeviceInfo* ia = Find(all, a.node);
    const HidDeviceInfo* ib = Find(all, b.node);
    ASSERT_TRUE(ia && ib);
    EXPECT_EQ(ia->serial, "Ä-1");
    EXPECT_EQ(ib->serial, "Ö-1");
    EXPECT_NE(ia->identity, ib->identity);
    EXPECT_EQ(ia->usbPort, Direct);
    EXPECT_EQ(ib->usbPort, Behind);
}

// ---------------------------------------------------------------------------------------------
// Re-enumeration: the node is no identity, the HID name is; the port and serial stay.

TEST(Identity, SameNodeWithANewHidSequenceIsANewDevice) {
    MockKernel kernel;
    const Plugged first = kernel.plug(Hub("1-2", "HB-7"));
    Layer layer;
    layer.Start();
    ASSERT_EQ(layer.hubs.size(), 1u);
    const THidDevicePtr before = layer.hubs[0];
    const int changes = layer.changes;

    // Leaves and comes back before the program looks: both events fall into one scan.
    kernel.unplug(first);
    const Plugged again = kernel.plug(Hub("1-2", "HB-7"));
    ASSERT_EQ(again.node, first.node); // the kernel reuses the lowest free minor
    ASSERT_NE(again.hidName, first.hidName);

    ASSERT_TRUE(PumpUntil(
        [&] { return layer.hubs.size() == 1 && layer.hubs[0]->Identity() == again.hidName; },
        EVENT_WAIT_MS));
    EXPECT_GT(layer.changes, changes);
    EXPECT_FALSE(before->IsPluggedIn());
    const THidDevicePtr after = layer.hubs[0];
    EXPECT_NE(after, before);
    EXPECT_EQ(after->Path(), before->Path());
    EXPECT_EQ(after->UsbPort(), before->UsbPort());
    EXPECT_EQ(after->Serial(), before->Serial());
    EXPECT_EQ(layer.ctl.KnownCount(), 1u);
}

// A run keeps to the hub it started on: the same port (and serial) after the hub came back with
// a new HID name, also when another hub comes first in the layer's order.
TEST(Identity, RunFollowsItsHubByPortAcrossReenumeration) {
    MockKernel kernel;
    const Plugged other = kernel.plug(Hub("1-2", "HB-A"));
    Plugged mine = kernel.plug(Hub("1-3.4", "HB-B"));
    HidapiBackend backend;
    THubSession session(backend);
    session.Start();
    ASSERT_TRUE(PumpUntil([&] { return session.FHubList.size() == 2; }, EVENT_WAIT_MS));
    int index = -1;
    for (std::size_t i = 0; i < session.FHubList.size(); ++i)
        if (session.FHubList[i]->Path() == mine.node)
            index = static_cast<int>(i);
    ASSERT_GE(index, 0);
    ASSERT_TRUE(session.SelectIndex(index));
    const THubIdentity started = session.HubIdentity();
    EXPECT_EQ(started.UsbPort, Behind);
    EXPECT_EQ(started.Serial, "HB-B");

    session.BeginRun();
    // The hub restarts: gone, and back with a new HID name; meanwhile no hub answers for it.
    kernel.unplug(mine);
    ASSERT_TRUE(PumpUntil([&] { return session.FHubList.size() == 1; }, EVENT_WAIT_MS));
    EXPECT_EQ(session.FHub, nullptr);
    mine = kernel.plug(Hub("1-3.4", "HB-B"));
    ASSERT_TRUE(
        PumpUntil([&] { return session.FHubList.size() == 2 && session.FHub; }, EVENT_WAIT_MS));
    const THubIdentity back = session.HubIdentity();
    EXPECT_EQ(back.UsbPort, started.UsbPort);
    EXPECT_EQ(back.Serial, started.Serial);
    EXPECT_EQ(back.Identity, mine.hidName);
    EXPECT_NE(back.Identity, started.Identity);
    EXPECT_NE(back.Path, other.node);
    session.EndRun();
    session.Stop();
}

// ---------------------------------------------------------------------------------------------
// Hot-plug: the kernel's uevents reach the monitor, and the layer scans.

struct UeventCase {
    const char* action;
    bool hubBefore;
    bool hubAfter;
    bool changeReported;
};

std::ostream& operator<<(std::ostream& os, const UeventCase& c) {
    return os << c.action;
}

class Uevent : public ::testing::TestWithParam<UeventCase> {};

TEST_P(Uevent, MakesTheLayerScan) {
    const UeventCase c = GetParam();
    MockKernel kernel;
    kernel.plug(Keyboard("1-5"));
    std::optional<Plugged> hub;
    if (c.hubBefore)
        hub = kernel.plug(Hub("1-2", "HB-1"));
    Layer layer;
    layer.Start();
    ASSERT_EQ(layer.ctl.IsPolling(), false);
    ASSERT_TRUE(layer.noNotification.empty());
    ASSERT_EQ(layer.hubs.size(), c.hubBefore ? 1u : 0u);
    const THidDevicePtr held = c.hubBefore ? layer.hubs[0] : nullptr;
    const int scans = layer.ctl.ScanCount();
    const int changes = layer.changes;

    // Nothing else makes the layer scan now: no timer, no reader failing.
    PumpFor(100);
    ASSERT_EQ(layer.ctl.ScanCount(), scans);

    const std::string action = c.action;
    if (action == "add")
        hub = kernel.plug(Hub("1-2", "HB-1"));
    else if (action == "remove")
        kernel.unplug(*hub);
    else
        kernel.uevent(*hub, c.action);

    ASSERT_TRUE(PumpUntil([&] { return layer.ctl.ScanCount() > scans; }, EVENT_WAIT_MS))
        << "no scan after \"" << c.action << "\"";
    PumpFor(50);
    EXPECT_EQ(layer.changes > changes, c.changeReported);
    ASSERT_EQ(layer.hubs.size(), c.hubAfter ? 1u : 0u);
    if (c.hubAfter) {
        EXPECT_EQ(layer.hubs[0]->Identity(), hub->hidName);
        if (!c.changeReported) {
            EXPECT_EQ(layer.hubs[0], held); // nothing changed: still the same object
        }
    }
    if (held && !c.hubAfter) {
        EXPECT_FALSE(held->IsPluggedIn());
    }
}

INSTANTIATE_TEST_SUITE_P(Actions, Uevent,
                         ::testing::Values(UeventCase{"add", false, true, true},
                                           UeventCase{"remove", true, false, true},
                                           UeventCase{"change", true, true, false}),
                         [](const ::testing::TestParamInfo<UeventCase>& info) {
                             return std::string(info.param.action);
                         });

// Without a monitor the layer looks for devices on a timer.
TEST(Hotplug, FallbackScanRunsWhenTheMonitorCannotBeCreated) {
    MockKernel kernel;
    // The limit below holds for every thread. The test bed's worker starts its socket listener
    // on its own time, and its first task makes GLib's worker context (a descriptor, and a
    // thread): on a loaded machine that came inside the tight span and GLib aborted. Made here
    // first, the worker's listener needs no descriptor of its own.
    g_type_ensure(g_task_get_type());
    // UndefinedBehaviorSanitizer checks an object's type with a pipe the first time it meets
    // that type: let it meet these before no descriptor is left.
    { Layer warmUp; }
    std::optional<Layer> layer;
    {
        // No descriptor left for the monitor's socket while the layer is created.
        rlimit was{};
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &was), 0);
        const int next = ::dup(0);
        ASSERT_GE(next, 0);
        ::close(next);
        rlimit tight = was;
        tight.rlim_cur = static_cast<rlim_t>(next);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
        layer.emplace();
        setrlimit(RLIMIT_NOFILE, &was);
    }
    EXPECT_EQ(layer->backend.changeNotificationProblem(), "the udev monitor could not be set up");
    layer->Start();
    EXPECT_TRUE(layer->ctl.IsPolling());
    ASSERT_EQ(layer->noNotification.size(), 1u);
    EXPECT_EQ(layer->noNotification[0], "the udev monitor could not be set up");
    EXPECT_TRUE(layer->hubs.empty());

    const Plugged hub = kernel.plug(Hub("1-2", "HB-1"));
    // One poll interval (a second) finds it.
    ASSERT_TRUE(PumpUntil([&] { return layer->hubs.size() == 1; }, EVENT_WAIT_MS));
    EXPECT_EQ(layer->hubs[0]->Identity(), hub.hidName);
    kernel.unplug(hub);
    ASSERT_TRUE(PumpUntil([&] { return layer->hubs.empty(); }, EVENT_WAIT_MS));
    EXPECT_EQ(layer->noNotification.size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Permissions: a node the user may not open.

TEST(Permissions, DeniedNodeWarnsOnceAndOpensAfterChmodAndChange) {
    MockKernel kernel;
    realbackend::WithoutDacOverride asUser;
    const Plugged hub = kernel.plug(Hub("1-2", "HB-1"));
    kernel.setNodeMode(hub, 0000);
    Layer layer;
    layer.Start();
    EXPECT_TRUE(layer.hubs.empty());
    EXPECT_EQ(layer.ctl.KnownCount(), 1u);
    // The warning waits for a few retries: udev may still be giving the user access.
    ASSERT_TRUE(PumpUntil([&] { return layer.denied == 1; }, EVENT_WAIT_MS));
    // What the window tells the user: that hub is refused, not absent.
    ASSERT_EQ(layer.ctl.RefusedHubs().size(), 1u);
    EXPECT_EQ(layer.ctl.RefusedHubs()[0].identity, hub.hidName);

    // Other devices come and go: the hub is tried again, the warning is not repeated.
    const Plugged kb = kernel.plug(Keyboard("1-5"));
    const int scans = layer.ctl.ScanCount();
    ASSERT_TRUE(PumpUntil([&] { return layer.ctl.ScanCount() > scans; }, EVENT_WAIT_MS));
    kernel.unplug(kb);
    ASSERT_TRUE(PumpUntil([&] { return layer.ctl.ScanCount() > scans + 1; }, EVENT_WAIT_MS));
    EXPECT_TRUE(layer.hubs.empty());
    EXPECT_EQ(layer.denied, 1);

    // The rule is installed and `udevadm trigger` runs: new mode, then "change" (no add).
    kernel.setNodeMode(hub, 0660);
    kernel.uevent(hub, "change");
    ASSERT_TRUE(PumpUntil([&] { return layer.hubs.size() == 1; }, EVENT_WAIT_MS));
    EXPECT_EQ(layer.hubs[0]->Identity(), hub.hidName);
    EXPECT_EQ(layer.denied, 1);
    EXPECT_TRUE(layer.ctl.RefusedHubs().empty());
}

// ---------------------------------------------------------------------------------------------
// The node itself: hidapi's open (with its HIDIOCGRDESCSIZE check), write and read.

TEST(Node, OneExchangeThroughHidapi) {
    MockKernel kernel;
    kernel.plug(Keyboard("1-5"));
    const Plugged hub = kernel.plug(Hub("1-3.4", "HB-1"));
    emuhub::EmulatedHub* firmware = kernel.firmware(hub);
    ASSERT_NE(firmware, nullptr);
    firmware->setVersion({1, 2, 3, 4});

    HidapiBackend backend;
    THubSession session(backend);
    session.Start();
    ASSERT_TRUE(PumpUntil([&] { return session.FHub != nullptr; }, EVENT_WAIT_MS));
    ASSERT_EQ(session.FHub->Path(), hub.node);
    // Opened twice, as the layer does: one handle writes, the reader thread has its own.
    ASSERT_TRUE(PumpUntil([&] { return session.FHub->HasReader(); }, EVENT_WAIT_MS));
    EXPECT_GE(kernel.opens(hub), 2);

    const THubReply reply = session.Exchange(CMD_GET_VERSION, TFrameRequest{});
    EXPECT_EQ(reply.Status, STATUS_OK);
    EXPECT_EQ(reply.Data[0], FRAME_SYNC);
    EXPECT_EQ(reply.Data[FRAME_POS_COMMAND], CMD_GET_VERSION);
    EXPECT_EQ(reply.Data[REPLY_POS_DATA + 0], 1);
    EXPECT_EQ(reply.Data[REPLY_POS_DATA + 1], 2);
    EXPECT_EQ(reply.Data[REPLY_POS_DATA + 2], 3);
    EXPECT_EQ(reply.Data[REPLY_POS_DATA + 3], 4);

    // What reached the firmware is the 65-byte output report, report ID 0 first. A reply the
    // test bed's threads pass on later than the reply wait (a loaded machine) makes the
    // exchange write again, as it would to a slow hub; it never writes more than three times.
    const auto frames = firmware->trace().receivedFrames(CMD_GET_VERSION);
    ASSERT_GE(frames.size(), 1u);
    EXPECT_LE(frames.size(), 3u);
    for (const auto& f : frames) {
        EXPECT_EQ(f.bytes.size(), OUTPUT_REPORT_SIZE);
        EXPECT_EQ(f.bytes[0], 0);
        EXPECT_EQ(f.bytes[1], FRAME_SYNC);
    }
    session.Stop();
}

} // namespace

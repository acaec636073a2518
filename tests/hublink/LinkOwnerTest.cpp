// The link has one owner: no handler runs inside a release, a scan or a destructor; devices are
// known by what the kernel does not reuse; hubs that would not open are offered again; without
// change notifications the layer scans on a timer; closing the window never crashes.
#include "HubWindow.h"
#include "UpdateTexts.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

using namespace hublink;
using emuhub::Ms;

namespace {

bool LampIs(TfrmMain& w, int image) {
    return w.imgIndicator->pixmap().toImage() == w.ilLED[static_cast<std::size_t>(image)].toImage();
}

bool HubReady(TfrmMain& w) {
    return w.FHub != nullptr && w.FHub->HasReader();
}

// The version the emulated hub's application reports by default, as the label shows it.
const QString HUB_VERSION = QStringLiteral("1.1.14.1225");

bool ShowsHubVersion(TfrmMain& w) {
    return w.lblDeviceVersion->text() ==
           QString::fromUtf8(hidiap::updatetexts::DEVICE_VERSION) + HUB_VERSION;
}

// Standard error into a file for the life of the object.
class CaptureStderr {
public:
    CaptureStderr() {
        std::fflush(stderr);
        FSaved = ::dup(2);
        FFile = std::tmpfile();
        ::dup2(::fileno(FFile), 2);
    }
    ~CaptureStderr() { Stop(); }
    std::string Stop() {
        if (FSaved >= 0) {
            std::fflush(stderr);
            ::dup2(FSaved, 2);
            ::close(FSaved);
            FSaved = -1;
            std::rewind(FFile);
            char buf[4096];
            std::size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, FFile)) > 0)
                FText.append(buf, n);
            std::fclose(FFile);
        }
        return FText;
    }

private:
    int FSaved = -1;
    std::FILE* FFile = nullptr;
    std::string FText;
};

std::size_t Occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

} // namespace

// A click that is due while a scan releases the hub must run after the release, not inside
// it: run inside, it took the hub being released and started a second reader that outlived it.
TEST(LinkOwner, ClickDueDuringAReleaseRunsAfterIt) {
    HubWindow hw;
    ASSERT_EQ(hw.hub.openHandleCount(), 2);
    // Held, as a caller in the middle of an exchange holds it: released, it must stay dead.
    const THidDevicePtr before = hw.w->FHub;
    // A click that is due when the scan for a new device starts.
    QTimer::singleShot(1, hw.w.get(), [&] { hw.w->btnConnect->click(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    emuhub::EmulatedDecoy& decoy = hw.bus.addDecoy(0x1234, 0x5678, "keyboard");
    decoy.plug();
    hw.w->RescanDevices(); // releases the hub and takes it again
    ASSERT_TRUE(PumpUntil([&] { return ShowsHubVersion(*hw.w); }));
    PumpFor(200);
    EXPECT_NE(hw.w->FHub, before);
    EXPECT_FALSE(before->HasReader()) << "a reader started on the hub being released";
    EXPECT_EQ(hw.hub.openHandleCount(), 2) << "one handle to write, one for the reader";
    EXPECT_TRUE(HubReady(*hw.w));
}

// The kernel hands a hub that leaves and returns within one scan the same /dev/hidrawN. The
// returned hub is a new device, and the window must talk to it, not to the dead one.
TEST(LinkOwner, HubBackUnderTheSamePathWithinOneScanIsTakenAfresh) {
    HubWindow hw(false);
    hw.bus.setKernelNumbering(true);
    hw.hub.plug();
    ASSERT_TRUE(PumpUntil([&] { return HubReady(*hw.w); }));
    const std::string path = hw.hub.path();
    EXPECT_EQ(path, "/dev/hidraw0");
    for (int round = 0; round < 3; ++round) {
        hw.hub.replug(); // removal and return under one notification
        ASSERT_EQ(hw.hub.path(), path) << "the kernel reuses the lowest free number";
        PumpFor(150);
        hw.w->lblDeviceVersion->clear();
        hw.w->btnConnect->click();
        EXPECT_TRUE(ShowsHubVersion(*hw.w)) << "round " << round;
        EXPECT_TRUE(LampIs(*hw.w, 0));
        EXPECT_EQ(hw.hub.openHandleCount(), 2);
    }
}

struct ClosedNodeCase {
    const char* name;
    bool denied;  // refuses for lack of permission until fixed, then a "change" event
    Ms openDelay; // refuses for this long after it appears, no further event
};

class HubThatWouldNotOpen : public ::testing::TestWithParam<ClosedNodeCase> {};

// A hub whose node could not be opened when it arrived turns the lamp green once it can be
// opened, without a replug: after `udevadm trigger` (a "change" event) or a moment later.
TEST_P(HubThatWouldNotOpen, IsOfferedAgainWithoutAReplug) {
    const ClosedNodeCase c = GetParam();
    HubWindow hw(false);
    int warnings = 0;
    hw.w->FHidCtl->OnPermissionDenied = [&](const HidDeviceInfo&) { ++warnings; };
    hw.hub.setOpenDenied(c.denied);
    hw.hub.setOpenDelay(c.openDelay);
    hw.hub.plug();
    PumpFor(100);
    ASSERT_EQ(hw.w->FHub, nullptr);
    EXPECT_TRUE(LampIs(*hw.w, 1));
    if (c.denied) {
        // Told once the retries after udev's event have failed too.
        ASSERT_TRUE(PumpUntil([&] { return warnings == 1; }, 3000));
        hw.hub.setOpenDenied(false); // the rule is installed
        hw.hub.sendChange();         // udevadm trigger
    }
    ASSERT_TRUE(PumpUntil([&] { return HubReady(*hw.w); }, 3000));
    EXPECT_TRUE(LampIs(*hw.w, 0));
    EXPECT_EQ(warnings, c.denied ? 1 : 0) << "one warning per appearance";
    hw.w->btnConnect->click();
    EXPECT_TRUE(ShowsHubVersion(*hw.w));
}

INSTANTIATE_TEST_SUITE_P(Cases, HubThatWouldNotOpen,
                         ::testing::Values(ClosedNodeCase{"PermissionThenChange", true, Ms(0)},
                                           ClosedNodeCase{"NodeNotReadyYet", false, Ms(400)}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without change notifications the lamp still follows the hub, and the reason is said once.
TEST(LinkOwner, WithoutNotificationsTheLayerScansOnATimer) {
    CaptureStderr err;
    HubWindow hw(false);
    hw.bus.setChangeNotifications(false);
    // The window above was made with notifications on; a second one sees them off.
    hw.w.reset();
    hw.w = std::make_unique<TfrmMain>(hw.bus);
    hw.w->show();
    PumpFor(50);
    hw.hub.plug();
    ASSERT_TRUE(PumpUntil([&] { return HubReady(*hw.w); }, 2500));
    EXPECT_TRUE(LampIs(*hw.w, 0));
    hw.hub.unplug();
    ASSERT_TRUE(PumpUntil([&] { return hw.w->FHub == nullptr; }, 2500));
    EXPECT_TRUE(LampIs(*hw.w, 1));
    hw.w.reset();
    const std::string text = err.Stop();
    EXPECT_EQ(Occurrences(text, "no device-change notification"), 1u) << text;
}

struct CloseCase {
    const char* name;
    std::function<void(HubWindow&, emuhub::EmulatedHub& second, emuhub::EmulatedHub& third)> before;
};

class CloseTheWindow : public ::testing::TestWithParam<CloseCase> {};

// Whatever is under way, destroying the window releases every hub and never crashes; a scan
// queued before the close must not run inside the release (it rebuilt the hub list that the
// release was walking).
TEST_P(CloseTheWindow, ReleasesEveryHandle) {
    HubWindow hw;
    emuhub::EmulatedHub& second = hw.bus.addHub("second");
    emuhub::EmulatedHub& third = hw.bus.addHub("third");
    second.plug();
    ASSERT_TRUE(PumpUntil([&] { return hw.w->FHubList.size() == 2; }));
    GetParam().before(hw, second, third);
    hw.w.reset();
    EXPECT_EQ(hw.hub.openHandleCount(), 0);
    EXPECT_EQ(second.openHandleCount(), 0);
    EXPECT_EQ(third.openHandleCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, CloseTheWindow,
    ::testing::Values(
        CloseCase{"Idle", [](HubWindow&, emuhub::EmulatedHub&, emuhub::EmulatedHub&) {}},
        CloseCase{"ThirdHubJustPlugged",
                  [](HubWindow&, emuhub::EmulatedHub&, emuhub::EmulatedHub& third) {
                      third.plug(); // its scan is queued, not run
                  }},
        CloseCase{"HubLeavingAndReportsPending",
                  [](HubWindow& hw, emuhub::EmulatedHub&, emuhub::EmulatedHub& third) {
                      emuhub::Bytes report(65, 0);
                      report[1] = 0x55;
                      hw.hub.injectReport(report);
                      third.plug();
                      hw.hub.unplug();
                  }},
        CloseCase{"AfterAHubArrivedInsideAReplyWait",
                  [](HubWindow& hw, emuhub::EmulatedHub&, emuhub::EmulatedHub& third) {
                      hw.hub.setReplyLatency(Ms(50));
                      QTimer::singleShot(10, [&] { third.plug(); });
                      hw.w->SendFrame(CMD_GET_VERSION, TFrameRequest{});
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

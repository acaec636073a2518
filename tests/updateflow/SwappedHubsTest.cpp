// A service bench: hubs updated one after another through the same cable, some without a serial
// number, some whose boot loader reports another serial than their application. Carried LED
// values go only to the hub they were read from, and only when that hub cannot give its own.
#include "FlowWindow.h"

#include "TrackBar.h"

#include <QPushButton>

#include <optional>
#include <ostream>
#include <string>

using namespace flow;
using namespace hublink;
namespace ut = hidiap::updatetexts;

namespace {

const emuhub::LedValues FACTORY{50, 50, 50, 50, 50, 50, 50, 50};
const emuhub::LedValues B_OWN{11, 22, 33, 44, 55, 66, 77, 88};
const emuhub::Version BUILT_IN{0x11, 0x15, 0x09, 0x06};

void WaitReady(FlowWindow& fw) {
    ASSERT_TRUE(PumpUntil([&] { return fw.w->FHub != nullptr && fw.w->FHub->HasReader(); }));
}

// Takes the hub off the cable and plugs `next` into the same port.
void Swap(FlowWindow& fw, emuhub::EmulatedHub& off, emuhub::EmulatedHub& next) {
    PumpFor(150);
    off.unplug();
    ASSERT_TRUE(fw.WaitSelected(false));
    next.setUsbPort(off.usbPort());
    next.plug();
    WaitReady(fw);
}

// How hub A's run leaves its values carried.
enum class AEnds { InsideTheImage, StoreUnanswered };

struct SwapCase {
    const char* name;
    AEnds aEnds;
    const char* aSerial;                    // "" for none
    const char* bSerial;                    // "" for none
    bool bRunsBuiltIn;                      // B already runs the built-in version
    bool bInBootLoader;                     // B starts in its boot loader
    std::optional<emuhub::LedValues> bGets; // what B stores afterwards (nullopt: B_OWN)
};
void PrintTo(const SwapCase& c, std::ostream* os) {
    *os << c.name;
}

class SwappedOnOneCable : public ::testing::TestWithParam<SwapCase> {};

// A's values stay carried; B, plugged into the same port, is updated next. B never receives A's
// values: it keeps its own where its application can give them, else the new firmware's.
TEST_P(SwappedOnOneCable, HubBNeverGetsTheValuesOfHubA) {
    const SwapCase& c = GetParam();
    FlowWindow fw(false);
    fw.UseImage(SmallImage());
    fw.hub.setSerial(c.aSerial);
    fw.hub.plug();
    WaitReady(fw);
    const emuhub::LedValues aOwn = fw.hub.storedLeds();
    ASSERT_NE(aOwn, B_OWN);
    if (c.aEnds == AEnds::InsideTheImage)
        fw.hub.addStatusFault(CMD_DATA, 2, 1);
    else
        fw.hub.setSilentTo(CMD_STORE_LEDS);
    fw.w->btnUpdate->click();
    ASSERT_EQ(fw.LogLines().last(), T(c.aEnds == AEnds::InsideTheImage ? ut::TIMEOUT : ut::DONE));
    fw.hub.clearFaults();

    emuhub::EmulatedHub& b = fw.bus.addHub("b");
    b.setReenumerationDelays(Ms(20), Ms(30));
    b.setExpectedImage(RecordsOf(*FirmwareLines));
    b.setSerial(c.bSerial);
    b.setStoredLeds(B_OWN);
    if (c.bRunsBuiltIn)
        b.setVersion(BUILT_IN);
    b.setStartInBootLoader(c.bInBootLoader);
    Swap(fw, fw.hub, b);
    ASSERT_EQ(b.usbPort(), fw.hub.usbPort());

    fw.w->btnUpdate->click();
    ASSERT_EQ(fw.LogLines().last(), T(ut::DONE)) << b.trace().dump();
    EXPECT_EQ(b.imagesApplied(), 1u);
    EXPECT_EQ(b.storedLeds(), c.bGets.value_or(B_OWN)) << b.trace().dump();
    EXPECT_NE(b.storedLeds(), aOwn);
    if (!c.bInBootLoader) {
        EXPECT_EQ(b.trace().countReceived(CMD_GET_LEDS), 1u) << b.trace().dump();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bench, SwappedOnOneCable,
    ::testing::Values(
        // B runs older firmware: it can give its own values, whatever its port or serial.
        SwapCase{"NoSerialsFailedInImage", AEnds::InsideTheImage, "", "", false, false,
                 std::nullopt},
        SwapCase{"NoSerialsStoreUnanswered", AEnds::StoreUnanswered, "", "", false, false,
                 std::nullopt},
        SwapCase{"SameSerialFailedInImage", AEnds::InsideTheImage, "0001", "0001", false, false,
                 std::nullopt},
        // B runs the built-in version, so only identity can decide: a serial against none is
        // another hub.
        SwapCase{"SerialThenNoneBuiltIn", AEnds::InsideTheImage, "A-1", "", true, false,
                 std::nullopt},
        SwapCase{"NoneThenSerialBuiltIn", AEnds::StoreUnanswered, "", "B-1", true, false,
                 std::nullopt},
        // B sits in its boot loader: its own values cannot be read, and A's are not its own.
        SwapCase{"SerialThenNoneInBootLoader", AEnds::InsideTheImage, "A-1", "", false, true,
                 FACTORY}),
    [](const auto& info) { return std::string(info.param.name); });

// The boot loader reports another serial number than the application, or none. A run that
// failed inside the image leaves the hub in its boot loader; the retry starts there and still
// gives the hub back its own values, known by the application's identity after the restart.
struct BootSerialCase {
    const char* name;
    const char* appSerial;
    std::optional<std::string> bootSerial;
};
void PrintTo(const BootSerialCase& c, std::ostream* os) {
    *os << c.name;
}

class BootLoaderSerial : public ::testing::TestWithParam<BootSerialCase> {};

TEST_P(BootLoaderSerial, RetryFromTheBootLoaderGivesTheHubItsValues) {
    const BootSerialCase& c = GetParam();
    FlowWindow fw(false);
    fw.UseImage(SmallImage());
    fw.hub.setSerial(c.appSerial);
    fw.hub.setBootLoaderSerial(c.bootSerial);
    fw.hub.plug();
    WaitReady(fw);
    const emuhub::LedValues before = fw.hub.storedLeds();
    fw.hub.addStatusFault(CMD_DATA, 2, 1);
    fw.w->btnUpdate->click();
    ASSERT_EQ(fw.LogLines().last(), T(ut::TIMEOUT));
    ASSERT_EQ(fw.hub.mode(), emuhub::HubMode::BootLoader);
    ASSERT_EQ(fw.hub.serial(), c.bootSerial.value_or(c.appSerial));
    fw.hub.clearFaults();
    WaitReady(fw);

    fw.bus.clearTrace();
    fw.w->btnUpdate->click();
    ASSERT_EQ(fw.LogLines().last(), T(ut::DONE));
    EXPECT_EQ(fw.hub.imagesApplied(), 1u);
    EXPECT_EQ(fw.bus.trace().countReceived(CMD_SET_LED), 8u) << fw.bus.trace().dump();
    EXPECT_EQ(fw.hub.storedLeds(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Serials, BootLoaderSerial,
    ::testing::Values(BootSerialCase{"OwnBootLoaderSerial", "APP-7", std::string("BL-7")},
                      BootSerialCase{"NoBootLoaderSerial", "APP-7", std::string()},
                      BootSerialCase{"NoSerialAtAll", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A hub with a serial number, left in its boot loader by a failed run, is retried on another
// port of the bench: the serial number tells it is the same hub.
TEST(MovedHub, RetryOnAnotherPortGivesTheHubItsValues) {
    FlowWindow fw(false);
    fw.UseImage(SmallImage());
    fw.hub.setSerial("SN-42");
    fw.hub.plug();
    WaitReady(fw);
    const emuhub::LedValues before = fw.hub.storedLeds();
    fw.hub.addStatusFault(CMD_DATA, 2, 1);
    fw.w->btnUpdate->click();
    ASSERT_EQ(fw.LogLines().last(), T(ut::TIMEOUT));
    fw.hub.clearFaults();

    PumpFor(150);
    fw.hub.unplug();
    ASSERT_TRUE(fw.WaitSelected(false));
    const std::string oldPort = fw.hub.usbPort();
    fw.hub.setUsbPort("usb2/2-3");
    fw.hub.setStartInBootLoader(true);
    fw.hub.plug();
    WaitReady(fw);
    ASSERT_NE(fw.w->FHub->UsbPort(), oldPort);

    fw.w->btnUpdate->click();
    ASSERT_EQ(fw.LogLines().last(), T(ut::DONE));
    EXPECT_EQ(fw.hub.storedLeds(), before) << fw.hub.trace().dump();
}

// A calibration made and stored on the Tool page after an update whose store went unanswered
// is the hub's own: the next update reads it rather than replaying the carried values.
TEST(ToolPageStore, EndsTheCarryForThatHub) {
    FlowWindow fw;
    fw.UseImage(SmallImage());
    fw.hub.setSilentTo(CMD_STORE_LEDS);
    fw.w->btnUpdate->click();
    ASSERT_EQ(fw.LogLines().last(), T(ut::DONE));
    fw.hub.clearFaults();
    ASSERT_EQ(fw.hub.version(), BUILT_IN);

    fw.w->pgcMain->setCurrentWidget(fw.w->rztbshtTool);
    fw.w->btnStartAdj->click();
    const emuhub::LedValues tool{90, 80, 70, 60, 40, 30, 20, 10};
    for (std::size_t i = 0; i < tool.size(); ++i)
        fw.w->rztrckbr[i]->SetPosition(tool[i]);
    fw.w->btnEndAdj->click();
    ASSERT_EQ(fw.hub.storedLeds(), tool);

    fw.w->pgcMain->setCurrentWidget(fw.w->rztbshtUpdate);
    fw.bus.clearTrace();
    fw.w->btnUpdate->click();
    ASSERT_EQ(fw.LogLines().last(), T(ut::DONE));
    EXPECT_EQ(fw.bus.trace().countReceived(CMD_GET_LEDS), 1u) << fw.bus.trace().dump();
    EXPECT_EQ(fw.hub.storedLeds(), tool);
}

} // namespace

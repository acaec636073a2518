// The LED calibration belongs to one hub: values an update read are carried to a later run
// only for that hub, and count as stored only when the hub answered CMD_STORE_LEDS itself.
#include "FlowWindow.h"

#include <QCheckBox>
#include <QPushButton>

#include <atomic>
#include <ostream>
#include <thread>

using namespace flow;
using namespace hublink;
namespace ut = hidiap::updatetexts;

namespace {

const emuhub::LedValues SECOND_OWN{11, 22, 33, 44, 55, 66, 77, 88};

emuhub::EmulatedHub& AddSecondHub(FlowWindow& fw) {
    emuhub::EmulatedHub& second = fw.bus.addHub("second");
    second.setReenumerationDelays(Ms(20), Ms(30));
    second.setExpectedImage(RecordsOf(*FirmwareLines));
    second.setStoredLeds(SECOND_OWN);
    return second;
}

// How the first hub's run fails, and how the second hub's update is started.
struct TwoHubsCase {
    const char* name;
    std::function<void(emuhub::EmulatedHub&)> fault;
    const char* firstEnd;   // the first run's last log line
    bool firstInBootLoader; // where the first hub is left
    bool automatic;         // the second hub is updated by the automatic update
};
void PrintTo(const TwoHubsCase& c, std::ostream* os) {
    *os << c.name;
}

class TwoHubsInTurn : public ::testing::TestWithParam<TwoHubsCase> {};

// The first hub's run fails after reading its values; the user takes it off and plugs in a
// second hub with a calibration of its own. The second hub's update reads and keeps its own
// values; the first hub, plugged in again, gets its own back.
TEST_P(TwoHubsInTurn, EachHubKeepsItsOwnCalibration) {
    const TwoHubsCase& c = GetParam();
    FlowWindow fw;
    fw.UseImage(SmallImage());
    const emuhub::LedValues firstOwn = fw.hub.storedLeds();
    ASSERT_NE(firstOwn, SECOND_OWN);
    c.fault(fw.hub);

    fw.w->btnUpdate->click();
    ASSERT_EQ(fw.LogLines().last(), T(c.firstEnd));
    fw.hub.clearFaults();
    PumpFor(150);
    fw.hub.unplug();
    ASSERT_TRUE(fw.WaitSelected(false));

    emuhub::EmulatedHub& second = AddSecondHub(fw);
    if (c.automatic)
        fw.w->chkAutoPRG->click();
    second.plug();
    ASSERT_TRUE(fw.WaitSelected(true));
    if (c.automatic) {
        // The cycle starts within a second of the plug-in and ends with its second check.
        ASSERT_TRUE(
            PumpUntil([&] { return second.imagesApplied() == 1 && !AutoUpdatePending; }, 8000));
        fw.w->chkAutoPRG->click();
    } else {
        fw.w->btnUpdate->click();
    }
    EXPECT_EQ(fw.LogLines().last(), T(ut::DONE));
    EXPECT_EQ(second.imagesApplied(), 1u);
    EXPECT_EQ(second.storedLeds(), SECOND_OWN) << second.trace().dump();
    EXPECT_EQ(second.trace().countReceived(CMD_GET_LEDS), 1u) << second.trace().dump();

    // The first hub comes back where it was left and gets its own values.
    second.unplug();
    ASSERT_TRUE(fw.WaitSelected(false));
    fw.hub.setStartInBootLoader(c.firstInBootLoader);
    fw.hub.plug();
    ASSERT_TRUE(PumpUntil([&] { return fw.w->FHub != nullptr && fw.w->FHub->HasReader(); }));
    fw.w->btnUpdate->click();
    EXPECT_EQ(fw.LogLines().last(), T(ut::DONE));
    EXPECT_EQ(fw.hub.storedLeds(), firstOwn) << fw.hub.trace().dump();
}

INSTANTIATE_TEST_SUITE_P(
    Table, TwoHubsInTurn,
    ::testing::Values(
        TwoHubsCase{"RecordRefused",
                    [](emuhub::EmulatedHub& h) { h.addStatusFault(CMD_DATA, 2, 1); }, ut::TIMEOUT,
                    true, false},
        // The first hub never left its application.
        TwoHubsCase{"BootLoaderNeverSeen",
                    [](emuhub::EmulatedHub& h) { h.setNeverEnterBootLoader(true); },
                    ut::STATE_ERROR, false, false},
        // With automatic update on, the failed hub must not contaminate the next one plugged.
        TwoHubsCase{"RecordRefusedThenAutomatic",
                    [](emuhub::EmulatedHub& h) { h.addStatusFault(CMD_DATA, 2, 1); }, ut::TIMEOUT,
                    true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The cable is pulled after the replay, as the store goes out: the hub is gone the moment the
// store reaches it, so the store never takes effect and the hub keeps the new firmware's
// factory values. The run still ends in success (the replay is best effort), but the values
// stay carried, and the retry after the replug stores them.
TEST(StoreNotAnswered, CablePulledBetweenReplayAndStoreThenRetry) {
    FlowWindow fw;
    fw.UseImage(SmallImage());
    const emuhub::LedValues before = fw.hub.storedLeds();
    fw.hub.unplugAtCommand(CMD_STORE_LEDS, 1);
    fw.w->btnUpdate->click();
    ASSERT_FALSE(fw.hub.isPlugged());
    ASSERT_EQ(fw.LogLines().last(), T(ut::DONE));
    // The store went out once and was never answered.
    ASSERT_EQ(fw.hub.trace().countReceived(CMD_STORE_LEDS), 1u) << fw.hub.trace().dump();
    ASSERT_EQ(fw.hub.trace().countSent(CMD_STORE_LEDS), 0u) << fw.hub.trace().dump();
    ASSERT_EQ(fw.hub.storedLeds(), (emuhub::LedValues{50, 50, 50, 50, 50, 50, 50, 50}));

    ASSERT_TRUE(fw.WaitSelected(false));
    fw.hub.plug();
    ASSERT_TRUE(PumpUntil([&] { return fw.w->FHub != nullptr && fw.w->FHub->HasReader(); }));
    fw.bus.clearTrace();
    fw.w->btnUpdate->click();
    EXPECT_EQ(fw.LogLines().last(), T(ut::DONE));
    // The factory values now on the hub are not read over the carried ones.
    EXPECT_EQ(fw.bus.trace().countReceived(CMD_GET_LEDS), 0u);
    EXPECT_EQ(fw.hub.storedLeds(), before);
}

// A store the hub never answered did not store: the values stay carried.
TEST(StoreNotAnswered, SilentStoreKeepsTheValuesForTheRetry) {
    FlowWindow fw;
    fw.UseImage(SmallImage());
    const emuhub::LedValues before = fw.hub.storedLeds();
    fw.hub.setSilentTo(CMD_STORE_LEDS);
    fw.w->btnUpdate->click();
    ASSERT_EQ(fw.LogLines().last(), T(ut::DONE));
    ASSERT_NE(fw.hub.storedLeds(), before);
    EXPECT_TRUE(LedCalibrationRead);

    fw.hub.clearFaults();
    fw.w->btnUpdate->click();
    EXPECT_EQ(fw.LogLines().last(), T(ut::DONE));
    EXPECT_EQ(fw.hub.storedLeds(), before);
    EXPECT_FALSE(LedCalibrationRead);
}

// An image line that cannot be sent is found before anything reaches the hub.
TEST(ImageChecked, BadLineStopsTheRunWithTheHubInItsApplication) {
    FlowWindow fw;
    QStringList image = SmallImage();
    image.insert(2, QStringLiteral(":107200811G21314")); // G is no hex digit
    *FirmwareLines = image;
    fw.bus.clearTrace();
    ::testing::internal::CaptureStderr();
    fw.w->btnUpdate->click();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(fw.LogLines(), QStringList{T(ut::IMAGE_ERROR)});
    EXPECT_NE(err.find("line 3"), std::string::npos) << err;
    EXPECT_EQ(fw.bus.trace().count(emuhub::TraceKind::Received), 0u) << fw.bus.trace().dump();
    EXPECT_EQ(fw.hub.mode(), emuhub::HubMode::Application);
    EXPECT_TRUE(fw.w->pnlUpdate->isEnabled());
    EXPECT_TRUE(fw.LampIs(0));
}

} // namespace

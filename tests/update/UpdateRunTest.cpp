// The update run without a window: a scripted hub link and a recording report. Time is the
// link's own clock, so the five-second waits cost nothing here.
#include "UpdateRun.h"
#include "FirmwareImage.h"
#include "RunState.h"
#include "UpdateFlags.h"
#include "UpdateTexts.h"
#include "VersionText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <vector>

using namespace hidiap;
using namespace hublink;
namespace ut = hidiap::updatetexts;

namespace {

constexpr LedValues FACTORY{50, 50, 50, 50, 50, 50, 50, 50};

// A hub as the scripted link knows it.
struct ScriptedHub {
    HubIdentity id;
    bool bootLoader = false;
    LedValues stored{};
    LedValues live{};
    int records = 0;
    std::uint32_t version = 0x11141225; // older than the built-in image until updated
    // Faults.
    bool neverEntersBootLoader = false;
    int refuseRecord = 0; // the k-th CMD_DATA (from 1) gets status 1
    int storeStatus = 0;  // the reply status to CMD_STORE_LEDS; -1: no reply (cable pulled)
    bool neverReturns = false;
    bool oldFirmwareAfterRestart = false; // takes the image, starts the old application again
};

struct Sent {
    std::uint8_t command;
    std::vector<std::uint8_t> data;
};

class ScriptedLink final : public UpdateLink {
public:
    std::vector<ScriptedHub> hubs;
    int selected = -1;
    std::vector<Sent> sent;
    std::int64_t clock = 0;
    int beginRuns = 0, endRuns = 0;
    bool running = false;

    ScriptedHub& Hub() { return hubs.at(static_cast<std::size_t>(selected)); }

    bool HubSelected() const override { return selected >= 0; }
    HubIdentity SelectedHub() const override {
        return selected >= 0 ? hubs[static_cast<std::size_t>(selected)].id : HubIdentity{};
    }
    ExchangeReply Exchange(std::uint8_t command, const TFrameRequest& request) override {
        ExchangeReply r;
        if (selected < 0)
            return r;
        sent.push_back(
            {command, std::vector<std::uint8_t>(request.bytes.begin() + 4,
                                                request.bytes.begin() + 4 + request.dataLength())});
        ScriptedHub& h = Hub();
        int status = 0;
        switch (command) {
        case CMD_GET_STATE:
            status = h.bootLoader ? 0 : STATUS_APP_RUNNING;
            r.frame[REPLY_POS_DATA] = h.bootLoader ? 1 : 0;
            break;
        case CMD_GET_VERSION:
            if (h.bootLoader) {
                status = 1;
                break;
            }
            for (std::size_t i = 0; i < 4; ++i)
                r.frame[REPLY_POS_DATA + i] = static_cast<std::uint8_t>(h.version >> (24 - 8 * i));
            break;
        case CMD_GET_LEDS:
            for (std::size_t i = 0; i < 8; ++i)
                r.frame[REPLY_POS_DATA + i] = h.live[i];
            break;
        case CMD_SET_LED:
            h.live[request[4] - 1u] = request[5];
            break;
        case CMD_STORE_LEDS:
            if (h.storeStatus < 0)
                return ExchangeReply{};
            status = h.storeStatus;
            if (status == 0)
                h.stored = h.live;
            break;
        case CMD_ENTER_UPDATE:
            h.bootLoader = !h.neverEntersBootLoader;
            h.records = 0;
            break;
        case CMD_DATA:
            ++h.records;
            status = h.records == h.refuseRecord ? 1 : 0;
            break;
        case CMD_RESTART:
            if (h.neverReturns) {
                selected = -1;
                break;
            }
            h.bootLoader = false;
            if (!h.oldFirmwareAfterRestart)
                h.version = FIRMWARE_VERSION;
            h.stored = h.live = FACTORY; // a new image starts with factory values
            break;
        default:
            break;
        }
        r.status = status;
        r.frame[0] = FRAME_SYNC;
        r.frame[REPLY_POS_STATUS] = static_cast<std::uint8_t>(status);
        return r;
    }
    bool Rescan() override { return selected >= 0; }
    void ServeEvents(int ms) override { clock += ms; }
    void PumpPending() override {}
    void BeginRun(const HubIdentity&) override {
        ++beginRuns;
        running = true;
    }
    void EndRun() override {
        ++endRuns;
        running = false;
    }
    std::int64_t ClockMs() const override { return clock; }
    void Sleep(int ms) override { clock += ms; }

    std::vector<std::uint8_t> Commands() const {
        std::vector<std::uint8_t> c;
        for (const Sent& s : sent)
            c.push_back(s.command);
        return c;
    }
};

class RecordingReport final : public UpdateReport {
public:
    QStringList log;
    QStringList statuses;
    std::vector<int> progress;
    int maximum = -1;
    bool panelEnabled = true;
    bool lampRed = false;
    std::array<int, 8> sliders{50, 50, 50, 50, 50, 50, 50, 50};

    void ClearLog() override { log.clear(); }
    void Log(const char* text) override { log << QString::fromUtf8(text); }
    void AppendToLastLine(const char* text) override { log.last() += QString::fromUtf8(text); }
    void Status(const char* text) override { statuses << QString::fromUtf8(text); }
    void RunBegins() override { panelEnabled = false; }
    void RunEnds() override { panelEnabled = true; }
    void ResetProgress() override { progress.clear(); }
    void ProgressRange(int max) override { maximum = max; }
    void Progress(int value) override { progress.push_back(value); }
    void ShowHubLost() override { lampRed = true; }
    int LedPosition(int channel) const override { return sliders[channel - 1u]; }
    void ShowLedPosition(int channel, int value) override { sliders[channel - 1u] = value; }
};

QString T(const char* s) {
    return QString::fromUtf8(s);
}

QStringList DoneLog() {
    return {T(ut::ENTER_UPDATE), T(ut::UPDATING), T(ut::RESTARTING) + T(ut::RESTART_OK),
            T(ut::DONE)};
}

// Two records and the end record.
const QStringList IMAGE{QStringLiteral(":1130000000102030405060708090A0B0C0D0E0F5A"),
                        QStringLiteral(":107001011121314AA"), QStringLiteral(":9030000FC")};

const LedValues OWN_A{10, 20, 30, 40, 60, 70, 80, 90};
const LedValues OWN_B{11, 22, 33, 44, 55, 66, 77, 88};

ScriptedHub HubAt(const char* port, const LedValues& leds, const char* serial = "") {
    ScriptedHub h;
    h.id = {port, serial};
    h.stored = h.live = leds;
    return h;
}

struct Fixture {
    ScriptedLink link;
    RecordingReport report;
    LedCarry carry;
    QStringList image = IMAGE;

    UpdateOutcome Run() { return UpdateRun(link, report, image, carry).Execute(); }
    // The user takes hub i off and plugs hub j in.
    void Select(int j) { link.selected = j; }
};

TEST(UpdateRun, SuccessCarriesTheCalibrationAcross) {
    Fixture f;
    f.link.hubs = {HubAt("1-2", OWN_A)};
    f.Select(0);

    EXPECT_EQ(f.Run(), UpdateOutcome::Done);

    EXPECT_EQ(f.report.log, DoneLog());
    EXPECT_EQ(f.report.statuses.last(), T(ut::DONE));
    EXPECT_TRUE(f.report.panelEnabled);
    EXPECT_EQ(f.link.beginRuns, 1);
    EXPECT_EQ(f.link.endRuns, 1);
    EXPECT_EQ(f.link.hubs[0].stored, OWN_A);
    EXPECT_TRUE(f.carry.Empty());
    EXPECT_FALSE(LedCalibrationRead);
    // Every line's position in order, then the line count.
    EXPECT_EQ(f.report.maximum, 2);
    EXPECT_EQ(f.report.progress, (std::vector<int>{0, 1, 2, 3}));
    // The sliders show the values the hub keeps.
    for (int c = 1; c <= 8; ++c)
        EXPECT_EQ(f.report.sliders[c - 1u], OWN_A[c - 1u]) << c;
    const auto commands = f.link.Commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), CMD_GET_LEDS), 1);
    EXPECT_EQ(commands.back(), CMD_STORE_LEDS);
}

// A failed first run on hub A, then hub B: B keeps its own calibration and never gets A's; A
// still gets its own back when it returns.
struct OtherHubCase {
    const char* name;
    std::function<void(ScriptedHub&)> fault; // makes the run on A fail
    UpdateOutcome failure;
    bool aInBootLoaderAfter; // where A was left
    HubIdentity bIdentity;
};
void PrintTo(const OtherHubCase& c, std::ostream* os) {
    *os << c.name;
}

class OtherHub : public ::testing::TestWithParam<OtherHubCase> {};

TEST_P(OtherHub, NeverGetsTheFailedHubsValues) {
    const OtherHubCase& c = GetParam();
    Fixture f;
    f.link.hubs = {HubAt("1-2", OWN_A, "A1"), HubAt("1-2", OWN_B)};
    f.link.hubs[1].id = c.bIdentity;
    c.fault(f.link.hubs[0]);
    f.Select(0);
    EXPECT_EQ(f.Run(), c.failure);
    ASSERT_EQ(f.link.hubs[0].bootLoader, c.aInBootLoaderAfter);

    f.link.hubs[0] = [&] {
        ScriptedHub a = f.link.hubs[0];
        a.neverEntersBootLoader = false;
        a.refuseRecord = 0;
        a.neverReturns = false;
        a.oldFirmwareAfterRestart = false;
        return a;
    }();
    f.Select(1);
    f.link.sent.clear();
    EXPECT_EQ(f.Run(), UpdateOutcome::Done);
    EXPECT_EQ(f.link.hubs[1].stored, OWN_B);
    const auto commands = f.link.Commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), CMD_GET_LEDS), 1);

    // A comes back (in its boot loader or its application) and gets its own values.
    f.Select(0);
    EXPECT_EQ(f.Run(), UpdateOutcome::Done);
    EXPECT_EQ(f.link.hubs[0].stored, OWN_A);
    EXPECT_TRUE(f.carry.Empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, OtherHub,
    ::testing::Values(OtherHubCase{"RecordRefusedOtherPort",
                                   [](ScriptedHub& h) { h.refuseRecord = 2; },
                                   UpdateOutcome::Timeout,
                                   true,
                                   {"1-3", ""}},
                      OtherHubCase{"StateErrorOtherPort",
                                   [](ScriptedHub& h) { h.neverEntersBootLoader = true; },
                                   UpdateOutcome::StateError,
                                   false,
                                   {"1-3", ""}},
                      OtherHubCase{"OldFirmwareAfterRestartOtherPort",
                                   [](ScriptedHub& h) { h.oldFirmwareAfterRestart = true; },
                                   UpdateOutcome::Failed,
                                   false,
                                   {"1-3", ""}},
                      // Another hub plugged into the same port: told apart by its serial number.
                      OtherHubCase{"RecordRefusedSamePortOtherSerial",
                                   [](ScriptedHub& h) { h.refuseRecord = 1; },
                                   UpdateOutcome::Timeout,
                                   true,
                                   {"1-2", "B7"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The store counts only when CMD_STORE_LEDS itself was answered with status 0; otherwise the
// values stay carried for that hub, and the next run gives them back without reading the
// factory values the new firmware started with.
TEST(UpdateRun, UnansweredOrRefusedStoreKeepsTheValuesCarried) {
    for (int storeStatus : {-1, 1}) {
        SCOPED_TRACE(storeStatus);
        Fixture f;
        f.link.hubs = {HubAt("3-1", OWN_A)};
        f.link.hubs[0].storeStatus = storeStatus;
        f.Select(0);
        EXPECT_EQ(f.Run(), UpdateOutcome::Done);
        ASSERT_NE(f.carry.For(f.link.hubs[0].id), nullptr);
        EXPECT_EQ(*f.carry.For(f.link.hubs[0].id), OWN_A);
        EXPECT_TRUE(LedCalibrationRead);

        f.link.hubs[0].storeStatus = 0;
        f.link.sent.clear();
        EXPECT_EQ(f.Run(), UpdateOutcome::Done);
        const auto commands = f.link.Commands();
        EXPECT_EQ(std::count(commands.begin(), commands.end(), CMD_GET_LEDS), 0);
        EXPECT_EQ(f.link.hubs[0].stored, OWN_A);
        EXPECT_TRUE(f.carry.Empty());
    }
}

// A hub the link cannot identify still gets back the values its own run read, but nothing is
// carried for it to a later run.
TEST(UpdateRun, UnidentifiedHubKeepsItsValuesWithinTheRunOnly) {
    Fixture f;
    f.link.hubs = {HubAt("", OWN_A)};
    f.Select(0);
    EXPECT_EQ(f.Run(), UpdateOutcome::Done);
    EXPECT_EQ(f.link.hubs[0].stored, OWN_A);

    f.link.hubs[0].stored = f.link.hubs[0].live = OWN_A;
    f.link.hubs[0].refuseRecord = 1;
    EXPECT_EQ(f.Run(), UpdateOutcome::Timeout);
    EXPECT_TRUE(f.carry.Empty());
}

// A line that cannot be sent is found before anything reaches the hub; its number goes to
// standard error.
TEST(UpdateRun, BadLineStopsTheRunBeforeTheHubIsTouched) {
    Fixture f;
    f.link.hubs = {HubAt("1-2", OWN_A)};
    f.Select(0);
    f.image.insert(2, QStringLiteral(":10300XY0102"));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(f.Run(), UpdateOutcome::ImageError);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("line 3"), std::string::npos) << err;
    EXPECT_TRUE(f.link.sent.empty());
    EXPECT_EQ(f.report.log, QStringList{T(ut::IMAGE_ERROR)});
    EXPECT_TRUE(f.report.panelEnabled);
    EXPECT_EQ(f.link.beginRuns, 0);
    EXPECT_FALSE(f.link.hubs[0].bootLoader);
}

TEST(UpdateRun, NoHubSendsNothing) {
    Fixture f;
    EXPECT_EQ(f.Run(), UpdateOutcome::NoHub);
    EXPECT_EQ(f.report.log, QStringList{T(ut::NO_HUB_LOG)});
    EXPECT_EQ(f.report.statuses, QStringList{T(ut::NO_HUB_STATUS)});
    EXPECT_EQ(f.link.beginRuns, 0);
}

// A hub that answers after the restart with the version it ran before did not take the new
// firmware: the run fails as an unconfirmed restart does, gives the hub its own values back (the
// old application may have come back with factory ones), and the values stay carried.
TEST(UpdateRun, OldFirmwareAfterRestartFailsAndKeepsTheCalibrationCarried) {
    Fixture f;
    f.link.hubs = {HubAt("2-4", OWN_A)};
    f.link.hubs[0].oldFirmwareAfterRestart = true;
    f.Select(0);
    EXPECT_EQ(f.Run(), UpdateOutcome::Failed);
    EXPECT_EQ(f.report.log, (QStringList{T(ut::ENTER_UPDATE), T(ut::UPDATING), T(ut::RESTARTING),
                                         T(ut::FAILED)}));
    EXPECT_EQ(f.report.statuses.last(), T(ut::FAILED));
    EXPECT_TRUE(f.report.panelEnabled);
    auto commands = f.link.Commands();
    const auto restart = std::find(commands.begin(), commands.end(), CMD_RESTART);
    ASSERT_NE(restart, commands.end());
    std::vector<std::uint8_t> after{CMD_GET_STATE, CMD_GET_VERSION};
    after.insert(after.end(), LED_CHANNELS, CMD_SET_LED);
    after.push_back(CMD_STORE_LEDS);
    EXPECT_EQ(std::vector<std::uint8_t>(restart + 1, commands.end()), after);
    EXPECT_EQ(f.link.hubs[0].stored, OWN_A);
    ASSERT_NE(f.carry.For(f.link.hubs[0].id), nullptr);
    EXPECT_EQ(*f.carry.For(f.link.hubs[0].id), OWN_A);

    // The retry finds old firmware and reads the hub afresh: its own values again.
    f.link.hubs[0].oldFirmwareAfterRestart = false;
    f.link.sent.clear();
    EXPECT_EQ(f.Run(), UpdateOutcome::Done);
    EXPECT_EQ(f.report.log, DoneLog());
    EXPECT_EQ(f.link.hubs[0].stored, OWN_A);
    EXPECT_TRUE(f.carry.Empty());
}

TEST(UpdateRun, RestartNeverConfirmedTimesOutOnTheLinksClock) {
    Fixture f;
    f.link.hubs = {HubAt("1-2", OWN_A)};
    f.link.hubs[0].neverReturns = true;
    f.Select(0);
    EXPECT_EQ(f.Run(), UpdateOutcome::Failed);
    EXPECT_EQ(f.report.log.last(), T(ut::FAILED));
    EXPECT_GE(f.link.clock, UpdateRun::RUN_STATE_TIMEOUT_MS);
    EXPECT_LT(f.link.clock, UpdateRun::RUN_STATE_TIMEOUT_MS + 2 * UpdateRun::RUN_STATE_POLL_MS);
    EXPECT_NE(f.carry.For(f.link.hubs[0].id), nullptr);
}

struct SameHubCase {
    HubIdentity a, b;
    bool same;
};

TEST(HubIdentity, SameHubByPortAndSerial) {
    const SameHubCase cases[] = {
        {{"1-2", ""}, {"1-2", ""}, true},
        {{"1-2", ""}, {"1-3", ""}, false},
        // A serial number against none: never the same hub, whatever the port.
        {{"1-2", "S1"}, {"1-2", ""}, false},
        {{"1-2", "S1"}, {"1-2", "S1"}, true},
        // Equal serial numbers: the same hub, also moved to another port.
        {{"1-2", "S1"}, {"1-2", "S2"}, false},
        {{"1-2", "S1"}, {"1-3", "S1"}, true},
        {{"", "S1"}, {"", "S1"}, true},
        {{"", "S1"}, {"1-2", "S1"}, true},
        {{"", ""}, {"", ""}, false},
        {{"1-2", ""}, {"", ""}, false},
    };
    for (const SameHubCase& c : cases) {
        EXPECT_EQ(SameHub(c.a, c.b), c.same)
            << c.a.port << "/" << c.a.serial << " vs " << c.b.port << "/" << c.b.serial;
        EXPECT_EQ(SameHub(c.b, c.a), c.same);
    }
}

} // namespace

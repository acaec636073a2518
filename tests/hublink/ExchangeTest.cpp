// The command exchange of the real window over the emulated hub: attempts, waits, replies.
#include "HubWindow.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

#include <ostream>

using namespace hublink;
using emuhub::Bytes;
using emuhub::Ms;
using emuhub::TraceKind;

namespace {

TFrameRequest Request(std::initializer_list<std::uint8_t> data) {
    TFrameRequest r;
    r.setDataLength(static_cast<std::uint8_t>(data.size()));
    std::size_t k = 0;
    for (std::uint8_t b : data)
        r.data(k++) = b;
    return r;
}

Bytes FrameOf(const emuhub::TraceEntry& e) {
    return Bytes(e.bytes.begin() + 1, e.bytes.end());
}

} // namespace

TEST(Exchange, FramesReachTheHubByteForByte) {
    HubWindow hw;
    struct Case {
        std::uint8_t command;
        TFrameRequest request;
        Bytes frame;
    } cases[] = {
        {CMD_GET_VERSION, Request({}), {0x55, 0x05, 0x00, 0x01, 0xA5}},
        {CMD_GET_VERSION, Request({0x00}), {0x55, 0x06, 0x00, 0x01, 0x00, 0xC8}},
        {CMD_SET_LED, Request({0x01, 0x32}), {0x55, 0x07, 0x00, 0xF1, 0x01, 0x32, 0x73}},
        {CMD_SET_LED, Request({0x01, 0x09}), {0x55, 0x07, 0x00, 0xF1, 0x01, 0x09, 0x73}},
        {CMD_GET_STATE, Request({}), {0x55, 0x05, 0x00, 0x04, 0xA5}},
        {CMD_RESTART, Request({}), {0x55, 0x05, 0x00, 0x0B, 0xA5}},
    };
    for (const Case& c : cases) {
        hw.bus.clearTrace();
        hw.w->SendFrame(c.command, c.request);
        const auto received = hw.bus.trace().ofKind(TraceKind::Received);
        ASSERT_GE(received.size(), 1u);
        const Bytes& report = received.front().bytes;
        ASSERT_EQ(report.size(), 65u);
        EXPECT_EQ(report[0], 0) << "report ID";
        Bytes head(report.begin() + 1, report.begin() + 1 + static_cast<long>(c.frame.size()));
        EXPECT_EQ(head, c.frame);
        for (std::size_t i = 1 + c.frame.size(); i < report.size(); ++i)
            ASSERT_EQ(report[i], 0) << "padding byte " << i;
    }
    // CMD_RESTART made the emulated hub leave the bus; nothing broke a frame rule before.
    EXPECT_FALSE(hw.bus.trace().anyRuleBroken());
}

TEST(Exchange, LongestRequestIsSentAndLongerIsRefusedUnwritten) {
    HubWindow hw;
    TFrameRequest r;
    r.setDataLength(59);
    for (std::size_t k = 0; k < 59; ++k)
        r.data(k) = static_cast<std::uint8_t>(0xA0 + k % 16);
    hw.w->SendFrame(CMD_GET_RUNDATA, r);
    auto frames = hw.bus.trace().receivedFrames(CMD_GET_RUNDATA);
    ASSERT_EQ(frames.size(), 1u);
    const Bytes f = FrameOf(frames[0]);
    EXPECT_EQ(f[1], 64);
    EXPECT_EQ(f[63], Crc8(f.data(), 62));

    hw.bus.clearTrace();
    r.setDataLength(60);
    EXPECT_EQ(hw.w->SendFrame(CMD_GET_RUNDATA, r), -1);
    EXPECT_EQ(hw.bus.trace().count(TraceKind::Received), 0u);
}

TEST(Exchange, NonZeroStatusIsReturnedWithoutRetry) {
    HubWindow hw;
    // The application answers CMD_GET_STATE with 0xFF.
    EXPECT_EQ(hw.w->SendFrame(CMD_GET_STATE, TFrameRequest{}), 255);
    hw.hub.addStatusFault(CMD_GET_VERSION, 1, 0x07);
    hw.bus.clearTrace();
    EXPECT_EQ(hw.w->SendFrame(CMD_GET_VERSION, TFrameRequest{}), 7);
    EXPECT_EQ(hw.bus.trace().countReceived(CMD_GET_VERSION), 1u);
}

TEST(Exchange, SilentHubCostsThreeWritesAndALittleOverThreeHundredMs) {
    HubWindow hw;
    hw.hub.setSilent(true);
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(hw.w->SendFrame(CMD_GET_VERSION, TFrameRequest{}), -1);
    const qint64 ms = t.elapsed();
    EXPECT_EQ(hw.bus.trace().countReceived(CMD_GET_VERSION), 3u);
    EXPECT_GE(ms, 3 * 101);
    EXPECT_LT(ms, 3 * 101 + 120);
}

TEST(Exchange, ReportWithoutSyncByteDoesNotEndTheWait) {
    HubWindow hw;
    hw.hub.setSilent(true);
    Bytes junk(65, 0x11);
    junk[0] = 0;
    QTimer::singleShot(20, [&] { hw.hub.injectReport(junk); });
    const std::uint64_t ignored = hw.w->FSession.IgnoredReports().Malformed;
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(hw.w->SendFrame(CMD_GET_VERSION, TFrameRequest{}), -1);
    EXPECT_GT(t.elapsed(), 3 * 100);
    // Dropped, and counted: the reply buffer holds replies only.
    EXPECT_EQ(hw.w->FReply, (std::array<std::uint8_t, 64>{}));
    EXPECT_EQ(hw.w->FSession.IgnoredReports().Malformed, ignored + 1);
}

// A report queued ahead of the exchange's own reply, which the hub sends at once.
struct NotTheReply {
    const char* name;
    Bytes report;   // report ID first
    bool malformed; // else a well-formed reply to a frame nobody awaits
};
void PrintTo(const NotTheReply& c, std::ostream* os) {
    *os << c.name;
}

// A reply frame as the hub builds it: 55, length, 00, command, status and data, check byte.
Bytes ReplyReport(std::uint8_t command, std::uint8_t status, const Bytes& data = {}) {
    Bytes r(65, 0);
    std::uint8_t* f = r.data() + 1;
    const std::size_t n = 1 + data.size();
    f[0] = FRAME_SYNC;
    f[1] = static_cast<std::uint8_t>(n + FRAME_OVERHEAD);
    f[3] = command;
    f[4] = status;
    std::copy(data.begin(), data.end(), f + 5);
    f[4 + n] = Crc8(f, CheckCoverage(n));
    return r;
}

Bytes Altered(Bytes r, std::size_t index, std::uint8_t value) {
    r[index] = value;
    return r;
}

const Bytes OTHER_VERSION = {0xAA, 0xBB, 0xCC, 0xDD};

class ExchangeIgnores : public ::testing::TestWithParam<NotTheReply> {};

TEST_P(ExchangeIgnores, AReportThatIsNotItsReply) {
    HubWindow hw;
    hw.hub.setVersion({0x11, 0x14, 0x12, 0x25});
    const TIgnoredReports before = hw.w->FSession.IgnoredReports();
    // Queued before the write: it is handed over in the wait, ahead of the hub's reply.
    ASSERT_TRUE(hw.hub.injectReport(GetParam().report));
    TFrameRequest request;
    request.setDataLength(1);
    EXPECT_EQ(hw.w->SendFrame(CMD_GET_VERSION, request), 0);
    EXPECT_EQ(hw.w->FReply[3], CMD_GET_VERSION);
    EXPECT_EQ(Bytes(hw.w->FReply.begin() + 5, hw.w->FReply.begin() + 9),
              (Bytes{0x11, 0x14, 0x12, 0x25}));
    // Counted as what it is. (A machine too busy to take the reply within the first wait adds a
    // spare reply of the retransmission, counted as stale.)
    const TIgnoredReports after = hw.w->FSession.IgnoredReports();
    EXPECT_EQ(after.Malformed, before.Malformed + (GetParam().malformed ? 1 : 0));
    EXPECT_EQ(after.Unasked, before.Unasked + (GetParam().malformed ? 0 : 1));
}

const Bytes GOOD = ReplyReport(CMD_GET_VERSION, 0, OTHER_VERSION);

// clang-format off
INSTANTIATE_TEST_SUITE_P(Reports, ExchangeIgnores, ::testing::Values(
    NotTheReply{"TwoBytesSyncOnly", {0x00, 0x55}, true},
    NotTheReply{"ShortStartingWithSync", {0x00, 0x55, 0x0A, 0x00, 0x01, 0x00, 0xAA}, true},
    NotTheReply{"FrameCutBeforeItsCheckByte", Bytes(GOOD.begin(), GOOD.begin() + 9), true},
    NotTheReply{"WrongCheckByte", Altered(GOOD, 1 + 9, static_cast<std::uint8_t>(GOOD[1 + 9] ^ 1)), true},
    NotTheReply{"ZeroByteNotZero", Altered(GOOD, 1 + 2, 0x01), true},
    NotTheReply{"LengthOverSixtyFour", Altered(GOOD, 1 + 1, 65), true},
    NotTheReply{"LengthUnderFive", Altered(GOOD, 1 + 1, 4), true},
    NotTheReply{"FrameWithoutStatus", Bytes{0x00, 0x55, 0x05, 0x00, 0x01, 0xA5}, true},
    NotTheReply{"NoSyncByte", Altered(GOOD, 1, 0x54), true},
    NotTheReply{"ReplyToAnotherCommand", ReplyReport(CMD_GET_STATE, 0, {0x01}), false},
    NotTheReply{"ReplyToAnotherCommandWithThisOnesData", ReplyReport(CMD_GET_LEDS, 0, OTHER_VERSION), false}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(Exchange, LateReplyIsTakenByTheNextAttemptsWait) {
    HubWindow hw;
    // The first frame's reply comes only when the retransmission arrives, just before the
    // retransmission's own: the first wait runs out, the second takes one of the two.
    hw.hub.holdReplyUntilNextFrame(CMD_GET_VERSION, 1);
    const TIgnoredReports before = hw.w->FSession.IgnoredReports();
    EXPECT_EQ(hw.w->SendFrame(CMD_GET_VERSION, TFrameRequest{}), 0);
    // At least the retransmission (a machine too busy to take a reply within its wait makes
    // the exchange send more).
    EXPECT_GE(hw.bus.trace().countReceived(CMD_GET_VERSION), 2u);
    // From now on the hub answers the command with status 7: the spare reply (status 0) is the
    // first exchange's, not the next one's.
    hw.hub.addStatusFault(CMD_GET_VERSION, 0, 7);
    EXPECT_EQ(hw.w->SendFrame(CMD_GET_VERSION, TFrameRequest{}), 7);
    // Each exchange took one reply; every other one was set aside, the first exchange's spare
    // among them as stale.
    const std::size_t frames = hw.bus.trace().countReceived(CMD_GET_VERSION);
    const auto setAside = [&] {
        const TIgnoredReports now = hw.w->FSession.IgnoredReports();
        return (now.Stale - before.Stale) + (now.Unasked - before.Unasked);
    };
    EXPECT_TRUE(PumpUntil([&] { return setAside() >= frames - 2; }, 1000));
    EXPECT_EQ(setAside(), frames - 2);
    EXPECT_GE(hw.w->FSession.IgnoredReports().Stale, before.Stale + 1);
    EXPECT_EQ(hw.w->FSession.IgnoredReports().Malformed, before.Malformed);
}

TEST(Exchange, SpareReplyIsNotTakenByAnExchangeOfAnotherCommand) {
    HubWindow hw;
    hw.hub.holdReplyUntilNextFrame(CMD_GET_STATE, 1);
    EXPECT_EQ(hw.w->SendFrame(CMD_GET_STATE, TFrameRequest{}), STATUS_APP_RUNNING);
    // The run-state reply left over is queued ahead of the LED reply.
    const int status = hw.w->SendFrame(CMD_GET_LEDS, TFrameRequest{});
    EXPECT_EQ(status, 0);
    EXPECT_EQ(hw.w->FReply[3], CMD_GET_LEDS);
    EXPECT_EQ(hw.bus.trace().countReceived(CMD_GET_LEDS), 1u);
}

// Frames the hub never answered (an exchange that failed in all three attempts) hold back the
// replies of the next exchange of their command for one attempt at most: that exchange, started
// at once, still gets the hub's answer.
TEST(Exchange, UnansweredFramesDoNotStarveTheNextExchangeOfTheirCommand) {
    HubWindow hw;
    hw.hub.setSilentTo(CMD_STORE_LEDS);
    EXPECT_EQ(hw.w->SendFrame(CMD_STORE_LEDS, TFrameRequest{}), -1);
    EXPECT_EQ(hw.bus.trace().countReceived(CMD_STORE_LEDS), 3u);
    hw.hub.setSilentTo(CMD_STORE_LEDS, false);
    hw.bus.clearTrace();
    EXPECT_EQ(hw.w->SendFrame(CMD_STORE_LEDS, TFrameRequest{}), 0);
    EXPECT_LE(hw.bus.trace().countReceived(CMD_STORE_LEDS), 2u);
}

// A frame the hub drops costs its own exchange an attempt, and the exchanges right after it
// at most until that frame's grace is over: then each exchange takes the reply to its first
// frame again.
TEST(Exchange, ADroppedFrameSlowsTheExchangesAfterItForItsGraceAtMost) {
    HubWindow hw;
    hw.hub.answerNextFramesWith({{}});
    EXPECT_EQ(hw.w->SendFrame(CMD_GET_VERSION, TFrameRequest{}), 0);
    EXPECT_EQ(hw.bus.trace().countReceived(CMD_GET_VERSION), 2u);
    hw.bus.clearTrace();
    const std::uint64_t stale = hw.w->FSession.IgnoredReports().Stale;
    constexpr int EXCHANGES = 10;
    for (int i = 0; i < EXCHANGES; ++i)
        EXPECT_EQ(hw.w->SendFrame(CMD_GET_VERSION, TFrameRequest{}), 0);
    // Had the dropped frame's place been passed on for good, every exchange would have sent two
    // frames and thrown one reply away. The grace (200 ms) covers two such exchanges of 100 ms;
    // a loaded machine may cost an odd retry more, never one an exchange.
    EXPECT_LT(hw.bus.trace().countReceived(CMD_GET_VERSION), EXCHANGES + EXCHANGES / 2);
    EXPECT_LT(hw.w->FSession.IgnoredReports().Stale, stale + EXCHANGES / 2);
}

TEST(Exchange, NoHubMeansNoWriteAndMinusOne) {
    HubWindow hw(false);
    EXPECT_EQ(hw.w->FHub, nullptr);
    EXPECT_EQ(hw.w->SendFrame(CMD_GET_VERSION, TFrameRequest{}), -1);
    EXPECT_EQ(hw.bus.trace().count(TraceKind::Received), 0u);
}

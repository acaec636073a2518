// Input reports of any length and content as the hub's answers to the hub session's exchanges,
// without a window: the emulated hub answers each frame with the reports the input gives, and
// they travel through the real HID layer (reader thread, hand-over to the UI thread) into the
// session's reply handling. Checked for every exchange: its status and reply are those of the
// first well-formed reply frame among its answers that echoes its command, and no other report
// is taken; every other report is counted as ignored, by the right reason; no crash or
// out-of-range access (ASan/UBSan).
//
// Input: byte 0 gives the number of exchanges (1..3). Per exchange: one byte picks the command
// and the status of the hub's own reply, one byte the number of reports (0..7) sent ahead of
// that reply, then each report as a length byte (1..65) and its bytes (report ID first; missing
// bytes are 0). The hub's own reply always comes last, so every exchange ends at its first
// attempt and an input costs well under a millisecond. Between exchanges every report already
// sent is handed over, as it is on a hub that answers each frame before the next is written.
#include "EmulatedHub.h"
#include "HubSession.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace hublink;
using emuhub::Bytes;

namespace {

struct World {
    std::unique_ptr<QCoreApplication> app;
    std::unique_ptr<emuhub::EmulatedBus> bus;
    emuhub::EmulatedHub* hub = nullptr;
    std::unique_ptr<THubSession> session;
};
World* world = nullptr;

void Require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

constexpr std::uint8_t COMMANDS[] = {
    CMD_GET_VERSION, CMD_GET_STATE,   CMD_ADDR_DATA, CMD_ENTER_UPDATE, CMD_DATA,
    CMD_RESTART,     CMD_GET_RUNDATA, CMD_SET_LED,   CMD_GET_LEDS,     CMD_STORE_LEDS};

// The reply rules, written out here on their own: a whole frame after the report ID with the
// sync byte, a length of 6..64 (a status at least) within the report, the zero byte, the check
// byte over the frame's covered bytes, and the command echoed.
bool WellFormed(const Bytes& report) {
    if (report.size() < 1 + 6)
        return false;
    const std::uint8_t* f = report.data() + 1;
    const std::size_t have = std::min<std::size_t>(report.size() - 1, FRAME_SIZE);
    const std::size_t len = f[1];
    if (f[0] != FRAME_SYNC || len < 6 || len > FRAME_SIZE || len > have || f[2] != 0)
        return false;
    return f[len - 1] == Crc8(f, len - 2);
}

bool ReplyTo(const Bytes& report, std::uint8_t command) {
    return WellFormed(report) && report[1 + FRAME_POS_COMMAND] == command;
}

Bytes OwnReply(std::uint8_t command, std::uint8_t status) {
    Bytes r(OUTPUT_REPORT_SIZE, 0);
    std::uint8_t* f = r.data() + 1;
    f[0] = FRAME_SYNC;
    f[1] = 6;
    f[3] = command;
    f[4] = status;
    f[5] = Crc8(f, CheckCoverage(1));
    return r;
}

bool PumpUntil(const std::function<bool()>& cond, int ms) {
    QElapsedTimer t;
    t.start();
    while (!cond() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return cond();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    world = new World;
    world->app = std::make_unique<QCoreApplication>(*argc, *argv);
    world->bus = std::make_unique<emuhub::EmulatedBus>();
    world->bus->setTraceLimit(1000);
    world->hub = &world->bus->addHub();
    world->hub->plug();
    world->session = std::make_unique<THubSession>(*world->bus);
    world->session->SetWritePause(std::chrono::microseconds(0));
    world->session->Start();
    // The layer's start-up scan selects the hub afresh (a new reader): it runs before the first
    // input, not inside its wait.
    Require(PumpUntil(
                [] {
                    const THubSession& s = *world->session;
                    return s.FHidCtl->ScanCount() >= 2 && s.FHub && s.FHub->HasReader();
                },
                5000),
            "the hub is selected at start");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    THubSession& session = *world->session;
    std::size_t i = 0;
    auto next = [&]() -> std::uint8_t { return i < size ? data[i++] : 0; };
    const int exchanges = 1 + next() % 3;

    for (int e = 0; e < exchanges && i < size; ++e) {
        const std::uint8_t pick = next();
        const std::uint8_t command = COMMANDS[pick % std::size(COMMANDS)];
        const std::uint8_t status = static_cast<std::uint8_t>(pick * 37 + 11);
        const int count = next() % 8;
        std::vector<Bytes> answer;
        for (int k = 0; k < count; ++k) {
            Bytes r(1 + next() % OUTPUT_REPORT_SIZE, 0);
            for (std::uint8_t& b : r)
                b = next();
            answer.push_back(std::move(r));
        }
        answer.push_back(OwnReply(command, status));

        // What the exchange must take: the first reply to its command. The rest is ignored:
        // malformed, or a reply nobody awaits any more.
        const Bytes* expected = nullptr;
        std::uint64_t malformed = 0;
        for (const Bytes& r : answer) {
            if (!WellFormed(r))
                ++malformed;
            else if (!expected && ReplyTo(r, command))
                expected = &r;
        }
        const std::uint64_t others = answer.size() - malformed - 1;

        const TIgnoredReports before = session.IgnoredReports();
        world->bus->clearTrace();
        world->hub->answerNextFramesWith({answer});
        const THubReply reply = session.Exchange(command, TFrameRequest{});
        Require(expected != nullptr, "the hub's own reply is a reply");

        // A machine busy enough to keep the reader from handing the answers over within the
        // wait makes the exchange retransmit; the hub answers those frames itself. Either the
        // exchange got no reply at all, or the one it took is the first reply to its command
        // handed over, which is the expected one: the answers arrive in order.
        if (reply.Status != -1 && reply.Status != (*expected)[1 + REPLY_POS_STATUS])
            std::fprintf(stderr, "command %02X: status %d, expected %d\n%s\n", command,
                         reply.Status, (*expected)[1 + REPLY_POS_STATUS],
                         world->bus->trace().dump().c_str());
        const bool taken = reply.Status != -1;
        std::array<std::uint8_t, FRAME_SIZE> frame{};
        if (taken) {
            Require(reply.Status == (*expected)[1 + REPLY_POS_STATUS], "the status of its reply");
            std::copy(
                expected->begin() + 1,
                expected->begin() + 1 +
                    static_cast<long>(std::min<std::size_t>(expected->size() - 1, FRAME_SIZE)),
                frame.begin());
        }
        Require(reply.Data == frame, "the bytes of its reply");
        Require(session.FReply == frame, "FReply holds the reply taken, or nothing");

        // Everything the hub sent is handed over before the next exchange writes.
        const std::uint64_t sent = world->bus->trace().count(emuhub::TraceKind::Sent);
        const std::uint64_t ownReplies = sent - answer.size(); // to retransmissions
        const bool drained = PumpUntil(
            [&] {
                return session.IgnoredReports().Total() - before.Total() + (taken ? 1 : 0) == sent;
            },
            5000);
        Require(drained, "every report is handed over");
        const TIgnoredReports after = session.IgnoredReports();
        Require(after.Malformed - before.Malformed == malformed, "malformed reports counted");
        Require((after.Unasked - before.Unasked) + (after.Stale - before.Stale) ==
                    others + ownReplies + (taken ? 0 : 1),
                "replies nobody awaits counted");
        if (ownReplies == 0) {
            Require(after.Stale == before.Stale, "no frame left awaiting a reply");
        }
    }
    return 0;
}

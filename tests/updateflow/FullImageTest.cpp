/*
 * Runs one clicked update with the built-in firmware image and checks the result end to end: the
 * log, status line and both progress bars, then the hub's trace and state. UpdateCommandsOnce
 * reduces the trace to the update's own commands, one per distinct frame, so the order can be
 * checked without timing-dependent rewrites.
 */
#include "FlowWindow.h"

#include <QProgressBar>
#include <QPushButton>

using namespace flow;
using namespace hublink;
namespace ut = hidiap::updatetexts;

namespace {

// The update's commands as the hub took them: a frame written again because its reply was late
// (a loaded machine) is the same frame, which the hub stores once.
std::vector<std::uint8_t> UpdateCommandsOnce(const emuhub::Trace& trace) {
    std::vector<std::uint8_t> out;
    emuhub::Bytes last;
    for (const emuhub::TraceEntry& e : trace.ofKind(emuhub::TraceKind::Received)) {
        // A rewritten frame repeats the previous entry's bytes exactly, so comparing with the last
        // kept frame drops it; frames without a command or with a failed check are skipped too.
        if (!e.command || e.check != emuhub::ReportCheck::Ok || e.bytes == last)
            continue;
        last = e.bytes;
        const std::uint8_t c = *e.command;
        if (c == CMD_ENTER_UPDATE || c == CMD_DATA || c == CMD_ADDR_DATA || c == CMD_RESTART)
            out.push_back(c);
    }
    return out;
}

TEST(FullImage, BuiltInImageArrivesWholeAndInOrder) {
    FlowWindow fw;
    // 626 lines are 625 data records plus the end record, which is why the bars reach 625.
    ASSERT_EQ(FirmwareLines->size(), 626);
    fw.ShowStatusStrip();
    fw.UseImage(*FirmwareLines);
    const emuhub::LedValues ledsBefore = fw.hub.storedLeds();
    fw.bus.clearTrace();

    fw.w->btnUpdate->click();

    EXPECT_EQ(fw.LogLines(), (QStringList{T(ut::ENTER_UPDATE), T(ut::UPDATING),
                                          T(ut::RESTARTING) + T(ut::RESTART_OK), T(ut::DONE)}));
    EXPECT_EQ(fw.Status(), T(ut::DONE));
    EXPECT_EQ(fw.w->pbProgram->maximum(), 625);
    EXPECT_EQ(fw.w->pbProgram->value(), 625);
    EXPECT_EQ(fw.w->pbMsg->maximum(), 625);
    EXPECT_EQ(fw.w->pbMsg->value(), 625);

    const emuhub::Trace trace = fw.bus.trace();
    // 625 pairs, nothing for the end record, the restart right after the last pair.
    const auto commands = UpdateCommandsOnce(trace);
    // 1 + 2 × 625 + 1 = 1252 commands.
    ASSERT_EQ(commands.size(), 1u + 2 * 625 + 1);
    EXPECT_EQ(commands.front(), CMD_ENTER_UPDATE);
    for (std::size_t i = 0; i < 625; ++i) {
        ASSERT_EQ(commands[1 + 2 * i], CMD_DATA) << i;
        ASSERT_EQ(commands[2 + 2 * i], CMD_ADDR_DATA) << i;
    }
    EXPECT_EQ(commands.back(), CMD_RESTART);
    const auto all = trace.receivedCommands();
    const auto lastAddr = std::find(all.rbegin(), all.rend(), CMD_ADDR_DATA);
    ASSERT_NE(lastAddr, all.rend());
    // On the unfiltered trace, a reverse iterator minus one is the next command forward, so no
    // frame came between the last pair and the restart.
    EXPECT_EQ(*(lastAddr - 1), CMD_RESTART);
    EXPECT_EQ(trace.recordPairs(), RecordsOf(*FirmwareLines));
    EXPECT_FALSE(trace.anyRuleBroken());

    EXPECT_EQ(fw.hub.imagesApplied(), 1u);
    EXPECT_EQ(fw.hub.storedLeds(), ledsBefore);
    EXPECT_EQ(fw.hub.version(), (emuhub::Version{0x11, 0x15, 0x09, 0x06}));
}

} // namespace

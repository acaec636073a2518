#include "UpdateRun.h"

#include "FirmwareImage.h"
#include "RunState.h"
#include "UpdateFlags.h"
#include "UpdateTexts.h"
#include "VersionText.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace hublink;

namespace hidiap {

bool SameHub(const HubIdentity& a, const HubIdentity& b) {
    // A hub without a serial number could be any hub on that port: it never takes the values
    // of one that has a number, nor gives it its own.
    if (a.serial.empty() != b.serial.empty())
        return false;
    if (!a.serial.empty())
        return a.serial == b.serial;
    return !a.port.empty() && a.port == b.port;
}

const LedValues* LedCarry::For(const HubIdentity& hub) const {
    for (const Held& h : FHeld)
        if (SameHub(h.hub, hub))
            return &h.values;
    return nullptr;
}

void LedCarry::Hold(const HubIdentity& hub, const LedValues& values) {
    if (!hub.Known())
        return; // it could never be told apart from another hub
    Drop(hub);
    FHeld.push_back({hub, values});
}

void LedCarry::Drop(const HubIdentity& hub) {
    std::erase_if(FHeld, [&](const Held& h) { return SameHub(h.hub, hub); });
}

int UpdateRun::QueryRunState() {
    try {
        TFrameRequest request;
        const ExchangeReply reply = FLink.Exchange(CMD_GET_STATE, request);
        return RunStateFromReply(reply.status, reply.frame.data());
    } catch (...) {
        return RunUnknown;
    }
}

bool UpdateRun::WaitForRunState(int timeoutMs, int wanted) {
    const std::int64_t start = FLink.ClockMs();
    for (;;) {
        if (std::llabs(FLink.ClockMs() - start) >= timeoutMs)
            return false;
        FLink.ServeEvents(RUN_STATE_POLL_MS);
        FLink.PumpPending();
        // The hub may have left the bus and come back as a new device: rescan before asking.
        if (FLink.Rescan() && QueryRunState() == wanted)
            return true;
    }
}

bool UpdateRun::EnterUpdateMode() {
    FReport.Log(updatetexts::ENTER_UPDATE);
    TFrameRequest request;
    FLink.Exchange(CMD_ENTER_UPDATE, request); // only the wait tells whether the hub obeyed
    return WaitForRunState(RUN_STATE_TIMEOUT_MS, RunBootLoader);
}

// A line that cannot be sent would otherwise be found with the hub already in its boot loader
// and half an image behind it; an image without a record would take the hub into its boot
// loader only to restart it with nothing written.
bool UpdateRun::ImageIsSound() {
    const ImageCheck check = CheckFirmwareImage(FImage);
    if (check.sound)
        return true;
    if (check.noRecord) {
        std::fprintf(stderr, "hidiap: firmware image holds no data record\n");
        return false;
    }
    std::fprintf(stderr, "hidiap: firmware image line %d cannot be sent (%s): %s\n", check.line,
                 ParseErrorName(check.error),
                 FImage.at(check.line - 1).left(80).toLocal8Bit().constData());
    return false;
}

// Reads the hub's eight values into the sliders as the Tool page's read does: a slider whose
// value differs is moved and its value sent back as CMD_SET_LED, compared before clamping.
bool UpdateRun::ReadLeds(const HubIdentity& hub) {
    TFrameRequest request;
    const ExchangeReply reply = FLink.Exchange(CMD_GET_LEDS, request);
    if (reply.status != STATUS_OK)
        return false;
    LedValues values{};
    for (int channel = 1; channel <= static_cast<int>(LED_CHANNELS); ++channel) {
        const int read = reply.frame[REPLY_POS_DATA + static_cast<std::size_t>(channel) - 1];
        const int value = std::clamp(read, 0, 100);
        values[static_cast<std::size_t>(channel) - 1] = static_cast<std::uint8_t>(value);
        if (read == FReport.LedPosition(channel))
            continue;
        FReport.ShowLedPosition(channel, value);
        TFrameRequest set;
        set.setDataLength(2);
        set.data(0) = static_cast<std::uint8_t>(channel);
        set.data(1) = static_cast<std::uint8_t>(value);
        FLink.Exchange(CMD_SET_LED, set);
    }
    // Only a hub the link can tell apart from others has values carried to a later run.
    FRead = values;
    FCarry.Hold(hub, values);
    LedCalibrationRead = true;
    return true;
}

// Whether the hub's application runs the built-in firmware: one CMD_GET_VERSION. Only such a
// hub can be one whose own values were lost to an update of ours (its store unanswered, the
// cable pulled before it); any other version keeps the values the hub was calibrated with.
bool UpdateRun::HubRunsBuiltInVersion() {
    TFrameRequest request;
    request.setDataLength(1); // the one data byte 0x00, as the version check sends it
    const ExchangeReply reply = FLink.Exchange(CMD_GET_VERSION, request);
    return reply.status == STATUS_OK && VersionFromReply(reply.frame.data()) == FIRMWARE_VERSION;
}

// Decides, before the hub leaves its application, where the values given back after the
// restart come from. Carried values go to a hub only when it cannot give its own: a hub whose
// application answers is read afresh unless it already runs the built-in version and values
// are carried for it. A hub in its boot loader (or in no known state) has nothing to read; its
// identity is asked of its application after the restart (ReplayAndStoreLeds), since a boot
// loader may report another serial number, or none.
void UpdateRun::ChooseLedSource(const HubIdentity& hub, int state) {
    FCarryAllowed = state != RunApplication;
    if (state != RunApplication)
        return;
    if (FCarry.For(hub) && HubRunsBuiltInVersion()) {
        FCarryAllowed = true;
        LedCalibrationRead = true;
        return;
    }
    // A failed read leaves nothing to give back; the carry, if any, stays for its own hub.
    ReadLeds(hub);
    FLink.PumpPending();
}

// The new firmware starts with factory values: give the hub back its own, then store them.
// They stay carried for this hub until every value and the store were answered with status 0
// by the hub itself (read-back could not tell: CMD_GET_LEDS reports the live values, not the
// stored ones). A value the hub did not take leaves a store of its factory value.
void UpdateRun::ReplayAndStoreLeds(const HubIdentity& started, bool settle) {
    const HubIdentity hub = FLink.SelectedHub(); // the application's identity
    const LedValues* held = nullptr;
    if (FRead) {
        // Read from the hub this run started on; replayed unless another hub answers now.
        if (!started.Known() || !hub.Known() || SameHub(started, hub))
            held = &*FRead;
    } else if (FCarryAllowed) {
        held = FCarry.For(hub);
        LedCalibrationRead = held != nullptr;
    }
    if (!held)
        return;
    const LedValues values = *held;
    bool allTaken = true;
    for (int channel = 1; channel <= static_cast<int>(LED_CHANNELS); ++channel) {
        const std::uint8_t value = values[static_cast<std::size_t>(channel) - 1];
        if (FReport.LedPosition(channel) != value)
            FReport.ShowLedPosition(channel, value);
        TFrameRequest set;
        set.setDataLength(2);
        set.data(0) = static_cast<std::uint8_t>(channel);
        set.data(1) = value;
        allTaken = FLink.Exchange(CMD_SET_LED, set).status == STATUS_OK && allTaken;
        FLink.Sleep(LED_REPLAY_PAUSE_MS);
    }
    TFrameRequest store;
    if (FLink.Exchange(CMD_STORE_LEDS, store).status == STATUS_OK && settle && allTaken) {
        FCarry.Drop(hub);
        if (FRead)
            FCarry.Drop(started); // the same hub, as the run read it
        FRead.reset();
        LedCalibrationRead = false;
    }
}

UpdateOutcome UpdateRun::Execute() {
    FReport.ClearLog();
    FReport.ResetProgress();
    if (!FLink.HubSelected()) {
        const hublink::NoHubReason why = FLink.WhyNoHub();
        FReport.Log(updatetexts::NoHubLog(why));
        FReport.Status(updatetexts::NoHubStatus(why));
        return UpdateOutcome::NoHub;
    }
    if (!ImageIsSound()) {
        FReport.Log(updatetexts::IMAGE_ERROR);
        FReport.Status(updatetexts::IMAGE_ERROR);
        return UpdateOutcome::ImageError;
    }

    const HubIdentity hub = FLink.SelectedHub();
    FReport.RunBegins();
    FLink.BeginRun(hub);
    UpdateOutcome outcome = UpdateOutcome::Failed;
    try {
        outcome = Run(hub);
    } catch (...) {
        // The callers are event handlers, and an exception must not unwind through the event
        // loop: the run counts as failed.
        UpdateInProgress = false;
        FReport.Log(updatetexts::FAILED);
        FReport.Status(updatetexts::FAILED);
    }
    FLink.EndRun();
    FReport.RunEnds();
    return outcome;
}

UpdateOutcome UpdateRun::Run(const HubIdentity& hub) {
    // Values carried for another hub are never stored on this one; they stay carried for
    // their own hub.
    LedCalibrationRead = false;
    ChooseLedSource(hub, QueryRunState());

    // The last moment before the hub is touched for the update: the values it will get back are
    // known now, and an owner that keeps them elsewhere may still call the run off.
    if (!FReport.BeforeEnterUpdate(FRead ? &*FRead : FCarry.For(hub)))
        return UpdateOutcome::NotStarted;

    UpdateInProgress = true;
    const bool entered = EnterUpdateMode();
    UpdateInProgress = false;
    if (!entered) {
        FReport.Log(updatetexts::STATE_ERROR);
        FReport.Status(updatetexts::STATE_ERROR);
        return UpdateOutcome::StateError;
    }

    FReport.Log(updatetexts::UPDATING);
    FReport.Status(updatetexts::UPDATING);
    const int lineCount = static_cast<int>(FImage.size());
    FReport.ProgressRange(std::max(0, lineCount - 1));
    FLink.PumpPending();

    // One record for the whole run: the second frame of a line carries the data bytes written
    // for the first.
    TFrameRequest request;
    for (int i = 0; i < lineCount; ++i) {
        FReport.Progress(i);
        const ParseResult line = ParseFirmwareLine(FImage.at(i));
        if (line.status != ParseStatus::Record)
            continue; // other types send nothing; errors were ruled out before the hub moved
        // With the hub gone the exchange fails at once, which takes the same way out.
        FillDataFrame(request, line.record);
        bool sent = FLink.Exchange(CMD_DATA, request).status == STATUS_OK;
        if (sent) {
            FillAddrDataFrame(request, line.record);
            sent = FLink.Exchange(CMD_ADDR_DATA, request).status == STATUS_OK;
        }
        if (!sent) {
            // The hub is left in its boot loader; no status, so the strip keeps "升级中...".
            FReport.Log(updatetexts::TIMEOUT);
            FReport.ShowHubLost();
            return UpdateOutcome::Timeout;
        }
    }
    FReport.Progress(lineCount);

    request.setDataLength(0);
    FLink.Exchange(CMD_RESTART, request); // only the wait tells whether the hub obeyed

    FReport.Log(updatetexts::RESTARTING);
    FReport.Status(updatetexts::RESTARTING);
    if (!WaitForRunState(RUN_STATE_TIMEOUT_MS, RunApplication)) {
        FReport.Log(updatetexts::FAILED);
        FReport.Status(updatetexts::FAILED);
        return UpdateOutcome::Failed;
    }
    // An application answering after the restart may still be the old one: a boot loader can
    // take every record and start what it had before. Only the built-in image's version counts.
    if (!HubRunsBuiltInVersion()) {
        // That application may have come back with the values the boot loader left it, and the
        // retry reads a hub on old firmware afresh: give it its own values now, while the run
        // still follows it. They stay carried all the same, as for any failed run.
        ReplayAndStoreLeds(hub, false);
        FReport.Log(updatetexts::FAILED);
        FReport.Status(updatetexts::FAILED);
        return UpdateOutcome::Failed;
    }
    FReport.AppendToLastLine(updatetexts::RESTART_OK);
    ReplayAndStoreLeds(hub);
    FReport.Log(updatetexts::DONE);
    FReport.Status(updatetexts::DONE);
    return UpdateOutcome::Done;
}

} // namespace hidiap

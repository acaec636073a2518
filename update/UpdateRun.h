#pragma once

#include "UpdateLink.h"

#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// The update procedure: takes the selected hub into its boot loader, sends every data record
// of the image, restarts the hub, waits for its application and gives it back its own LED
// calibration. Qt Core only; the window shows what the run reports.
namespace hidiap {

constexpr std::size_t LED_CHANNELS = 8; // channel c (1..8) lives at index c - 1
using LedValues = std::array<std::uint8_t, LED_CHANNELS>;

// The calibrations updates read from hubs and have not yet stored back on them, one per hub.
// Each belongs to its hub alone: a run on another hub reads that hub's own values and never
// stores these. They live in memory only.
class LedCarry {
public:
    // The values held for this hub, or nullptr.
    const LedValues* For(const HubIdentity& hub) const;
    void Hold(const HubIdentity& hub, const LedValues& values);
    void Drop(const HubIdentity& hub);
    bool Empty() const { return FHeld.empty(); }

private:
    struct Held {
        HubIdentity hub;
        LedValues values;
    };
    std::vector<Held> FHeld;
};

// What the run shows. Texts are the update's fixed texts (UpdateTexts.h), UTF-8.
class UpdateReport {
public:
    virtual ~UpdateReport() = default;
    virtual void ClearLog() = 0;
    virtual void Log(const char* text) = 0;
    virtual void AppendToLastLine(const char* text) = 0;
    virtual void Status(const char* text) = 0;
    // The run has begun (a hub is selected and the image is sound) or ended: the update's
    // buttons are disabled in between, and the running-data refresh is switched off at the
    // start, before the run's first exchange.
    virtual void RunBegins() = 0;
    virtual void RunEnds() = 0;
    // Progress: the main bar alone back to 0 at the start; both bars' range; both bars at i.
    virtual void ResetProgress() = 0;
    virtual void ProgressRange(int maximum) = 0;
    virtual void Progress(int value) = 0;
    // The red lamp of the time-out path.
    virtual void ShowHubLost() = 0;
    // The eight LED sliders: the position of channel c (1..8), and a position the run has set
    // and sends itself (so showing it sends nothing).
    virtual int LedPosition(int channel) const = 0;
    virtual void ShowLedPosition(int channel, int value) = 0;
    // Right before CMD_ENTER_UPDATE, with the LED values the run will give back after the image
    // (nullptr: none). Returning false ends the run there, with the hub untouched by it.
    virtual bool BeforeEnterUpdate(const LedValues* leds) {
        (void)leds;
        return true;
    }
};

enum class UpdateOutcome { NoHub, ImageError, StateError, Timeout, Failed, Done, NotStarted };

class UpdateRun {
public:
    UpdateRun(UpdateLink& link, UpdateReport& report, const QStringList& image, LedCarry& carry)
        : FLink(link), FReport(report), FImage(image), FCarry(carry) {}

    // The whole procedure.
    UpdateOutcome Execute();

    // The routines every wait of the run rests on.
    int QueryRunState();
    bool WaitForRunState(int timeoutMs, int wanted);
    bool EnterUpdateMode();

    static constexpr int RUN_STATE_TIMEOUT_MS = 5000;
    static constexpr int RUN_STATE_POLL_MS = 500;
    static constexpr int LED_REPLAY_PAUSE_MS = 10;

private:
    UpdateOutcome Run(const HubIdentity& hub);
    bool ImageIsSound();
    bool ReadLeds(const HubIdentity& hub);
    void ReplayAndStoreLeds(const HubIdentity& hub);

    UpdateLink& FLink;
    UpdateReport& FReport;
    const QStringList& FImage;
    LedCarry& FCarry;
    // The values this run read itself: replayed even for a hub the link cannot identify.
    std::optional<LedValues> FRead;
};

} // namespace hidiap

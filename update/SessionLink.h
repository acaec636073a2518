#pragma once

#include "UpdateLink.h"

namespace hublink {
class THubSession;
}

// The update's view of a hub session: the selected hub, its exchange and scans. The window
// uses it over its one session; the command-line tool over one session per hub, each on its
// own thread (the waits serve the events of the thread they run on).
namespace hidiap {

class TSessionLink : public UpdateLink {
public:
    explicit TSessionLink(hublink::THubSession& session) : FSession(session) {}

    bool HubSelected() const override;
    bool HubHeldElsewhere() const override;
    HubIdentity SelectedHub() const override;
    ExchangeReply Exchange(std::uint8_t command, const hublink::TFrameRequest& request) override;
    bool Rescan() override;
    void ServeEvents(int ms) override;
    void PumpPending() override;
    void BeginRun(const HubIdentity& hub) override;
    void EndRun() override;

    hublink::THubSession& Session() { return FSession; }

private:
    hublink::THubSession& FSession;
};

} // namespace hidiap

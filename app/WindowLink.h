#pragma once

#include "UpdateLink.h"

class TfrmMain;

// The update's view of the window's hub link: the selected hub, its exchange and scans.
class TWindowLink final : public hidiap::UpdateLink {
public:
    explicit TWindowLink(TfrmMain& w) : W(w) {}

    bool HubSelected() const override;
    hidiap::HubIdentity SelectedHub() const override;
    hidiap::ExchangeReply Exchange(std::uint8_t command,
                                   const hublink::TFrameRequest& request) override;
    bool Rescan() override;
    void ServeEvents(int ms) override;
    void PumpPending() override;
    void BeginRun(const hidiap::HubIdentity& hub) override;
    void EndRun() override;

private:
    TfrmMain& W;
};

// The main window's side of the hub link: the names the window has always had for choosing the
// hub and for the command exchange, forwarding to the hub session, plus what the window shows
// of the selection (the hidden hub list, the lamp, the automatic-update flag).
#include "HidIap.h"
#include "UpdateTexts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>

#include <utility>

using namespace hublink;

void TfrmMain::ShowLamp(int image) {
    imgIndicator->setPixmap(ilLED[static_cast<std::size_t>(image)]);
    imgIndicator->repaint();
}

void TfrmMain::DevicesChanged() {
    FSession.SelectHubs(); // ends in ShowHubSelection
}

void TfrmMain::ShowHubSelection() {
    try {
        // Runs inside a scan: nothing here may process events.
        cbbPort->clear();
        for (std::size_t i = 0; i < FHubList.size(); ++i)
            cbbPort->addItem(QStringLiteral("Hub%1").arg(0));
        ShowHubNotice();
        if (!FHub) {
            ShowLamp(1);
            return;
        }
        cbbPort->setCurrentIndex(FSession.SelectedIndex());
        ShowLamp(0);
        if (chkAutoPRG->isChecked() && !UpdateInProgress)
            AutoUpdatePending = true;
    } catch (...) {
        // Whatever was done so far stays.
    }
}

// The notice stands in the strip's place while the status strip is hidden; where the strip is
// shown (the Tool page with the automatic update on) its text line says it.
void TfrmMain::ShowHubNotice() {
    const QString notice =
        FHub ? QString() : QString::fromUtf8(hidiap::updatetexts::NoHubNotice(FSession.WhyNoHub()));
    if (notice != FHubNotice) {
        const QString before = std::exchange(FHubNotice, notice);
        lblHubNotice->setText(notice);
        lblHubNotice->adjustSize();
        if (!notice.isEmpty())
            ShowStatus(notice);
        else if (!before.isEmpty() && lblMsg->text() == before)
            ShowStatus(QString());
    }
    lblHubNotice->setVisible(!FHubNotice.isEmpty() && pnl2->isHidden());
}

bool TfrmMain::RescanDevices() {
    return FSession.RescanDevices();
}

int TfrmMain::SendFrame(std::uint8_t command, TFrameRequest request) {
    return FSession.SendFrame(command, request);
}

hidiap::ExchangeReply TfrmMain::Exchange(std::uint8_t command, const TFrameRequest& request) {
    const THubReply r = FSession.Exchange(command, request);
    return {r.Status, r.Data};
}

void TfrmMain::SendFrameWhenFree(std::uint8_t command, const TFrameRequest& request) {
    FSession.SendFrameWhenFree(command, request);
}

int TfrmMain::SendFrameSub(std::uint8_t command, const TFrameRequest& request) {
    return FSession.SendFrameSub(command, request);
}

int TfrmMain::WaitReply() {
    return FSession.WaitReply();
}

void TfrmMain::DeviceData(THidDevice* HidDev, std::uint8_t ReportID, const std::uint8_t* Data,
                          std::uint16_t Size) {
    FSession.DeviceData(HidDev, ReportID, Data, Size);
}

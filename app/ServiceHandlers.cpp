// The Tool page's handlers: running-data readout and LED colour calibration. While an update
// runs, only its own frames reach the hub: these send nothing then.
#include "HidIap.h"
#include "RunDataDecode.h"
#include "Shape.h"
#include "TrackBar.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

using namespace hublink;

namespace {
constexpr std::size_t LED_VALUE_COUNT = 8; // reply bytes 5..12 = channels 1..8
}

void TfrmMain::btnReadClick() {
    try {
        if (UpdateRunning())
            return;
        TFrameRequest request;
        request.setDataLength(0);
        const hidiap::ExchangeReply reply = Exchange(CMD_GET_RUNDATA, request);
        if (reply.status != 0)
            return;
        const service::RunDataValues v = service::DecodeRunData(reply.frame);
        edtVolt->setText(QString::number(v.voltage));
        edtCurr->setText(QString::number(v.current));
        edtState->setText(QString::number(v.state));
        edtChannel->setText(QString::number(v.channel));
        const QColor empty = palette().color(QPalette::Highlight);
        TShape* const slotShapes[service::BATTERY_SLOTS] = {shp0, shp1, shp2, shp3};
        for (std::size_t i = 0; i < service::BATTERY_SLOTS; ++i)
            slotShapes[i]->SetBrushColor(v.slotFlag[i] ? QColor(Qt::white) : empty);
        edtCyc1->setText(QString::number(v.extra[0]));
        edtCyc2->setText(QString::number(v.extra[1]));
        edtCyc3->setText(QString::number(v.extra[2]));
    } catch (...) {
        // A failed read shows nothing; the next tick tries again.
    }
}

void TfrmMain::chkRefreshClick() {
    if (chkRefresh->isChecked())
        tmrRefresh->start();
    else
        tmrRefresh->stop();
}

void TfrmMain::tmrRefreshTimer() {
    // Inside another exchange's wait the read could only be refused: skip this tick.
    if (LinkBusy())
        return;
    btnRead->click();
}

void TfrmMain::rztrckbr1Change(TRzTrackBar* Sender) {
    try {
        if (UpdateRunning() || !FHub || !Sender)
            return;
        TFrameRequest request;
        request.setDataLength(2);
        request.data(0) = static_cast<std::uint8_t>(Sender->Tag & 0xFF);
        request.data(1) = static_cast<std::uint8_t>(Sender->Position() & 0xFF);
        // A move inside another exchange's wait (a drag is many moves) goes out right after
        // that exchange, in order, each as its own frame.
        SendFrameWhenFree(CMD_SET_LED, request);
    } catch (...) {
    }
}

void TfrmMain::btnStartAdjClick() {
    try {
        if (UpdateRunning() || !FHub)
            return;
        TFrameRequest request;
        request.setDataLength(0);
        const hidiap::ExchangeReply reply = Exchange(CMD_GET_LEDS, request);
        if (reply.status != 0)
            return;
        for (std::size_t i = 0; i < LED_VALUE_COUNT; ++i)
            rztrckbr[i]->SetPosition(reply.frame[REPLY_POS_DATA + i]);
        LedCalibrationRead = true;
    } catch (...) {
    }
}

void TfrmMain::btnEndAdjClick() {
    try {
        if (UpdateRunning() || !FHub)
            return;
        TFrameRequest request;
        request.setDataLength(0);
        // What the hub stored now is its calibration: no update may replay older values.
        if (Exchange(CMD_STORE_LEDS, request).status == 0)
            FLedCarry.Drop(Link().SelectedHub());
    } catch (...) {
    }
}

// The Update page's handlers: short callers of the version check, the update run and the
// automatic update, and the window's side of what the run reports.
#include "HidIap.h"

#include "AutoUpdate.h"
#include "TrackBar.h"
#include "UpdateRun.h"
#include "UpdateTexts.h"
#include "VersionCheck.h"
#include "VersionText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionProgressBar>
#include <QTextCursor>
#include <QTimer>

#include <algorithm>
#include <array>

using namespace hublink;
using namespace hidiap;

namespace {

// Progress is painted no more often than a screen shows it: repainting both bars after every
// record frame costs several per cent of the update. Every position is still set.
constexpr int PROGRESS_PAINT_INTERVAL_MS = 16;
// Pixels either side of the chunk's end that a paint covers: the chunk's rounded end and its
// light edge lie there.
constexpr int CHUNK_END_MARGIN = 8;

// Where the bar's chunk ends, in the bar's pixels.
int ChunkEnd(const QProgressBar& bar) {
    QStyleOptionProgressBar opt;
    opt.initFrom(&bar);
    const QRect groove = bar.style()->subElementRect(QStyle::SE_ProgressBarContents, &opt, &bar);
    const qint64 steps = qint64(bar.maximum()) - bar.minimum();
    if (steps <= 0)
        return groove.left();
    return groove.left() +
           static_cast<int>(groove.width() * (qint64(bar.value()) - bar.minimum()) / steps);
}

class TUpdateView final : public UpdateReport {
public:
    explicit TUpdateView(TfrmMain& w) : W(w) {}

    void ClearLog() override { W.mmoUplog->clear(); }
    void Log(const char* text) override {
        SetPendingProgress();
        W.mmoUplog->appendPlainText(QString::fromUtf8(text));
    }
    void AppendToLastLine(const char* text) override {
        SetPendingProgress();
        QTextCursor c(W.mmoUplog->document());
        c.movePosition(QTextCursor::End);
        c.insertText(QString::fromUtf8(text));
    }
    void Status(const char* text) override {
        SetPendingProgress();
        W.ShowStatus(QString::fromUtf8(text));
    }

    // During the run the bars paint only when Paint says so: a bar repaints itself whole, and
    // at once, on nearly every position. A paint that falls due is made in the pause the next
    // exchange makes after its write, where the window waits anyway: painting then adds nothing
    // to the time an exchange takes. Setting a bar's position costs too (its text, its style,
    // the event for screen readers), so a position is set in that pause as well: every one, in
    // order, before anything else the run shows.
    void RunBegins() override {
        W.pnlUpdate->setEnabled(false);
        if (W.chkRefresh->isChecked())
            W.chkRefresh->click(); // runs its handler, which stops the running-data timer
        for (Bar& b : FBars) {
            b.bar->setUpdatesEnabled(false);
            b.paintedEnd = -1;
        }
        FPainted.start();
        FPaintDue = false;
        FPending = -1;
        W.FSession.SetPauseWork([this] {
            SetPendingProgress();
            if (FPaintDue)
                Paint();
        });
        FPauseWorkSet = true;
    }
    ~TUpdateView() override {
        if (FPauseWorkSet)
            W.FSession.SetPauseWork({});
    }
    void RunEnds() override {
        SetPendingProgress();
        W.FSession.SetPauseWork({});
        FPauseWorkSet = false;
        for (Bar& b : FBars) {
            b.bar->setUpdatesEnabled(true); // and a whole paint
            b.bar->update();
        }
        W.pnlUpdate->setEnabled(true);
    }

    void ResetProgress() override { W.pbProgram->setValue(0); }
    void ProgressRange(int maximum) override {
        SetPendingProgress();
        for (Bar& b : FBars) {
            b.bar->setMaximum(maximum);
            b.bar->setValue(0);
            b.paintedEnd = -1;
        }
        Paint();
    }
    void Progress(int value) override {
        if (!FPauseWorkSet) {
            SetProgress(value);
            return;
        }
        SetPendingProgress(); // a position no exchange followed (a line that sends nothing)
        FPending = value;
    }
    void ShowHubLost() override {
        SetPendingProgress();
        W.ShowLamp(1);
    }

    int LedPosition(int channel) const override {
        return W.rztrckbr[static_cast<std::size_t>(channel - 1)]->Position();
    }
    void ShowLedPosition(int channel, int value) override {
        SetPendingProgress();
        W.rztrckbr[static_cast<std::size_t>(channel - 1)]->ShowPosition(value);
    }

private:
    struct Bar {
        QProgressBar* bar;
        int paintedEnd = -1; // the chunk's end on the screen; -1: the whole bar needs a paint
    };

    void SetProgress(int value) {
        for (Bar& b : FBars)
            b.bar->setValue(std::min(value, b.bar->maximum()));
        if (FPainted.isValid() && FPainted.hasExpired(PROGRESS_PAINT_INTERVAL_MS))
            FPaintDue = true;
    }
    void SetPendingProgress() {
        if (FPending < 0)
            return;
        const int value = FPending;
        FPending = -1;
        SetProgress(value);
    }

    // Costs what the two bars cost: only the band between the chunk's end as last painted and
    // its end now is drawn and handed to the window system. Re-enabling updates the usual way
    // would queue a paint of the whole bar as well.
    void Paint() {
        for (Bar& b : FBars) {
            if (b.bar->updatesEnabled())
                continue; // not inside a run: the bar paints itself
            if (!b.bar->isVisible()) {
                b.paintedEnd = -1; // shown again, it is painted whole
                continue;
            }
            const int end = ChunkEnd(*b.bar);
            QRect band = b.bar->rect();
            if (b.paintedEnd >= 0 && end >= b.paintedEnd && b.bar->value() < b.bar->maximum())
                band = QRect(b.paintedEnd - CHUNK_END_MARGIN, 0,
                             end - b.paintedEnd + 2 * CHUNK_END_MARGIN, b.bar->height()) &
                       b.bar->rect();
            b.bar->setAttribute(Qt::WA_UpdatesDisabled, false);
            b.bar->repaint(band);
            b.bar->setAttribute(Qt::WA_UpdatesDisabled, true);
            b.paintedEnd = end;
        }
        FPainted.start();
        FPaintDue = false;
    }

    TfrmMain& W;
    std::array<Bar, 2> FBars{Bar{W.pbProgram}, Bar{W.pbMsg}};
    QElapsedTimer FPainted;
    bool FPaintDue = false;
    bool FPauseWorkSet = false;
    int FPending = -1; // a position not set on the bars yet
};

class TAutoHost final : public AutoUpdateHost {
public:
    explicit TAutoHost(TfrmMain& w) : W(w) {}
    bool LinkBusy() const override { return W.LinkBusy(); }
    void CheckVersion() override { W.btnConnectClick(); }
    void RunUpdate() override { W.btnUpdateClick(); }
    void PumpPending() override { W.Link().PumpPending(); }
    void CycleControlsEnabled(bool enabled) override {
        W.chkAutoPRG->setEnabled(enabled);
        if (enabled)
            W.tmrAuto->start();
        else
            W.tmrAuto->stop();
    }

private:
    TfrmMain& W;
};

} // namespace

int TfrmMain::QueryRunState() {
    TUpdateView view(*this);
    return UpdateRun(Link(), view, *FirmwareLines, FLedCarry).QueryRunState();
}

bool TfrmMain::WaitForRunState(int timeoutMs, int wanted) {
    TUpdateView view(*this);
    return UpdateRun(Link(), view, *FirmwareLines, FLedCarry).WaitForRunState(timeoutMs, wanted);
}

bool TfrmMain::EnterUpdateMode() {
    TUpdateView view(*this);
    return UpdateRun(Link(), view, *FirmwareLines, FLedCarry).EnterUpdateMode();
}

namespace {
// The requests a click can leave waiting for the link.
enum DeferredClick { DEFERRED_CONNECT = 1, DEFERRED_UPDATE };
} // namespace

void TfrmMain::btnUpdateClick() {
    // No run starts inside another exchange's or run's wait; a click inside an exchange's wait
    // runs right after it.
    if (FSession.DeferWhileExchanging(DEFERRED_UPDATE, [this] { btnUpdateClick(); }) || LinkBusy())
        return;
    TCloseHold hold(*this);
    TUpdateView view(*this);
    UpdateRun(Link(), view, *FirmwareLines, FLedCarry).Execute();
}

void TfrmMain::btnConnectClick() {
    if (FSession.DeferWhileExchanging(DEFERRED_CONNECT, [this] { btnConnectClick(); }) ||
        LinkBusy())
        return;
    // The hub of the list's entry, with a reader (a reader that already runs keeps running).
    const bool picked = FSession.SelectIndex(cbbPort->currentIndex());
    if (picked)
        ShowLamp(0);
    const VersionCheckResult r = CheckVersion(Link(), picked);
    if (!r.hubSelected) {
        ShowLamp(1);
        mmoUplog->appendPlainText(QString::fromUtf8(updatetexts::NoHubLog(Link().WhyNoHub())));
        return;
    }
    if (r.answered) {
        lblDeviceVersion->setText(QString::fromUtf8(updatetexts::DEVICE_VERSION) +
                                  FormatVersion(r.text));
        if (r.updateAvailable) {
            lblUpdateAvail->setText(QString::fromUtf8(updatetexts::UPDATE_AVAILABLE));
            lblThisVersion->setText(QString::fromUtf8(updatetexts::OFFERED_VERSION) +
                                    FormatVersion(VersionHex(FIRMWARE_VERSION)));
            lblThisVersion->show();
        } else {
            lblUpdateAvail->setText(QString::fromUtf8(updatetexts::NO_UPDATE));
            lblThisVersion->hide();
        }
        ShowStatus(QString::fromUtf8(updatetexts::APP_VERSION_STATUS) + r.text);
    }
    ShowLamp(0);
}

void TfrmMain::chkAutoPRGClick() {
    const bool on = chkAutoPRG->isChecked();
    if (!on)
        tmrAuto->stop();
    else if (!tmrAuto->isActive())
        tmrAuto->start();
    btnConnect->setEnabled(!on);
    btnUpdate->setEnabled(!on);
}

void TfrmMain::tmrAutoTimer() {
    // The whole cycle (check, update, check) ends before a close takes effect.
    TCloseHold hold(*this);
    TAutoHost host(*this);
    AutoUpdateTick(host);
}

#pragma once

#include "DozivSkin.h"
#include "Frame.h"
#include "HidController.h"
#include "HubSession.h"
#include "UpdateFlags.h"
#include "UpdateLink.h"
#include "UpdateRun.h"

#include <QPixmap>
#include <QStringList>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTimer;
class TRzTrackBar;
class TShape;
class TWindowLink;

// The lines of the built-in firmware image, filled once at start-up.
extern QStringList* FirmwareLines;

// The main window: owns the hub session (HID layer, selected hub, reply buffer). Every handler
// runs on the UI thread; any of them can also run inside a reply or run-state wait, because
// those waits keep the event loop going; nothing else processes events. One main window
// exists per process.
class TfrmMain : public TSkinForm {
    Q_OBJECT
public:
    // The backend is the real hidapi one in the product and the emulated hub elsewhere; it
    // must outlive the window.
    explicit TfrmMain(hublink::HidBackend& backend, QWidget* parent = nullptr);
    ~TfrmMain() override;

    // The owner of the hub link. Declared first: the link fields below name its state.
    hublink::THubSession FSession;

    // Start-up and main window.
    void FormCreate();
    void FormDestroy();
    void LocalizeCaptions();
    void ShowStatus(const QString& text);
    void rztbshtToolShow();
    void rztbshtToolHide();

    // Hub discovery and selection.
    void DevicesChanged();
    bool RescanDevices();
    void ShowLamp(int image);
    void ShowHubSelection(); // the list, the lamp and the flag, after every selection
    // Says in the bottom strip why no hub is taken when the user can do something about it (a
    // hub present that refuses the user), and clears that once the hub is taken or gone.
    void ShowHubNotice();

    // Command frames.
    int SendFrame(std::uint8_t command, hublink::TFrameRequest request);
    int SendFrameSub(std::uint8_t command, const hublink::TFrameRequest& request);
    int WaitReply();
    void DeviceData(hublink::THidDevice* HidDev, std::uint8_t ReportID, const std::uint8_t* Data,
                    std::uint16_t Size);
    // One exchange, its reply handed back as a value.
    hidiap::ExchangeReply Exchange(std::uint8_t command, const hublink::TFrameRequest& request);
    // Sent at once, or, inside another exchange's wait, right after that exchange ends.
    void SendFrameWhenFree(std::uint8_t command, const hublink::TFrameRequest& request);
    // An exchange waits for its reply.
    bool ExchangeBusy() const { return FSession.Busy(); }
    // An update runs: only its own frames may reach the hub.
    bool UpdateRunning() const { return FSession.UpdateRunning(); }
    bool LinkBusy() const { return ExchangeBusy() || UpdateRunning(); }
    hidiap::UpdateLink& Link();

    // Version check, update procedure, automatic update.
    void btnConnectClick();
    void btnUpdateClick();
    bool EnterUpdateMode();
    int QueryRunState();
    bool WaitForRunState(int timeoutMs, int wanted);
    void chkAutoPRGClick();
    void tmrAutoTimer();

    // Service tools.
    void btnReadClick();
    void chkRefreshClick();
    void tmrRefreshTimer();
    void rztrckbr1Change(TRzTrackBar* Sender);
    void btnStartAdjClick();
    void btnEndAdjClick();

    // Module navigation: WM_SKIN_COMMAND.
    void ModuleSelected(qint32 wParam, qint32 lParam) override;

    // A close (caption button, the window manager, Alt+F4) that arrives while an update or an
    // automatic-update cycle runs is held: the window stays until the last hold is released,
    // when the run has logged its outcome, and closes then.
    void HoldClose();
    void ReleaseClose();
    bool CloseHeld() const { return FClosePending; }

    // Components, named as on the form.
    QWidget* pnl1 = nullptr;
    QLabel* imgIndicator = nullptr;
    QFrame* pnl2 = nullptr;
    QLabel* lbl23 = nullptr;
    QProgressBar* pbMsg = nullptr;
    QLabel* lblMsg = nullptr;
    QLabel* lblHubNotice = nullptr; // the hub notice, where the status strip stands while hidden
    QLabel* lbl10 = nullptr;
    QFrame* RzPanel3 = nullptr;
    QTabWidget* pgcMain = nullptr;
    QWidget* rztbshtHome = nullptr;
    QLabel* lblHead = nullptr;
    QFrame* RzPanel1 = nullptr;
    QLabel* lblHelp = nullptr;
    QFrame* RzPanel2 = nullptr;
    QPlainTextEdit* mmoReleaseNotes = nullptr;
    QWidget* rztbshtUpdate = nullptr;
    QComboBox* cbbPort = nullptr;
    QWidget* pnlUpdate = nullptr;
    QPushButton* btnConnect = nullptr;
    QPushButton* btnUpdate = nullptr;
    QGroupBox* grpFirmware = nullptr;
    QLabel* lblDeviceVersion = nullptr;
    QLabel* lblUpdateAvail = nullptr;
    QLabel* lblThisVersion = nullptr;
    QCheckBox* chkAutoPRG = nullptr;
    QProgressBar* pbProgram = nullptr;
    QLabel* lblLog = nullptr;
    QPlainTextEdit* mmoUplog = nullptr;
    QWidget* rztbshtTool = nullptr;
    QGroupBox* rzgrpbx1 = nullptr;
    QGroupBox* rzgrpbx2 = nullptr;
    QTimer* tmrAuto = nullptr;
    QTimer* tmrRefresh = nullptr;
    std::array<QPixmap, 2> ilLED; // 0 green lamp, 1 red lamp

    // Running data (Tool page).
    QLabel *lbl3 = nullptr, *lbl4 = nullptr, *lbl5 = nullptr, *lbl6 = nullptr, *lbl7 = nullptr;
    QLabel *lbl8 = nullptr, *lbl9 = nullptr;
    QLineEdit *edtVolt = nullptr, *edtCurr = nullptr, *edtChannel = nullptr, *edtState = nullptr;
    QLineEdit *edtCyc1 = nullptr, *edtCyc2 = nullptr, *edtCyc3 = nullptr;
    TShape *shp0 = nullptr, *shp1 = nullptr, *shp2 = nullptr, *shp3 = nullptr, *shp4 = nullptr,
           *shp5 = nullptr;
    QLabel *lbl12 = nullptr, *lbl13 = nullptr, *lbl14 = nullptr, *lbl15 = nullptr;
    QPushButton* btnRead = nullptr;
    QCheckBox* chkRefresh = nullptr;

    // LED calibration (Tool page).
    std::array<TRzTrackBar*, 8> rztrckbr{}; // rztrckbr1 .. rztrckbr8
    std::array<QLabel*, 8> lblLed{};        // lbl11, lbl16 .. lbl22
    QPushButton* btnStartAdj = nullptr;
    QPushButton* btnEndAdj = nullptr;

    // State of the hub link, held by FSession under the window's names.
    hublink::THidController*& FHidCtl = FSession.FHidCtl;
    hublink::THidDevicePtr& FHub = FSession.FHub;
    std::vector<hublink::THidDevicePtr>& FHubList = FSession.FHubList; // cbbPort's entries
    std::array<std::uint8_t, 64>& FReply = FSession.FReply;
    // The LED calibration an update read and has not stored back on its hub yet.
    hidiap::LedCarry FLedCarry;

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void BuildForm();
    void BuildHomePage();
    void BuildUpdatePage();
    void BuildToolPage();  // service/ToolPage.cpp
    void SetupModuleBar(); // app/ModuleNav.cpp
    void NameControls();   // app/AccessibleNames.cpp
    void OnPageChanged(int index);

    hublink::HidBackend& FBackend;
    std::unique_ptr<TWindowLink> FLink;
    int FCurrentPage = 0;
    QString FHubNotice; // what ShowHubNotice shows now
    bool FDestroyed = false;
    int FCloseHolds = 0;
    bool FClosePending = false;
};

// Holds a close of the window for its lifetime (HoldClose / ReleaseClose).
class TCloseHold {
public:
    explicit TCloseHold(TfrmMain& w) : W(w) { W.HoldClose(); }
    ~TCloseHold() { W.ReleaseClose(); }
    TCloseHold(const TCloseHold&) = delete;
    TCloseHold& operator=(const TCloseHold&) = delete;

private:
    TfrmMain& W;
};

extern TfrmMain* frmMain;

// Fonts standing in for the form's faces on this platform.
QString SongFontFamily();  // "宋体"
QString ArialFontFamily(); // Arial

/*
 * Builds the main window in code and runs its life cycle. The constructor clears the update flags,
 * then BuildForm lays out the bottom strip, the three pages, both timers and the lamp images, and
 * FormCreate sets fonts and texts, starts the hub session and loads the firmware lines.
 * OnPageChanged shows or hides the status strip only when the Tool page is entered or left.
 * FormDestroy does its work once, stopping timers, freeing the firmware lines and stopping the
 * session. HoldClose and ReleaseClose count holds that keep a close waiting until the count is
 * back at zero.
 */
#include "HidIap.h"

#include "FirmwareImage.h"
#include "ResourceLookup.h"
#include "Texts.h"
#include "VersionText.h"
#include "WindowLink.h"

using namespace hidiap;

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

// Null until FormCreate allocates it and again after FormDestroy deletes it.
QStringList* FirmwareLines = nullptr;
// Set by the constructor; the destructor clears it only while it still names that window.
TfrmMain* frmMain = nullptr;

QString SongFontFamily() {
    return QStringLiteral("AR PL SungtiL GB");
}
QString ArialFontFamily() {
    return QStringLiteral("Liberation Sans");
}

namespace {

// Sizes are in pixels, to match the form's fixed pixel geometry.
QFont PixelFont(const QString& family, int pixels, bool bold = false) {
    QFont f(family);
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

// adjustSize fits the label to its first text only; labels filled later call adjustSize again, as
// LocalizeCaptions and ShowStatus do.
QLabel* MakeLabel(QWidget* parent, int x, int y, const QString& text = QString()) {
    auto* l = new QLabel(text, parent);
    l->move(x, y);
    l->adjustSize();
    return l;
}

// The rounded style uses the object-name selector QFrame#name, so its border and radius apply to
// this panel alone and not to frames inside it.
QFrame* MakePanel(QWidget* parent, const QString& name, int x, int y, int w, int h, bool rounded) {
    auto* p = new QFrame(parent);
    p->setObjectName(name);
    p->setGeometry(x, y, w, h);
    p->setAutoFillBackground(true);
    QPalette pal = p->palette();
    pal.setColor(QPalette::Window, Qt::white);
    p->setPalette(pal);
    if (rounded)
        p->setStyleSheet(
            QStringLiteral(
                "QFrame#%1 { background: white; border: 1px solid #c8c8c8; border-radius: 4px; }")
                .arg(name));
    return p;
}

// The page is made without a parent; addTab reparents it, and the tab widget owns it from then on.
QWidget* MakePage(QTabWidget* owner, const QString& title) {
    auto* page = new QWidget;
    page->setAutoFillBackground(true);
    QPalette pal = page->palette();
    pal.setColor(QPalette::Window, Qt::white);
    page->setPalette(pal);
    owner->addTab(page, title);
    return page;
}

} // namespace

TfrmMain::TfrmMain(hublink::HidBackend& backend, QWidget* parent)
    : TSkinForm(parent), FSession(backend), FBackend(backend),
      FLink(std::make_unique<TWindowLink>(*this)) {
    frmMain = this;
    // The flags belong to the process's one main window and start clear with it.
    UpdateInProgress = false;
    AutoUpdatePending = false;
    AutoTickCount = 0;
    LedCalibrationRead = false;
    // FormCreate sets fonts and texts on widgets that BuildForm creates, so it must come second.
    BuildForm();
    FormCreate();
}

hidiap::UpdateLink& TfrmMain::Link() {
    return *FLink;
}

TfrmMain::~TfrmMain() {
    // Runs while FSession and FLink still exist; members are destroyed only after the destructor
    // body.
    FormDestroy();
    if (frmMain == this)
        frmMain = nullptr;
}

void TfrmMain::BuildForm() {
    setObjectName(QStringLiteral("frmMain"));
    setFont(PixelFont(ArialFontFamily(), 12));
    // With the fixed height of 587, the bottom strip below lands at y = 587 - 33 = 554.
    setFixedSize(859, 587);
    // Aligns the window's centre with the screen's: for an available area centred at (960, 520),
    // rect().center() is (429, 293), so the window moves to (531, 227).
    if (QScreen* s = screen())
        move(s->availableGeometry().center() - rect().center());

    // Bottom strip with the lamp, the status strip and the built-in version.
    pnl1 = new QWidget(this);
    pnl1->setObjectName(QStringLiteral("pnl1"));
    pnl1->setGeometry(0, height() - 33, width(), 33);
    imgIndicator = new QLabel(pnl1);
    imgIndicator->setGeometry(24, 4, 24, 24);
    pnl2 = new QFrame(pnl1);
    pnl2->setGeometry(88, 6, 609, 25);
    pnl2->hide();
    lbl23 = MakeLabel(pnl2, 15, 5, QString::fromUtf8(texts::AUTO_STRIP));
    pbMsg = new QProgressBar(pnl2);
    pbMsg->setGeometry(75, 3, 217, 14);
    pbMsg->setTextVisible(false);
    lblMsg = MakeLabel(pnl2, 295, 3);
    lbl10 = MakeLabel(pnl1, 723, 7);
    lbl10->setFont(PixelFont(ArialFontFamily(), 12));
    // Where the status strip's text line would stand: it stays hidden while the strip is.
    lblHubNotice = MakeLabel(pnl1, 88 + 15, 6 + 3);
    lblHubNotice->setObjectName(QStringLiteral("lblHubNotice"));
    lblHubNotice->hide();
    // White text for the dark bottom strip.
    for (QLabel* white : {lbl23, lblMsg, lbl10, lblHubNotice}) {
        QPalette pal = white->palette();
        pal.setColor(QPalette::WindowText, Qt::white);
        white->setPalette(pal);
    }

    RzPanel3 = MakePanel(this, QStringLiteral("RzPanel3"), 27, 152, 786, 359, false);
    pgcMain = new QTabWidget(RzPanel3);
    pgcMain->setTabPosition(QTabWidget::South);
    // At (-3, -2) and 791×364 the tab widget is larger than the 786×359 panel, so its edges lie
    // outside and the panel clips them.
    pgcMain->setGeometry(-3, -2, 791, 364);
    pgcMain->setDocumentMode(true);

    rztbshtHome = MakePage(pgcMain, QStringLiteral("Home"));
    rztbshtUpdate = MakePage(pgcMain, QStringLiteral("Update"));
    rztbshtTool = MakePage(pgcMain, QStringLiteral("Tool"));
    BuildHomePage();
    BuildUpdatePage();
    BuildToolPage();
    // Connected only after the three pages exist, so the currentChanged sent when the first tab is
    // added never reaches OnPageChanged; FCurrentPage's start value 0 matches Home at index 0.
    connect(pgcMain, &QTabWidget::currentChanged, this, [this](int i) { OnPageChanged(i); });

    // tmrAuto ticks every 500 ms from now on; tmrRefresh at 1000 ms waits for chkRefreshClick to
    // start it.
    tmrAuto = new QTimer(this);
    tmrAuto->setInterval(500);
    connect(tmrAuto, &QTimer::timeout, this, [this] { tmrAutoTimer(); });
    tmrAuto->start();
    tmrRefresh = new QTimer(this);
    tmrRefresh->setInterval(1000);
    connect(tmrRefresh, &QTimer::timeout, this, [this] { tmrRefreshTimer(); });

    // Index 0 loads the green image and index 1 the red. A missing resource leaves that pixmap
    // null, and then the accessible lamp never reads as connected.
    for (int i = 0; i < 2; ++i) {
        const auto bytes =
            hidiap::FindResource(QStringLiteral("FORM"), i == 0 ? QStringLiteral("LED_GREEN_PNG")
                                                                : QStringLiteral("LED_RED_PNG"));
        if (bytes)
            ilLED[static_cast<std::size_t>(i)].loadFromData(*bytes);
    }
    // Must come last: it names widgets and copies label texts from all three pages, including
    // those BuildToolPage made.
    NameControls();
}

void TfrmMain::BuildHomePage() {
    lblHead = MakeLabel(rztbshtHome, 40, 33);
    lblHead->setFont(PixelFont(ArialFontFamily(), 13));
    RzPanel1 = MakePanel(rztbshtHome, QStringLiteral("RzPanel1"), 33, 56, 379, 277, true);
    lblHelp = new QLabel(RzPanel1);
    lblHelp->setGeometry(8, 14, 361, 210);
    lblHelp->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblHelp->setFont(PixelFont(ArialFontFamily(), 12));
    RzPanel2 = MakePanel(rztbshtHome, QStringLiteral("RzPanel2"), 426, 55, 341, 279, true);
    mmoReleaseNotes = new QPlainTextEdit(RzPanel2);
    mmoReleaseNotes->setGeometry(16, 18, 305, 231);
    mmoReleaseNotes->setReadOnly(true);
    mmoReleaseNotes->setFrameShape(QFrame::NoFrame);
    mmoReleaseNotes->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmoReleaseNotes->setFont(PixelFont(ArialFontFamily(), 12));
}

void TfrmMain::BuildUpdatePage() {
    cbbPort = new QComboBox(rztbshtUpdate);
    cbbPort->setGeometry(-1, -3, 34, 24);
    cbbPort->hide();
    pnlUpdate = new QWidget(rztbshtUpdate);
    pnlUpdate->setGeometry(40, 24, 273, 33);
    btnConnect = new QPushButton(pnlUpdate);
    btnConnect->setGeometry(2, 6, 110, 25);
    btnUpdate = new QPushButton(pnlUpdate);
    btnUpdate->setGeometry(163, 6, 110, 25);
    connect(btnConnect, &QPushButton::clicked, this, [this] { btnConnectClick(); });
    connect(btnUpdate, &QPushButton::clicked, this, [this] { btnUpdateClick(); });

    grpFirmware = new QGroupBox(rztbshtUpdate);
    grpFirmware->setGeometry(40, 64, 289, 185);
    lblDeviceVersion = MakeLabel(grpFirmware, 16, 28, QString(17, QLatin1Char(' ')));
    lblUpdateAvail = MakeLabel(grpFirmware, 16, 48);
    lblThisVersion = MakeLabel(grpFirmware, 16, 68);
    lblThisVersion->setFont(PixelFont(ArialFontFamily(), 12, true));
    // A fixed 260×16 after MakeLabel's adjustSize, so texts set later are not cut to the width of
    // the first text (17 spaces, or none).
    for (QLabel* l : {lblDeviceVersion, lblUpdateAvail, lblThisVersion})
        l->resize(260, 16);

    chkAutoPRG = new QCheckBox(rztbshtUpdate);
    chkAutoPRG->setGeometry(43, 258, 294, 17);
    // A change from code runs the handler too, as a click would.
    connect(chkAutoPRG, &QCheckBox::toggled, this, [this] { chkAutoPRGClick(); });
    pbProgram = new QProgressBar(rztbshtUpdate);
    pbProgram->setGeometry(40, 297, 745, 17);
    pbProgram->setTextVisible(false);
    lblLog = MakeLabel(rztbshtUpdate, 344, 32);
    mmoUplog = new QPlainTextEdit(rztbshtUpdate);
    mmoUplog->setGeometry(344, 48, 441, 233);
    mmoUplog->setReadOnly(true);
    mmoUplog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

void TfrmMain::FormCreate() {
    // 1. The form's face, and with it every control that uses the form's font.
    QFont f = font();
    f.setFamily(SongFontFamily());
    setFont(f);
    QFont head = lblHead->font();
    head.setFamily(SongFontFamily());
    lblHead->setFont(head);
    for (QLabel* l : {lbl23, lblMsg, lblHubNotice}) // "宋体" 12 px bold
        l->setFont(PixelFont(SongFontFamily(), 12, true));

    LocalizeCaptions();

    FirmwareLines = new QStringList;

    // Every selection, also those the layer's scans make, ends in ShowHubSelection. Starting
    // the session scans at once, so DevicesChanged may run here already.
    FSession.OnDevicesChanged = [this] { ShowHubSelection(); };
    FSession.Start();

    *FirmwareLines = LoadFirmwareLines();

    SetupModuleBar();

    // lbl10 was created empty, so it is resized once the version text is in.
    lbl10->setText(QString::fromUtf8(texts::VERSION_PREFIX) +
                   FormatVersion(VersionHex(FIRMWARE_VERSION)));
    lbl10->adjustSize();
    lblUpdateAvail->clear();
    lblThisVersion->clear();
}

void TfrmMain::FormDestroy() {
    // A second call does nothing, so FirmwareLines is never deleted twice and the session is
    // stopped once.
    if (FDestroyed)
        return;
    FDestroyed = true;
    tmrAuto->stop();
    tmrRefresh->stop();
    delete FirmwareLines;
    FirmwareLines = nullptr;
    // Releases every hub and the HID layer without processing events.
    FSession.Stop();
}

void TfrmMain::LocalizeCaptions() {
    lblHead->setText(QString::fromUtf8(texts::HEAD));
    lblHead->adjustSize();
    lblHelp->setText(texts::ToWidgetText(texts::HelpText()));
    mmoReleaseNotes->setPlainText(texts::ToWidgetText(texts::ReleaseNotesText()));
    btnConnect->setText(QString::fromUtf8(texts::CONNECT));
    btnUpdate->setText(QString::fromUtf8(texts::UPDATE));
    grpFirmware->setTitle(QString::fromUtf8(texts::FIRMWARE_GROUP));
    chkAutoPRG->setText(QString::fromUtf8(texts::AUTO_PRG));
    lblLog->setText(QString::fromUtf8(texts::LOG));
    lblLog->adjustSize();
}

void TfrmMain::ShowStatus(const QString& text) {
    // Shown only while the strip is visible; the text is not kept for later.
    if (pnl2->isHidden())
        return;
    lblMsg->setText(text);
    lblMsg->adjustSize();
}

void TfrmMain::rztbshtToolShow() {
    // The strip must be visible before ShowStatus, which drops text while it is hidden;
    // ShowHubNotice then hides lblHubNotice behind the shown strip.
    pnl2->setVisible(chkAutoPRG->isChecked());
    // A standing hub notice moves into the strip's text line.
    if (!FHubNotice.isEmpty())
        ShowStatus(FHubNotice);
    ShowHubNotice();
}

void TfrmMain::rztbshtToolHide() {
    // With the strip hidden, ShowHubNotice shows lblHubNotice again if a notice stands.
    pnl2->hide();
    ShowHubNotice();
}

// Acts only on crossing the Tool page's edge: going from Tool (2) to Home (0) gives previous ==
// tool and index != tool, so only the hide runs; Home to Update runs neither.
void TfrmMain::OnPageChanged(int index) {
    const int previous = FCurrentPage;
    FCurrentPage = index;
    const int tool = pgcMain->indexOf(rztbshtTool);
    if (previous == tool && index != tool)
        rztbshtToolHide();
    if (index == tool && previous != tool)
        rztbshtToolShow();
}

void TfrmMain::HoldClose() {
    ++FCloseHolds;
}

void TfrmMain::ReleaseClose() {
    // Clamped at zero, so an unmatched release cannot drive the count negative.
    if (FCloseHolds > 0)
        --FCloseHolds;
    if (FCloseHolds == 0 && FClosePending) {
        FClosePending = false;
        // close() runs closeEvent again, and with no hold left the close goes through.
        close();
    }
}

// Closing hides the window and ends the program once control is back in the main loop, while a
// run inside a wait would go on unseen: its outcome would never be shown.
void TfrmMain::closeEvent(QCloseEvent* e) {
    if (FCloseHolds > 0) {
        // The ignored event keeps the window open; the pending flag lets the last ReleaseClose
        // close it.
        FClosePending = true;
        e->ignore();
        return;
    }
    // A click kept for after a running exchange would start its run behind the closed window.
    FSession.DropDeferredActions();
    TSkinForm::closeEvent(e);
}

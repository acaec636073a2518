/*
 * Builds the control window for an emulated bus, with groups for the devices, the hub's firmware
 * version, its running data, a fault armed for the next update and a frame trace, all inside one
 * vertical scroll area. Widgets push into the hub at once through their signal handlers: plugging
 * and unplugging, setVersion, setRunData, and armFault for the fault group and the access box. A
 * 100 ms timer runs poll, which reads back: it follows plug states without re-emitting toggles,
 * shows the reported version and the number of updates applied, and appends new bus trace entries.
 * The trace position (lastTime_, seenAtLastTime_) and followTrace_ are shared between poll, the
 * Clear button and the scroll bar handlers.
 */
#include "ControlWindow.h"

#include "HubImage.h"

#include "FirmwareImage.h"
#include "Frame.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

namespace demo {

using namespace emuhub;

namespace {

// framesShown_ goes on counting lines after this limit drops old ones, so the entry count can
// exceed the lines the view holds.
constexpr int TRACE_LINES = 4000; // lines kept in the view; older ones scroll away
// Plug states, the version box and the trace are refreshed at this interval, so they lag the bus
// by up to this long.
constexpr int POLL_MS = 100;
constexpr int MIN_TRACE_LINES = 8;        // below this the whole window scrolls instead
constexpr int PREFERRED_TRACE_LINES = 25; // the trace's height when the screen has room
constexpr int SLOW_ABSENT_MS = 2000;      // "slow re-enumeration": off the bus this long
// Each armFault restores these delays, so only the slow re-enumeration fault changes the time
// spent off the bus.
const Ms DEFAULT_LEAVE{300};
const Ms DEFAULT_ABSENT{300};

// Formats the four bytes as two-digit uppercase hex separated by spaces, e.g. {0x11, 0x15, 0x09,
// 0x06} gives "11 15 09 06", a form ParseVersion reads back.
QString hexVersion(const Version& v) {
    return QString::asprintf("%02X %02X %02X %02X", v[0], v[1], v[2], v[3]);
}

// Shows the device's path, and for a hub also its mode after a middle dot; for a decoy the
// dynamic_cast gives null and only the path is shown.
QString deviceState(const EmulatedDevice& device) {
    if (!device.isPlugged())
        return QStringLiteral("off the bus");
    QString s = QString::fromStdString(device.path());
    if (auto* hub = dynamic_cast<const EmulatedHub*>(&device))
        s += QStringLiteral(" · ") + QString::fromLatin1(HubModeName(hub->mode()));
    return s;
}

// The access check box's own events (a refused open, the change event) are no fault of the
// next update's.
bool ArmedFaultFired(const TraceEntry& e) {
    // rfind at position 0 tests for a prefix: entries beginning with "open denied", and the change
    // event itself, do not count as the armed fault firing.
    return e.text.rfind("open denied", 0) != 0 && e.text != "change event";
}

// The range is set before the value because a new QSpinBox allows only 0..99, and a value such as
// 5120 set first would be clamped.
QSpinBox* spin(int min, int max, int value, int base = 10) {
    auto* s = new QSpinBox;
    s->setRange(min, max);
    s->setDisplayIntegerBase(base);
    if (base == 16)
        s->setPrefix(QStringLiteral("0x"));
    s->setValue(value);
    return s;
}

} // namespace

// Turns the firmware lines the updater loads into the records the emulated hub keeps.
std::vector<ImageRecord> BuiltInImage() {
    return emuhub::RecordsOf(hidiap::LoadFirmwareLines());
}

// Accepts an optional 0x prefix and spaces anywhere, then requires exactly 8 hex digits. For
// example, "0x11 15 09 06" becomes "11150906" and then the bytes 11, 15, 09, 06. out is written
// only when the text matches.
bool ParseVersion(const QString& text, Version& out) {
    QString t = text.trimmed();
    if (t.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive))
        t = t.mid(2);
    t.remove(QLatin1Char(' '));
    static const QRegularExpression hex8(QStringLiteral("^[0-9A-Fa-f]{8}$"));
    if (!hex8.match(t).hasMatch())
        return false;
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(t.mid(i * 2, 2).toUInt(nullptr, 16));
    return true;
}

// Puts seconds since origin with millisecond precision first and the device name padded to six
// characters second, then strips the CMD_ prefix from the command name.
QString FormatTraceEntry(const TraceEntry& e, Clock::time_point origin) {
    const double t = std::chrono::duration<double>(e.time - origin).count();
    QString line = QString::asprintf("%8.3f %-6s ", t, e.device.c_str());
    QString name = QString::fromLatin1(e.commandName());
    if (name.startsWith(QStringLiteral("CMD_")))
        name = name.mid(4);
    if (e.kind == TraceKind::Received || e.kind == TraceKind::Sent) {
        // Received is a frame the hub took in and so is drawn as "→ to the hub", matching the
        // group's title.
        line += e.kind == TraceKind::Received ? QStringLiteral("→ ") : QStringLiteral("← ");
        line += name.leftJustified(12);
        // The five spaces are as wide as " [XX]", so payloads line up whether or not an entry has
        // a status.
        line += e.status ? QString::asprintf(" [%02X]", *e.status) : QStringLiteral("     ");
        // Trailing zeros are padding: show them as a count so the payload stays readable.
        std::size_t end = e.bytes.size();
        // end stops at 1, so at least one byte is printed. For example, a 64-byte all-zero payload
        // shows " 00 +63×00".
        while (end > 1 && e.bytes[end - 1] == 0)
            --end;
        for (std::size_t i = 0; i < end; ++i)
            line += QString::asprintf(" %02X", e.bytes[i]);
        if (end < e.bytes.size())
            line += QStringLiteral(" +%1×00").arg(e.bytes.size() - end);
        // Only frames sent to the hub carry a report check; a failed check is flagged after the
        // payload.
        if (e.kind == TraceKind::Received && e.check != ReportCheck::Ok)
            line += QStringLiteral("  !! %1").arg(QString::fromLatin1(ReportCheckName(e.check)));
        return line;
    }
    // Entries other than frames show their kind name, then the command, text, path and mode where
    // present.
    line += QStringLiteral("── ") + QString::fromLatin1(TraceKindName(e.kind));
    if (!name.isEmpty())
        line += QLatin1Char(' ') + name;
    if (!e.text.empty())
        line += QStringLiteral(": ") + QString::fromStdString(e.text);
    if (!e.path.empty())
        line += QStringLiteral("  [%1, %2]")
                    .arg(QString::fromStdString(e.path), QString::fromLatin1(HubModeName(e.mode)));
    return line;
}

// Widgets are built first, then the timer. applyVersion and applyRunData then push the widgets'
// starting values into the hub. preferredSize runs last because it needs scroll_ and trace_.
ControlWindow::ControlWindow(EmulatedBus& bus, EmulatedHub& hub, EmulatedHub& hub2,
                             EmulatedDecoy& decoy, std::size_t imageRecords,
                             const Version& newVersion, QWidget* parent)
    : QWidget(parent, Qt::Window), bus_(bus), hub_(hub), hub2_(hub2), decoy_(decoy),
      imageRecords_(imageRecords), newVersion_(newVersion), origin_(Clock::now()) {
    setWindowTitle(QStringLiteral("hidiap-demo: emulated hub"));

    auto* grid = new QGridLayout;
    grid->addWidget(buildDevices(), 0, 0);
    grid->addWidget(buildFirmware(), 1, 0);
    grid->addWidget(buildRunData(), 0, 1, 2, 1);
    // buildFaults ends by calling armFault, which reads openDenied_; buildDevices, called above,
    // must have created that box first.
    grid->addWidget(buildFaults(), 2, 0, 1, 2);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);

    // Everything scrolls as one, so a screen lower than the window's natural height still
    // reaches every control, the trace's Pause and Clear included.
    auto* content = new QWidget;
    auto* top = new QVBoxLayout(content);
    top->setContentsMargins(8, 8, 8, 8);
    top->addLayout(grid);
    top->addWidget(buildTrace(), 1);
    scroll_ = new QScrollArea;
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    // Sideways scrolling is turned off; preferredSize makes the window wide enough instead.
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidget(content);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll_);

    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, [this] { poll(); });
    timer_->start(POLL_MS);

    applyVersion();
    applyRunData();
    resize(preferredSize());
}

QSize ControlWindow::preferredSize() const {
    // As wide as the controls need with room for the vertical scroll bar, so a lower window
    // never scrolls sideways; as high as shows the controls and a trace of some 25 lines.
    const QWidget* content = scroll_->widget();
    // The width is the content's minimum width plus the vertical bar's width, so the bar never
    // covers controls.
    const int w =
        content->minimumSizeHint().width() + scroll_->verticalScrollBar()->sizeHint().width();
    // Replaces the trace's minimum height (MIN_TRACE_LINES lines) with PREFERRED_TRACE_LINES
    // lines. For example, with 15 px line spacing the trace's 120 px becomes 375 px.
    const int h = content->minimumSizeHint().height() - trace_->minimumHeight() +
                  trace_->fontMetrics().lineSpacing() * PREFERRED_TRACE_LINES;
    return QSize(w, h);
}

QWidget* ControlWindow::buildDevices() {
    auto* box = new QGroupBox(QStringLiteral("Devices"));
    auto* form = new QGridLayout(box);
    // Each device takes rows 2r and 2r+1, its check box above its state label, so the three
    // devices fill rows 0..5 and the access box goes in row 6.
    auto row = [&](int r, const QString& text, QCheckBox*& check, QLabel*& state,
                   EmulatedDevice& device) {
        check = new QCheckBox(text);
        state = new QLabel;
        state->setStyleSheet(QStringLiteral("color: palette(mid);"));
        form->addWidget(check, r * 2, 0);
        form->addWidget(state, r * 2 + 1, 0);
        // Reached only by the user's own toggles: syncDevice blocks this box's signals when it
        // follows the device.
        connect(check, &QCheckBox::toggled, this, [&device](bool on) {
            if (on)
                device.plug();
            else
                device.unplug();
        });
    };
    row(0, QStringLiteral("Hub plugged in"), hubPlugged_, hubState_, hub_);
    row(1, QStringLiteral("Second hub plugged in"), hub2Plugged_, hub2State_, hub2_);
    // QString::arg with base 16 writes lowercase digits padded to four, e.g. vendor 0xFFF0 and
    // product 0x0019 give "fff0:0019".
    row(2,
        QStringLiteral("Decoy %1:%2 plugged in")
            .arg(decoy_.vendorId(), 4, 16, QLatin1Char('0'))
            .arg(decoy_.productId(), 4, 16, QLatin1Char('0')),
        decoyPlugged_, decoyState_, decoy_);
    // The kernel checks access when a node is opened, so the handles the updater holds stay
    // good: taking access away plugs the hub in anew, as on a system without the rule. Giving it
    // back is what installing the rule and `udevadm trigger` do: new access, then a "change"
    // event for the node, no replug.
    openDenied_ = new QCheckBox(QStringLiteral("Hub without access (no udev rule)"));
    openDenied_->setAccessibleName(QStringLiteral("Hub without access"));
    openDenied_->setAccessibleDescription(
        QStringLiteral("Checked: the hub is plugged in again and its node refuses the user. "
                       "Unchecked: access is given and a change event sent, as udevadm trigger "
                       "does."));
    openDenied_->setToolTip(openDenied_->accessibleDescription());
    form->addWidget(openDenied_, 6, 0);
    // Checking it denies opens and replugs a plugged hub; an unplugged hub is only marked, so the
    // denial meets its next plug. Unchecking restores access and sends a change event without a
    // replug.
    connect(openDenied_, &QCheckBox::toggled, this, [this](bool on) {
        hub_.setOpenDenied(on);
        if (on && hub_.isPlugged())
            hub_.replug();
        else if (!on)
            hub_.sendChange();
    });
    return box;
}

QWidget* ControlWindow::buildFirmware() {
    auto* box = new QGroupBox(QStringLiteral("Hub firmware"));
    auto* form = new QFormLayout(box);
    version_ = new QComboBox;
    version_->setEditable(true);
    version_->addItems({QStringLiteral("11 14 12 25"), QStringLiteral("11 15 09 06"),
                        QStringLiteral("0A 0B 0C 0D"), QStringLiteral("FF 00 00 00")});
    // The validator lets through 0 to 8 hex digits with spaces, so half-typed text stays editable;
    // ParseVersion decides whether the text is complete.
    version_->lineEdit()->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("^ *([0-9A-Fa-f] *){0,8}$")), version_));
    version_->setCurrentText(hexVersion(hub_.version()));
    version_->setToolTip(QStringLiteral("What the application reports; 8 hex digits"));
    // Each edit that reaches 8 digits sets the hub's version at once.
    connect(version_, &QComboBox::currentTextChanged, this, [this] { applyVersion(); });
    form->addRow(QStringLiteral("Version"), version_);
    versionNote_ = new QLabel;
    versionNote_->setWordWrap(true);
    form->addRow(versionNote_);
    images_ = new QLabel;
    form->addRow(QStringLiteral("Updates applied"), images_);
    return box;
}

QWidget* ControlWindow::buildRunData() {
    auto* box = new QGroupBox(QStringLiteral("Running data"));
    auto* form = new QFormLayout(box);
    // The ranges match the uint16 and uint8 casts in applyRunData, so no value is truncated.
    voltage_ = spin(0, 65535, 5120);
    voltage_->setSuffix(QStringLiteral(" mV"));
    current_ = spin(0, 65535, 1850);
    current_->setSuffix(QStringLiteral(" mA"));
    state_ = spin(0, 255, 2);
    channel_ = spin(0, 255, 1);
    form->addRow(QStringLiteral("Voltage"), voltage_);
    form->addRow(QStringLiteral("Current"), current_);
    form->addRow(QStringLiteral("State"), state_);
    form->addRow(QStringLiteral("Channel"), channel_);
    auto* slotRow = new QHBoxLayout;
    for (int i = 0; i < 4; ++i) {
        auto* c = new QCheckBox(QString::number(i + 1));
        // Batteries 1 to 3 start checked.
        c->setChecked(i < 3);
        slots_.push_back(c);
        slotRow->addWidget(c);
        connect(c, &QCheckBox::toggled, this, [this] { applyRunData(); });
    }
    form->addRow(QStringLiteral("Batteries"), slotRow);
    auto* extraRow = new QHBoxLayout;
    for (int i = 0; i < 3; ++i) {
        auto* s = spin(0, 255, 0, 16);
        extra_.push_back(s);
        extraRow->addWidget(s);
        connect(s, &QSpinBox::valueChanged, this, [this] { applyRunData(); });
    }
    form->addRow(QStringLiteral("Extra"), extraRow);
    for (QSpinBox* s : {voltage_, current_, state_, channel_})
        s->setMaximumWidth(110);
    for (QSpinBox* s : {voltage_, current_, state_, channel_})
        connect(s, &QSpinBox::valueChanged, this, [this] { applyRunData(); });
    return box;
}

QWidget* ControlWindow::buildFaults() {
    auto* box = new QGroupBox(QStringLiteral("Next update"));
    auto* grid = new QGridLayout(box);
    fault_ = new QComboBox;
    fault_->addItem(QStringLiteral("No fault"), FaultNone);
    fault_->addItem(QStringLiteral("Silent hub (answers nothing)"), FaultSilent);
    fault_->addItem(QStringLiteral("Unplugged in the middle of the image"), FaultUnplugMidImage);
    fault_->addItem(QStringLiteral("Error status on record…"), FaultRecordStatus);
    fault_->addItem(QStringLiteral("Never enters the boot loader"), FaultNeverEnterBootLoader);
    fault_->addItem(QStringLiteral("Never comes back after the restart"), FaultNeverComeBack);
    fault_->addItem(QStringLiteral("Slow re-enumeration (%1 s)").arg(SLOW_ABSENT_MS / 1000.0),
                    FaultSlowReenumeration);
    fault_->addItem(QStringLiteral("Powers up in the boot loader (next plug)"),
                    FaultStartInBootLoader);
    // The range is 1..imageRecords_ (at least 1) and the default is a third of the records (at
    // least 1). For example, 3 records give 1..3 with 1 chosen, and 0 records give 1..1.
    faultRecord_ = spin(1, static_cast<int>(std::max<std::size_t>(imageRecords_, 1)),
                        static_cast<int>(std::max<std::size_t>(imageRecords_ / 3, 1)));
    faultRecord_->setPrefix(QStringLiteral("record "));
    // Enabled only while the record-status fault is chosen; see the currentIndexChanged handler.
    faultRecord_->setEnabled(false);
    auto* rearm = new QPushButton(QStringLiteral("Arm again"));
    rearm->setToolTip(QStringLiteral("A fault fires once; this sets it up for another update"));
    faultState_ = new QLabel;
    faultState_->setWordWrap(true);
    latency_ = spin(0, 2000, 0);
    latency_->setSuffix(QStringLiteral(" ms"));
    latency_->setSingleStep(10);

    grid->addWidget(fault_, 0, 0);
    grid->addWidget(faultRecord_, 0, 1);
    grid->addWidget(rearm, 0, 2);
    grid->addWidget(faultState_, 1, 0, 1, 3);
    auto* latencyRow = new QHBoxLayout;
    latencyRow->addWidget(new QLabel(QStringLiteral("Reply latency")));
    latencyRow->addWidget(latency_);
    latencyRow->addStretch(1);
    grid->addLayout(latencyRow, 2, 0, 1, 3);
    grid->setColumnStretch(0, 1);

    // Choosing a fault arms it at once. A fault fires once, so "Arm again" sets the same choice up
    // for another update.
    connect(fault_, &QComboBox::currentIndexChanged, this, [this] {
        faultRecord_->setEnabled(fault_->currentData().toInt() == FaultRecordStatus);
        armFault();
    });
    connect(faultRecord_, &QSpinBox::valueChanged, this, [this] { armFault(); });
    connect(rearm, &QPushButton::clicked, this, [this] { armFault(); });
    connect(latency_, &QSpinBox::valueChanged, this,
            [this](int ms) { hub_.setReplyLatency(Ms(ms)); });
    // Arms the default "No fault" so the hub starts in a known state; faultRecord_ must exist
    // before this call.
    armFault();
    return box;
}

QWidget* ControlWindow::buildTrace() {
    auto* box = new QGroupBox(QStringLiteral("Frames (→ to the hub, ← from the hub)"));
    auto* v = new QVBoxLayout(box);
    trace_ = new QPlainTextEdit;
    trace_->setReadOnly(true);
    trace_->setLineWrapMode(QPlainTextEdit::NoWrap);
    // QPlainTextEdit drops the oldest blocks beyond this count.
    trace_->setMaximumBlockCount(TRACE_LINES);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(mono.pointSizeF() * 0.9);
    trace_->setFont(mono);
    trace_->setMinimumHeight(trace_->fontMetrics().lineSpacing() * MIN_TRACE_LINES);
    v->addWidget(trace_, 1);
    auto* row = new QHBoxLayout;
    pause_ = new QCheckBox(QStringLiteral("Pause"));
    pause_->setToolTip(QStringLiteral("Frames go on being recorded and appear when resumed"));
    auto* clear = new QPushButton(QStringLiteral("Clear"));
    traceCount_ = new QLabel;
    row->addWidget(pause_);
    row->addWidget(clear);
    row->addStretch(1);
    row->addWidget(traceCount_);
    v->addLayout(row);
    // Clear resets the view and count but not lastTime_, so cleared entries are not taken again.
    connect(clear, &QPushButton::clicked, this, [this] {
        trace_->clear();
        framesShown_ = 0;
    });
    // The view follows the frames until the user scrolls away from the end, and again once
    // the user is back at it. Only the user's own scrolling decides: the view's layout moves
    // the bar itself, later than the lines are added (a long line brings a horizontal scroll
    // bar and with it a lower view, old lines are dropped at the top), and a bar that was at
    // its end then no longer is.
    QScrollBar* bar = trace_->verticalScrollBar();
    // actionTriggered comes only from the user working the bar, never from setValue, so this alone
    // decides whether the view follows.
    connect(bar, &QAbstractSlider::actionTriggered, this, [this, bar] {
        // The action is applied after this signal: look once it has been.
        QTimer::singleShot(0, this, [this, bar] { followTrace_ = bar->value() == bar->maximum(); });
    });
    // Each time the view's layout changes the range, the bar is moved back to its end if the view
    // is following.
    connect(bar, &QAbstractSlider::rangeChanged, this, [this, bar](int, int max) {
        if (followTrace_)
            bar->setValue(max);
    });
    return box;
}

void ControlWindow::applyVersion() {
    Version v{};
    // Text that does not parse leaves the hub's version as it was.
    if (!ParseVersion(version_->currentText(), v))
        return; // poll() says what is wrong
    hub_.setVersion(v);
}

void ControlWindow::applyRunData() {
    RunData d;
    d.voltage = static_cast<std::uint16_t>(voltage_->value());
    d.current = static_cast<std::uint16_t>(current_->value());
    d.state = static_cast<std::uint8_t>(state_->value());
    d.channel = static_cast<std::uint8_t>(channel_->value());
    d.slotFlags = 0;
    // For example, batteries 1 to 3 checked give 0x10 | 0x20 | 0x40 = 0x70.
    for (int i = 0; i < 4; ++i)
        if (slots_[i]->isChecked())
            d.slotFlags |= static_cast<std::uint8_t>(0x10 << i); // bits 4..7: batteries 1..4
    for (int i = 0; i < 3; ++i)
        d.extra[i] = static_cast<std::uint8_t>(extra_[i]->value());
    hub_.setRunData(d);
}

void ControlWindow::armFault() {
    // clearFaults also clears the permission fault, which has its own check box.
    hub_.clearFaults();
    hub_.setOpenDenied(openDenied_->isChecked());
    hub_.setReenumerationDelays(DEFAULT_LEAVE, DEFAULT_ABSENT);
    QString what;
    switch (fault_->currentData().toInt()) {
    case FaultNone:
        what = QStringLiteral("The update runs normally.");
        break;
    case FaultSilent:
        hub_.setSilent(true);
        what = QStringLiteral("The hub answers nothing from now on.");
        break;
    case FaultUnplugMidImage: {
        // Half the records, at least one: 3 records give k = 1, 7 records give k = 3.
        const int k = static_cast<int>(std::max<std::size_t>(imageRecords_ / 2, 1));
        hub_.unplugAfterRecords(k);
        what = QStringLiteral("Leaves the bus after record %1 of %2.").arg(k).arg(imageRecords_);
        break;
    }
    case FaultRecordStatus:
        // The fault is keyed on CMD_ADDR_DATA at the chosen record, and the status is shown as two
        // hex digits.
        hub_.addStatusFault(hublink::CMD_ADDR_DATA, faultRecord_->value(), EMU_STATUS_REFUSED);
        what = QStringLiteral("Record %1 is answered with status %2.")
                   .arg(faultRecord_->value())
                   .arg(EMU_STATUS_REFUSED, 2, 16, QLatin1Char('0'));
        break;
    case FaultNeverEnterBootLoader:
        hub_.setNeverEnterBootLoader(true);
        what = QStringLiteral("Acknowledges the switch but stays in the application.");
        break;
    case FaultNeverComeBack:
        hub_.setNeverComeBack(true);
        what = QStringLiteral("Leaves after the final restart and stays away.");
        break;
    case FaultSlowReenumeration:
        hub_.setReenumerationDelays(DEFAULT_LEAVE, Ms(SLOW_ABSENT_MS));
        what =
            QStringLiteral("Stays off the bus %1 ms at each re-enumeration.").arg(SLOW_ABSENT_MS);
        break;
    case FaultStartInBootLoader:
        hub_.setStartInBootLoader(true);
        what = QStringLiteral("Unplug and plug the hub: it comes up in its boot loader.");
        break;
    }
    faultState_->setText(QStringLiteral("Armed. ") + what);
}

// The QSignalBlocker stops the toggled handler, which would otherwise plug or unplug the device
// again.
void ControlWindow::syncDevice(QCheckBox* box, QLabel* state, EmulatedDevice& device) {
    // The hub leaves and returns by itself during an update; follow it without echoing.
    const bool plugged = device.isPlugged();
    if (box->isChecked() != plugged) {
        const QSignalBlocker block(box);
        box->setChecked(plugged);
    }
    state->setText(QStringLiteral("    ") + deviceState(device));
}

QString ControlWindow::traceText() const {
    return trace_->toPlainText();
}

QString ControlWindow::versionShown() const {
    return version_->currentText();
}

// Takes the line at the bottom-left pixel of the viewport; when the text ends above it, the
// nearest line is the last one, which also counts as showing the end.
bool ControlWindow::traceShowsItsEnd() const {
    // The line at the bottom of the view is the last one, or the last one ends above it.
    const QWidget* view = trace_->viewport();
    const QTextCursor bottom = trace_->cursorForPosition(QPoint(0, view->height() - 1));
    return bottom.blockNumber() == trace_->document()->blockCount() - 1;
}

// The device states, update count and version note refresh even while the trace is paused; only
// trace reading stops.
void ControlWindow::poll() {
    syncDevice(hubPlugged_, hubState_, hub_);
    syncDevice(hub2Plugged_, hub2State_, hub2_);
    syncDevice(decoyPlugged_, decoyState_, decoy_);
    images_->setText(QString::number(hub_.imagesApplied()));
    // The box shows the version the hub reports now: an update changes it, and the box must
    // not go on offering the old one. What the user is typing is left alone until done.
    Version typed{};
    const bool complete = ParseVersion(version_->currentText(), typed);
    // The box is rewritten only while its editor has no focus, and only when the text is
    // incomplete or differs from what the hub reports.
    if (!version_->lineEdit()->hasFocus() && (!complete || typed != hub_.version())) {
        const QSignalBlocker block(version_);
        version_->setCurrentText(hexVersion(hub_.version()));
    }
    versionNote_->setText(ParseVersion(version_->currentText(), typed)
                              ? QStringLiteral("Reports %1; a complete update brings %2.")
                                    .arg(hexVersion(hub_.version()), hexVersion(newVersion_))
                              : QStringLiteral("Type 8 hex digits."));
    // While paused nothing is taken, so the entries appear when resumed.
    if (pause_->isChecked())
        return;

    // The snapshot can repeat entries at lastTime_ already shown. sameTime counts entries at that
    // time in snapshot order, and seenAtLastTime_ records how many were shown. For example, two
    // shown at t and a snapshot with three at t: the first two are skipped, the third shown, and
    // seenAtLastTime_ becomes 3.
    const Trace snapshot = bus_.traceSince(lastTime_);
    const auto& entries = snapshot.entries();
    std::size_t sameTime = 0;
    QStringList lines;
    for (const TraceEntry& e : entries) {
        // Entries older than the last one shown are skipped.
        if (e.time < lastTime_)
            continue;
        if (e.time == lastTime_) {
            if (++sameTime <= seenAtLastTime_)
                continue;
            seenAtLastTime_ = sameTime;
        } else {
            lastTime_ = e.time;
            sameTime = seenAtLastTime_ = 1;
        }
        // Only a fault that was armed in this group updates the fault text; access-box events are
        // left out.
        if (e.kind == TraceKind::FaultFired && ArmedFaultFired(e))
            faultState_->setText(QStringLiteral("Fired: ") + QString::fromStdString(e.text) +
                                 QStringLiteral(". \"Arm again\" for another update."));
        lines << FormatTraceEntry(e, origin_);
    }
    if (!lines.isEmpty()) {
        for (const QString& l : lines)
            trace_->appendPlainText(l);
        framesShown_ += static_cast<std::size_t>(lines.size());
        // Scrolls at once as well; rangeChanged keeps the bar at the end once the layout settles
        // later.
        if (followTrace_)
            trace_->verticalScrollBar()->setValue(trace_->verticalScrollBar()->maximum());
    }
    // Counts the lines appended since the last Clear, including those dropped beyond TRACE_LINES.
    traceCount_->setText(QStringLiteral("%1 entries").arg(framesShown_));
}

} // namespace demo

/*
 * Formats everything the tool prints, in one of three modes. Json writes only event lines, Lines
 * writes one line per phase or result, and Live redraws a block holding one line per hub. Every
 * public write takes the mutex, so hub threads can report at the same time. Errors and warnings go
 * to standard error in every mode; in Live mode ToErr lifts the block off, prints the message and
 * draws the block again below it. EndLive draws the block a last time and forgets it, so a later
 * run starts a fresh block.
 */
#include "Output.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

namespace hidiapcli {

namespace {

QByteArray Encode(const QJsonValue& v) {
    // A value alone is no JSON document: wrap it in an array and take the brackets off.
    const QByteArray a = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    // Example: the string "a" encodes as ["a"], and dropping the first and last byte leaves "a"
    // with its quotes.
    return a.mid(1, a.size() - 2);
}

constexpr auto LIVE_REDRAW = std::chrono::milliseconds(100);
constexpr int BAR_WIDTH = 30;

// The words of the JSON events stay English for scripts; a person reads them in the language
// of the other messages.
const char* const RUN_WORDS[] = {
    QT_TRANSLATE_NOOP("hidiap-cli", "entering"),    QT_TRANSLATE_NOOP("hidiap-cli", "image"),
    QT_TRANSLATE_NOOP("hidiap-cli", "restarting"),  QT_TRANSLATE_NOOP("hidiap-cli", "calibration"),
    QT_TRANSLATE_NOOP("hidiap-cli", "done"),        QT_TRANSLATE_NOOP("hidiap-cli", "timeout"),
    QT_TRANSLATE_NOOP("hidiap-cli", "state-error"), QT_TRANSLATE_NOOP("hidiap-cli", "failed"),
    QT_TRANSLATE_NOOP("hidiap-cli", "image-error"),
};

// Only the listed run words are translated; any other text passes through unchanged.
QString Spoken(const QString& word) {
    for (const char* w : RUN_WORDS)
        if (word == QLatin1String(w))
            return QCoreApplication::translate("hidiap-cli", w);
    return word;
}

} // namespace

JsonEvent::JsonEvent(const char* name) {
    FFields.emplace_back(QStringLiteral("event"), QString::fromLatin1(name));
}

JsonEvent& JsonEvent::Hub(const HubName& hub) {
    Set("port", hub.port);
    Set("serial", TextOrNull(hub.serial));
    Set("node", hub.node);
    return *this;
}

JsonEvent& JsonEvent::Set(const char* key, const QJsonValue& value) {
    FFields.emplace_back(QString::fromLatin1(key), value);
    return *this;
}

// Fields keep the order they were set, a repeated key is written twice, and the closing newline
// makes each event one line.
QByteArray JsonEvent::Line() const {
    QByteArray line = "{";
    for (std::size_t i = 0; i < FFields.size(); ++i) {
        if (i)
            line += ',';
        line += Encode(FFields[i].first) + ':' + Encode(FFields[i].second);
    }
    return line + "}\n";
}

// Empty text becomes JSON null, so a missing serial or version reads as null rather than "".
QJsonValue TextOrNull(const QString& text) {
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

Output::Output(Writer out, Writer err, Mode mode)
    : FOut(std::move(out)), FErr(std::move(err)), FMode(mode) {}

void Output::Event(const JsonEvent& event) {
    if (FMode != Mode::Json)
        return;
    std::lock_guard<std::mutex> lock(FMutex);
    FOut(event.Line());
}

void Output::Text(const QString& line) {
    if (FMode == Mode::Json)
        return;
    std::lock_guard<std::mutex> lock(FMutex);
    FOut((line + QLatin1Char('\n')).toUtf8());
}

void Output::Error(const QString& message) {
    std::lock_guard<std::mutex> lock(FMutex);
    ToErr((QStringLiteral("hidiap-cli: ") + message + QLatin1Char('\n')).toUtf8());
}

void Output::Warning(const QString& message) {
    std::lock_guard<std::mutex> lock(FMutex);
    ToErr((QStringLiteral("hidiap-cli: ") +
           QCoreApplication::translate("hidiap-cli", "warning: %1").arg(message) +
           QLatin1Char('\n'))
              .toUtf8());
}

// A line written into the live block on the same terminal would shift it under the cursor
// moves that redraw it: the block is taken away, the line printed, the block drawn below it.
void Output::ToErr(const QByteArray& text) {
    // With nothing drawn there is no block to move, so the text goes straight out.
    if (FMode != Mode::Live || FDrawnLines == 0) {
        FErr(text);
        return;
    }
    // Moves up over the drawn lines to column 0 and erases to the end of the screen. FDrawnLines
    // is zeroed next, so the redraw does not move up a second time.
    FOut("\x1b[" + QByteArray::number(FDrawnLines) + "A\r\x1b[J");
    FErr(text);
    FDrawnLines = 0;
    DrawLive(true);
}

Output::LiveLine& Output::Line(const HubName& hub) {
    for (LiveLine& l : FLive)
        if (l.port == hub.port)
            return l;
    // A port seen for the first time is appended, so the lines keep the order in which hubs first
    // reported.
    FLive.push_back(LiveLine{hub.port, {}, 0, 0, {}});
    return FLive.back();
}

QString Output::LiveText(const LiveLine& l) const {
    QString text = l.port.leftJustified(8) + QLatin1Char(' ');
    // A result replaces the phase and the bar.
    if (!l.result.isEmpty())
        return text + l.result;
    text += l.phase.leftJustified(12);
    if (l.records > 0) {
        // Example: record 120 of 400 gives 120*30/400 = 9 '#' and 21 '.'. With records at 0 the
        // bar is left out, which also avoids dividing by zero.
        const int filled = l.record * BAR_WIDTH / l.records;
        text += QLatin1Char('[') + QString(filled, QLatin1Char('#')) +
                QString(BAR_WIDTH - filled, QLatin1Char('.')) + QLatin1Char(']') +
                QStringLiteral(" %1/%2").arg(l.record).arg(l.records);
    }
    return text;
}

// Redraws the block of live lines in place: up to its first line, then each line anew.
void Output::DrawLive(bool force) {
    const auto now = std::chrono::steady_clock::now();
    // Unforced redraws are limited to one per LIVE_REDRAW; forced ones are never held back.
    if (!force && now - FLastDraw < LIVE_REDRAW)
        return;
    FLastDraw = now;
    QByteArray text;
    if (FDrawnLines > 0)
        text += "\x1b[" + QByteArray::number(FDrawnLines) + 'A';
    for (const LiveLine& l : FLive)
        text += "\r\x1b[2K" + LiveText(l).toUtf8() + '\n';
    // Keeps how many lines to move up next time; FLive only grows until EndLive clears it.
    FDrawnLines = static_cast<int>(FLive.size());
    FOut(text);
}

void Output::RunPhase(const HubName& hub, const QString& phase) {
    if (FMode == Mode::Json)
        return;
    std::lock_guard<std::mutex> lock(FMutex);
    if (FMode == Mode::Lines) {
        FOut((hub.port + QStringLiteral(": ") + Spoken(phase) + QLatin1Char('\n')).toUtf8());
        return;
    }
    LiveLine& l = Line(hub);
    l.phase = Spoken(phase);
    // A new phase clears an earlier result, so a port that reports again shows its progress once
    // more.
    l.result.clear();
    DrawLive(true);
}

void Output::RunProgress(const HubName& hub, int record, int records) {
    if (FMode != Mode::Live)
        return;
    std::lock_guard<std::mutex> lock(FMutex);
    LiveLine& l = Line(hub);
    l.record = record;
    l.records = records;
    // Forced only at the last record, so the full bar is drawn even inside the redraw interval.
    DrawLive(record == records);
}

void Output::RunResult(const HubName& hub, const QString& outcome, const QString& detail) {
    if (FMode == Mode::Json)
        return;
    std::lock_guard<std::mutex> lock(FMutex);
    const QString text = detail.isEmpty()
                             ? Spoken(outcome)
                             : Spoken(outcome) + QStringLiteral(" (") + detail + QLatin1Char(')');
    if (FMode == Mode::Lines) {
        FOut((hub.port + QStringLiteral(": ") + text + QLatin1Char('\n')).toUtf8());
        return;
    }
    Line(hub).result = text;
    DrawLive(true);
}

void Output::EndLive() {
    std::lock_guard<std::mutex> lock(FMutex);
    // A last forced draw shows the final state. The block is then forgotten without being erased,
    // so it stays on the screen.
    if (FMode == Mode::Live && FDrawnLines > 0)
        DrawLive(true);
    FLive.clear();
    FDrawnLines = 0;
}

} // namespace hidiapcli

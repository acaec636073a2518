#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// What the tool prints. With --json, standard output carries one JSON object per line and
// nothing else; without it, a live line per hub on a terminal, or plain lines otherwise.
// Errors and warnings go to standard error in every mode. Safe to call from the hubs' threads.
namespace hidiapcli {

// A hub as the output names it.
struct HubName {
    QString port;   // as the kernel names it: "1-2", "1-3.4"
    QString serial; // empty when the hub has none
    QString node;   // "/dev/hidraw3"
};

// One JSON event, its fields in the order they are set, "event" first.
class JsonEvent {
public:
    explicit JsonEvent(const char* name);
    JsonEvent& Hub(const HubName& hub);
    JsonEvent& Set(const char* key, const QJsonValue& value);
    QByteArray Line() const; // with its newline

private:
    std::vector<std::pair<QString, QJsonValue>> FFields;
};

QJsonValue TextOrNull(const QString& text);

class Output {
public:
    using Writer = std::function<void(const QByteArray&)>;
    enum class Mode { Json, Live, Lines };

    Output(Writer out, Writer err, Mode mode);

    Mode GetMode() const { return FMode; }
    bool Json() const { return FMode == Mode::Json; }

    void Event(const JsonEvent& event); // only printed with --json
    void Text(const QString& line);     // only printed without --json
    void Error(const QString& message);
    void Warning(const QString& message);

    // A hub's run: a live line on a terminal, a line per change otherwise.
    void RunPhase(const HubName& hub, const QString& phase);
    void RunProgress(const HubName& hub, int record, int records);
    void RunResult(const HubName& hub, const QString& outcome, const QString& detail);
    // Ends the live block, so what follows is printed below it.
    void EndLive();

private:
    struct LiveLine {
        QString port;
        QString phase;
        int record = 0;
        int records = 0;
        QString result;
    };
    LiveLine& Line(const HubName& hub);
    void DrawLive(bool force);
    QString LiveText(const LiveLine& l) const;
    void ToErr(const QByteArray& text);

    Writer FOut;
    Writer FErr;
    Mode FMode;
    std::mutex FMutex;
    std::vector<LiveLine> FLive;
    int FDrawnLines = 0;
    std::chrono::steady_clock::time_point FLastDraw{};
};

} // namespace hidiapcli

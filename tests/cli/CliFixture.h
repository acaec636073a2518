#pragma once

#include "Cli.h"
#include "EmulatedHub.h"
#include "Journal.h"
#include "Pump.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The tool in the test's own process over an emulated bus the test drives: its hubs, their
// faults, the moment a hub is plugged or a stop is asked for.
namespace clitest {

using emuhub::LedValues;
using emuhub::Ms;

// A calibration of each hub's own, told apart from the factory values (all 50).
inline LedValues OwnLeds(int n) {
    return {static_cast<std::uint8_t>(60 + n), 38, 57, 43, 71, 29, 66,
            static_cast<std::uint8_t>(20 + n)};
}
inline const LedValues FACTORY{50, 50, 50, 50, 50, 50, 50, 50};
inline const emuhub::Version NEW_VERSION{0x11, 0x15, 0x09, 0x06};

// An image of n data records (16 bytes each, from 0x2000) and the end record.
inline QByteArray SmallImage(int n) {
    QByteArray text;
    for (int i = 0; i < n; ++i) {
        const int address = 0x2000 + 16 * i;
        QByteArray line = ":113" + QByteArray::number(address, 16).toUpper().rightJustified(4, '0');
        for (int k = 0; k < 16; ++k)
            line += QByteArray::number((i * 7 + k) & 0xFF, 16).toUpper().rightJustified(2, '0');
        text += line + "00\r\n";
    }
    return text + ":9030000FC\r\n";
}

struct Result {
    int code = -1;
    QByteArray out;
    QByteArray err;
    std::vector<QJsonObject> events;

    std::vector<QJsonObject> Of(const QString& name) const {
        std::vector<QJsonObject> r;
        for (const QJsonObject& e : events)
            if (e.value(QStringLiteral("event")).toString() == name)
                r.push_back(e);
        return r;
    }
    // The result event of the hub on that port, or an empty object.
    QJsonObject ResultOf(const QString& port) const {
        for (const QJsonObject& e : Of(QStringLiteral("result")))
            if (e.value(QStringLiteral("port")).toString() == port)
                return e;
        return {};
    }
    QString OutcomeOf(const QString& port) const {
        return ResultOf(port).value(QStringLiteral("outcome")).toString();
    }
};

class CliBus {
public:
    CliBus() {
        bus.setKernelNumbering(true);
        journalPath = dir.path() + QStringLiteral("/state/hidiap/journal.jsonl");
    }

    // Hub n on port 1-(n+1), serial EMU-hubN, its own calibration; plugged unless told.
    emuhub::EmulatedHub& AddHub(int n, bool plug = true) {
        emuhub::EmulatedHub& hub = bus.addHub("hub" + std::to_string(n));
        hub.setUsbPort("usb1/1-" + std::to_string(n + 1));
        hub.setStoredLeds(OwnLeds(n));
        if (plug)
            hub.plug();
        hubs.push_back(&hub);
        return hub;
    }
    static QString PortOf(int n) { return QStringLiteral("1-%1").arg(n + 1); }

    QString WriteFile(const QString& name, const QByteArray& content) {
        const QString path = dir.path() + QLatin1Char('/') + name;
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(content);
        return path;
    }

    // Runs the tool; `during` is called every few milliseconds on the thread that runs it,
    // while it runs (it may plug hubs, ask for a stop ...).
    Result Run(const QStringList& args, std::function<void(Result&)> during = nullptr) {
        Result r;
        std::mutex m;
        hidiapcli::CliEnv env;
        env.backend = &bus;
        env.out = [&](const QByteArray& t) {
            std::lock_guard<std::mutex> lock(m);
            r.out += t;
        };
        env.err = [&](const QByteArray& t) {
            std::lock_guard<std::mutex> lock(m);
            r.err += t;
        };
        env.journalPath = journalPath;
        env.stop = &stop;
        env.leaveNow = [&](int code) { leftWith = code; };
        QTimer tick;
        if (during) {
            QObject::connect(&tick, &QTimer::timeout, [&] {
                Result snapshot;
                {
                    std::lock_guard<std::mutex> lock(m);
                    snapshot.out = r.out;
                    snapshot.err = r.err;
                }
                Parse(snapshot);
                during(snapshot);
            });
            tick.start(5);
        }
        r.code = hidiapcli::RunCli(args, env);
        tick.stop();
        Parse(r);
        return r;
    }

    static void Parse(Result& r) {
        r.events.clear();
        for (const QByteArray& line : r.out.split('\n')) {
            if (line.isEmpty())
                continue;
            const QJsonDocument doc = QJsonDocument::fromJson(line);
            r.events.push_back(doc.object());
        }
    }

    hidiap::TJournal Journal() const { return hidiap::TJournal(journalPath); }

    QTemporaryDir dir;
    emuhub::EmulatedBus bus;
    std::vector<emuhub::EmulatedHub*> hubs;
    QString journalPath;
    hidiapcli::StopControl stop;
    int leftWith = -1;
};

inline LedValues LedsOf(const QJsonValue& v) {
    LedValues leds{};
    const QJsonArray a = v.toArray();
    for (std::size_t i = 0; i < leds.size() && i < static_cast<std::size_t>(a.size()); ++i)
        leds[i] = static_cast<std::uint8_t>(a.at(static_cast<qsizetype>(i)).toInt());
    return leds;
}

} // namespace clitest

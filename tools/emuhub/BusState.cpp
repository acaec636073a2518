/*
 * Keeps an emulated bus's hubs in a JSON file between processes. Load points the bus's lock
 * directory at a folder named after the file plus ".locks", then adds one hub per array entry with
 * its settings and faults, and plugs it unless "plugged" is false. Save writes each hub as it will
 * be once any re-enumeration under way has ended. The two share two things: FFaults, the fault
 * objects kept per hub name so they can be written back, and FLast, the last text written, so a
 * Save with nothing new skips the disk.
 */
#include "BusState.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

namespace emuhub {

namespace {

// Returns nullopt unless the value is an array of exactly LED_CHANNELS entries, so the hub keeps
// its current values. Each entry is cut to 8 bits by the cast, so 300 becomes 44, and an entry
// that is not a number becomes 0.
std::optional<LedValues> Leds(const QJsonValue& v) {
    const QJsonArray a = v.toArray();
    if (a.size() != static_cast<qsizetype>(LED_CHANNELS))
        return std::nullopt;
    LedValues leds{};
    for (std::size_t i = 0; i < LED_CHANNELS; ++i)
        leds[i] = static_cast<std::uint8_t>(a.at(static_cast<qsizetype>(i)).toInt());
    return leds;
}

// Anything that does not decode to exactly four bytes gives nullopt, and the hub keeps the version
// it has. A missing key decodes to nothing.
std::optional<Version> VersionFrom(const QJsonValue& v) {
    const QByteArray hex = QByteArray::fromHex(v.toString().toLatin1());
    if (hex.size() != 4)
        return std::nullopt;
    return Version{static_cast<std::uint8_t>(hex[0]), static_cast<std::uint8_t>(hex[1]),
                   static_cast<std::uint8_t>(hex[2]), static_cast<std::uint8_t>(hex[3])};
}

// One JSON number per channel, in channel order: the form Leds reads back.
QJsonArray LedsJson(const LedValues& leds) {
    QJsonArray a;
    for (std::uint8_t v : leds)
        a.append(static_cast<int>(v));
    return a;
}

// Upper-case hex of the four bytes, most significant first: {0x11, 0x15, 0x09, 0x06} gives
// "11150906", which VersionFrom reads back to the same bytes.
QString VersionJson(const Version& v) {
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(v.data()), 4).toHex())
        .toUpper();
}

} // namespace

bool BusStateFile::Load(EmulatedBus& bus, QString* error) {
    QFile f(FPath);
    // Every error message starts with the file's path, so a caller can show it as it is.
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = FPath + QStringLiteral(": ") + f.errorString();
        return false;
    }
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &parseError);
    // A document whose top level is not an object also fails here, with whatever text parseError
    // then holds.
    if (!doc.isObject()) {
        if (error)
            *error = FPath + QStringLiteral(": ") + parseError.errorString();
        return false;
    }
    const QJsonObject root = doc.object();
    // Every process that drives the bus of this file shares its hubs' locks, as programs on
    // one machine share the real ones.
    const QString locks = FPath + QStringLiteral(".locks");
    // mkpath also succeeds when the folder already exists. The folder is limited to its owner only
    // when mkpath succeeds, but the bus is pointed at it either way.
    if (QDir().mkpath(locks))
        QFile::setPermissions(locks, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                         QFileDevice::ExeOwner);
    bus.setLockDirectory(QFile::encodeName(locks).toStdString());
    // When the key is absent this defaults to true. The value is kept so that Save writes the same
    // setting back.
    FKernelNumbering = root.value(QStringLiteral("kernel_numbering")).toBool(true);
    bus.setKernelNumbering(FKernelNumbering);
    for (const QJsonValue& value : root.value(QStringLiteral("hubs")).toArray()) {
        const QJsonObject o = value.toObject();
        // addHub throws std::invalid_argument when the name is already used on this bus. An empty
        // name makes the bus choose "hubN", and hub.name() below is the name actually used.
        EmulatedHub& hub = bus.addHub(o.value(QStringLiteral("name")).toString().toStdString());
        if (o.contains(QStringLiteral("port")))
            hub.setUsbPort(o.value(QStringLiteral("port")).toString().toStdString());
        if (o.contains(QStringLiteral("serial")))
            hub.setSerial(o.value(QStringLiteral("serial")).toString().toStdString());
        if (const auto v = VersionFrom(o.value(QStringLiteral("version"))))
            hub.setVersion(*v);
        if (const auto v = VersionFrom(o.value(QStringLiteral("new_version"))))
            hub.setNewVersion(*v);
        if (const auto l = Leds(o.value(QStringLiteral("stored"))))
            hub.setStoredLeds(*l);
        if (const auto l = Leds(o.value(QStringLiteral("factory"))))
            hub.setFactoryLeds(*l);
        // One pair sets the same leave and absent delays for both CMD_ENTER_UPDATE and
        // CMD_RESTART. An array of any other length leaves the hub's timing as it is.
        const QJsonArray re = o.value(QStringLiteral("reenumeration_ms")).toArray();
        if (re.size() == 2)
            hub.setReenumerationDelays(Ms(re.at(0).toInt()), Ms(re.at(1).toInt()));
        const QJsonObject faults = o.value(QStringLiteral("faults")).toObject();
        // Stored even when empty, under the hub's actual name. Save writes back only a non-empty
        // object.
        FFaults[hub.name()] = faults;
        // A missing or zero count is skipped. With k = 3, the third CMD_DATA frame after loading
        // is answered with EMU_STATUS_REFUSED.
        if (const int k = faults.value(QStringLiteral("status_at_record")).toInt())
            hub.addStatusFault(hublink::CMD_DATA, k, EMU_STATUS_REFUSED);
        if (const int k = faults.value(QStringLiteral("unplug_after_records")).toInt())
            hub.unplugAfterRecords(k);
        if (const int k = faults.value(QStringLiteral("block_writes_at_record")).toInt())
            hub.blockWritesAtCommand(hublink::CMD_DATA, k);
        // These three are set on every load, so a key that is missing turns its fault off.
        hub.setOpenDenied(faults.value(QStringLiteral("open_denied")).toBool());
        hub.setNeverComeBack(faults.value(QStringLiteral("never_come_back")).toBool());
        hub.setSilent(faults.value(QStringLiteral("silent")).toBool());
        // A hub is plugged unless "plugged" is false. Boot-loader mode applies only to this first
        // plug; it is cleared again right after, so a later plug or replug starts in application
        // mode.
        if (o.value(QStringLiteral("plugged")).toBool(true)) {
            const bool boot =
                o.value(QStringLiteral("mode")).toString() == QStringLiteral("bootloader");
            hub.setStartInBootLoader(boot);
            hub.plug();
            hub.setStartInBootLoader(false);
            // Live values that differ from the stored ones (a calibration not stored yet).
            if (const auto l = Leds(o.value(QStringLiteral("live"))))
                hub.setLiveLeds(*l);
        }
    }
    return true;
}

// Takes FMutex so that two threads do not write the file at once. Each hub's values are read
// through its own locked getters, one at a time.
bool BusStateFile::Save(EmulatedBus& bus) {
    std::lock_guard<std::mutex> lock(FMutex);
    QJsonArray hubs;
    for (EmulatedDevice* device : bus.devices()) {
        auto* hub = dynamic_cast<EmulatedHub*>(device);
        if (!hub)
            continue;
        QJsonObject o;
        o.insert(QStringLiteral("name"), QString::fromStdString(hub->name()));
        o.insert(QStringLiteral("port"), QString::fromStdString(hub->usbPort()));
        const std::string serial = hub->serial();
        o.insert(QStringLiteral("serial"), serial.empty()
                                               ? QJsonValue(QJsonValue::Null)
                                               : QJsonValue(QString::fromStdString(serial)));
        HubMode mode = hub->mode();
        bool plugged = hub->isPlugged();
        Version version = hub->version();
        LedValues stored = hub->storedLeds();
        LedValues live = hub->liveLeds();
        // A hub that is off the bus in a re-enumeration is written as already back. It is plugged,
        // in its return mode, and, when an image was applied, it has the new version with stored
        // and live LEDs at the factory values. Without an image, live equals stored. This matches
        // what the return step and powerUp in the emulator set.
        if (const auto back = hub->pendingReturn()) {
            plugged = true;
            mode = back->first;
            if (back->second) {
                version = hub->newVersion();
                stored = live = hub->factoryLeds();
            } else {
                live = stored;
            }
        }
        o.insert(QStringLiteral("plugged"), plugged);
        o.insert(QStringLiteral("mode"), mode == HubMode::BootLoader
                                             ? QStringLiteral("bootloader")
                                             : QStringLiteral("application"));
        o.insert(QStringLiteral("version"), VersionJson(version));
        o.insert(QStringLiteral("new_version"), VersionJson(hub->newVersion()));
        o.insert(QStringLiteral("live"), LedsJson(live));
        o.insert(QStringLiteral("stored"), LedsJson(stored));
        o.insert(QStringLiteral("factory"), LedsJson(hub->factoryLeds()));
        const EmulatedHub::Timing t = hub->timing();
        o.insert(QStringLiteral("reenumeration_ms"),
                 QJsonArray{static_cast<int>(t.restartLeave.count()),
                            static_cast<int>(t.restartAbsent.count())});
        // A hub loaded without faults, or added after Load, gets no "faults" key.
        const auto faults = FFaults.find(hub->name());
        if (faults != FFaults.end() && !faults->second.isEmpty())
            o.insert(QStringLiteral("faults"), faults->second);
        hubs.append(o);
    }
    QJsonObject root;
    root.insert(QStringLiteral("kernel_numbering"), FKernelNumbering);
    root.insert(QStringLiteral("hubs"), hubs);
    const QByteArray text = QJsonDocument(root).toJson(QJsonDocument::Indented);
    // FLast starts empty, so the first Save always writes. Later Saves write only when the text
    // has changed, which keeps the write after every report cheap.
    if (text == FLast)
        return true;
    // Written beside it and renamed over it: a process killed meanwhile leaves the old state.
    QSaveFile f(FPath);
    // On any failure FLast stays as it was, so the next Save tries the write again.
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size() || !f.commit())
        return false;
    FLast = text;
    return true;
}

} // namespace emuhub

/*
 * Runs the command-line tool against emulated hubs on a CliBus and checks which hubs it acts on,
 * which exit code each kind of error gives, how a custom image is sent and journaled, and that a
 * failed journal write stops an update. Each test builds a fresh CliBus, adds hubs, passes
 * arguments to Run, and then checks the Result: its exit code, standard error, the JSON records
 * picked out by Of, and the frames each hub received. Parameterised cases come from value tables,
 * and each case's name field becomes its gtest test name.
 */
#include "CliFixture.h"

#include "Frame.h"

using namespace clitest;
using namespace hublink;

namespace {

// Three hubs: two identical ones that report the same serial number, and one of its own.
struct Selection {
    // Also used as the gtest test name by the instantiation's name lambda, so it must be unique
    // and contain only letters, digits or underscores.
    const char* name;
    std::vector<const char*> args; // after "version"; "@NODE2" stands for hub 2's node
    int exitCode;
    // Listed in ascending hub number, because the test collects hubs 1 to 3 in that order and
    // compares whole vectors.
    std::vector<int> actedOn; // hubs that got a version request
    const char* errorNames;   // a text standard error must hold ("" for none)
};

// Without this, gtest would print a failing parameter as raw bytes rather than its case name.
std::ostream& operator<<(std::ostream& os, const Selection& s) {
    return os << s.name;
}

class SelectionCase : public ::testing::TestWithParam<Selection> {};

TEST_P(SelectionCase, ActsOnExactlyTheChosenHubs) {
    const Selection s = GetParam();
    CliBus b;
    for (int n = 1; n <= 3; ++n)
        b.AddHub(n);
    b.hubs[0]->setSerial("DUP");
    b.hubs[1]->setSerial("DUP");
    b.hubs[2]->setSerial("UNIQ");
    // Each hub's serial is set after AddHub, so each hub is replugged to make enumeration see the
    // new serial.
    b.hubs[0]->unplug(); // the serial is read at enumeration
    b.hubs[0]->plug();
    b.hubs[1]->unplug();
    b.hubs[1]->plug();
    b.hubs[2]->unplug();
    b.hubs[2]->plug();
    // Setup and re-enumeration traffic is dropped so that the per-hub counts checked below reflect
    // only what Run sent.
    b.bus.clearTrace();

    // --json makes the tool emit records that r.Of can pick out by kind.
    QStringList args{QStringLiteral("version"), QStringLiteral("--json")};
    // A node path exists only once the hub has been added, so "@NODE2" is replaced here rather
    // than written in the table.
    for (const char* a : s.args)
        args << (QString::fromLatin1(a) == QStringLiteral("@NODE2")
                     ? QString::fromStdString(b.hubs[1]->path())
                     : QString::fromLatin1(a));
    const Result r = b.Run(args);

    EXPECT_EQ(r.code, s.exitCode) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(s.errorNames)) << r.err.toStdString();
    std::vector<int> acted;
    // Hub number n sits at hubs[n - 1]; a hub counts as acted on once it has received at least one
    // CMD_GET_VERSION.
    for (int n = 1; n <= 3; ++n)
        if (b.hubs[static_cast<std::size_t>(n - 1)]->trace().countReceived(CMD_GET_VERSION) > 0)
            acted.push_back(n);
    EXPECT_EQ(acted, s.actedOn);
    // There is one version record per hub acted on, so refused cases must print none.
    EXPECT_EQ(r.Of(QStringLiteral("version")).size(), s.actedOn.size());
    for (const QJsonObject& e : r.Of(QStringLiteral("version"))) {
        EXPECT_TRUE(e.contains(QStringLiteral("port")) && e.contains(QStringLiteral("serial")) &&
                    e.contains(QStringLiteral("node")));
        // Each record reports the built-in image version, and update_available holds because the
        // emulated hub reports a different version (1.1.14.1225 in the next test).
        EXPECT_EQ(e.value(QStringLiteral("builtin")).toString(), QStringLiteral("1.1.15.0906"));
        EXPECT_TRUE(e.value(QStringLiteral("update_available")).toBool());
    }
}

// The table shows ports mapped to hubs: hub 1 is 1-2, hub 2 is 1-3 and hub 3 is 1-4. So "--device
// 1-3" acts on {2}, "1-2" plus "1-4" gives {1, 3}, and "DUP" matches hubs 1 and 2, making it
// ambiguous with exit 2. Without a choice, three hubs are refused. If either of two --device
// values misses, no hub is touched.
INSTANTIATE_TEST_SUITE_P(
    Cases, SelectionCase,
    ::testing::Values(
        Selection{"ByPort", {"--device", "1-3"}, 0, {2}, ""},
        Selection{"ByTwoPorts", {"--device", "1-2", "--device", "1-4"}, 0, {1, 3}, ""},
        Selection{"BySerial", {"--device", "UNIQ"}, 0, {3}, ""},
        Selection{"ByNode", {"--device", "@NODE2"}, 0, {2}, ""},
        Selection{"All", {"--all"}, 0, {1, 2, 3}, ""},
        Selection{"SharedSerialIsAmbiguous", {"--device", "DUP"}, 2, {}, "1-2 DUP"},
        Selection{"SeveralWithoutChoiceRefused", {}, 2, {}, "1-4 UNIQ"},
        Selection{"NoneMatches", {"--device", "7-7"}, 2, {}, "7-7"},
        Selection{
            "OneMissOfTwoTouchesNothing", {"--device", "1-2", "--device", "9-9"}, 2, {}, "9-9"}),
    [](const ::testing::TestParamInfo<Selection>& info) { return std::string(info.param.name); });

// The same CliBus is run twice: first with no hub, which gives the no-match exit, then with one
// hub, which is chosen without --device.
TEST(Selection, TheOnlyHubWithoutChoiceAndNoHubAtAll) {
    CliBus b;
    Result r = b.Run({QStringLiteral("version")});
    EXPECT_EQ(r.code, hidiapcli::EXIT_NO_MATCH);
    EXPECT_TRUE(r.err.contains("no hub found")) << r.err.toStdString();
    b.AddHub(1);
    r = b.Run({QStringLiteral("version"), QStringLiteral("--json")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    ASSERT_EQ(r.Of(QStringLiteral("version")).size(), 1u);
    // Here the field is the hub's own version, not the "builtin" one checked in the selection
    // cases.
    EXPECT_EQ(r.Of(QStringLiteral("version"))[0].value(QStringLiteral("version")).toString(),
              QStringLiteral("1.1.14.1225"));
}

// Every exit code the tool has, each from a case that must give it; and whether any frame
// reached a hub.
struct ExitCase {
    const char* name;
    std::vector<const char*> args; // "@IMAGE" stands for the image file of the case
    const char* image;             // content of the image file, nullptr: no file
    // When set, a second hub is added whose open is refused.
    bool denied;                   // the second hub's node refuses to open
    bool silent;                   // the hub answers nothing
    int exitCode;
    // Compared with whether the bus trace holds any Received entry after Run.
    bool hubTouched;
    // A substring that standard error must contain.
    const char* error;
};

std::ostream& operator<<(std::ostream& os, const ExitCase& c) {
    return os << c.name;
}

class ExitCode : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitCode, IsTheDocumentedOne) {
    const ExitCase c = GetParam();
    CliBus b;
    b.AddHub(1);
    // Only the denied cases have a second hub, so the other cases run with just hub 1.
    if (c.denied)
        b.AddHub(2).setOpenDenied(true);
    if (c.silent)
        b.hubs[0]->setSilent(true);
    // With no image content, the path points to a file that is never written, so reading it fails.
    // Either way the path reaches the arguments through "@IMAGE".
    const QString image = c.image ? b.WriteFile(QStringLiteral("image.txt"), c.image)
                                  : b.dir.path() + QStringLiteral("/missing.txt");
    QStringList args;
    for (const char* a : c.args)
        args << (QString::fromLatin1(a) == QStringLiteral("@IMAGE") ? image
                                                                    : QString::fromLatin1(a));
    // Cleared after setup, so hubTouched reflects only Run's own traffic.
    b.bus.clearTrace();
    const Result r = b.Run(args);
    EXPECT_EQ(r.code, c.exitCode) << r.err.toStdString();
    EXPECT_EQ(b.bus.trace().count(emuhub::TraceKind::Received) > 0, c.hubTouched);
    EXPECT_TRUE(r.err.contains(c.error)) << r.err.toStdString();
    // Any nonzero exit must come with some text on standard error.
    if (c.exitCode != 0) {
        EXPECT_FALSE(r.err.isEmpty());
    }
}

const char* const BAD_LINE = ":11320000102030405060708090A0B0C0D0E0F1000\r\n"
                             ":113201G102030405060708090A0B0C0D0E0F1000\r\n";
// Expected to give the same "no data record" error as an empty image.
const char* const NO_RECORD = ":9030000FC\r\n";

// The codes are grouped as follows: 0 done, 1 a hub failed (silent hub), 2 no match, 64 usage
// errors, 65 image errors, 77 a hub refused to open. BadImageBeforeSelectionIs65 shows that the
// image is checked before selection: the unmatched 5-5 would give 2, but 65 comes first. In
// DeniedHubIs77, even hub 1 receives nothing, so opening every selected hub comes before any
// traffic.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExitCode,
    ::testing::Values(
        ExitCase{"DoneIs0", {"version"}, nullptr, false, false, 0, true, ""},
        ExitCase{"HubFailedIs1", {"rundata"}, nullptr, false, true, 1, true, "no running data"},
        ExitCase{"UpdateFailedIs1", {"update"}, nullptr, false, true, 1, true, ""},
        ExitCase{
            "NoMatchIs2", {"version", "--device", "5-5"}, nullptr, false, false, 2, false, "5-5"},
        ExitCase{"NoCommandIs64", {}, nullptr, false, false, 64, false, "command"},
        ExitCase{"UnknownCommandIs64", {"flash"}, nullptr, false, false, 64, false, "flash"},
        ExitCase{
            "UnknownOptionIs64", {"list", "--force"}, nullptr, false, false, 64, false, "force"},
        ExitCase{"OptionOfAnotherCommandIs64",
                 {"list", "--all"},
                 nullptr,
                 false,
                 false,
                 64,
                 false,
                 "--all"},
        ExitCase{"AllWithDeviceIs64",
                 {"version", "--all", "--device", "1-2"},
                 nullptr,
                 false,
                 false,
                 64,
                 false,
                 "--all"},
        ExitCase{"TwoDevicesForRundataIs64",
                 {"rundata", "--device", "1-2", "--device", "1-3"},
                 nullptr,
                 false,
                 false,
                 64,
                 false,
                 "one"},
        ExitCase{
            "BadLedChannelIs64", {"leds", "--set", "9=5"}, nullptr, false, false, 64, false, "9=5"},
        ExitCase{"BadLedValueIs64",
                 {"leds", "--set", "1=101"},
                 nullptr,
                 false,
                 false,
                 64,
                 false,
                 "1=101"},
        ExitCase{"UnreadableImageIs65",
                 {"update", "--image", "@IMAGE"},
                 nullptr,
                 false,
                 false,
                 65,
                 false,
                 "missing.txt"},
        ExitCase{"BadLineIs65",
                 {"update", "--image", "@IMAGE"},
                 BAD_LINE,
                 false,
                 false,
                 65,
                 false,
                 "line 2"},
        ExitCase{"NoRecordIs65",
                 {"update", "--image", "@IMAGE"},
                 NO_RECORD,
                 false,
                 false,
                 65,
                 false,
                 "no data record"},
        ExitCase{"EmptyImageIs65",
                 {"update", "--image", "@IMAGE"},
                 "",
                 false,
                 false,
                 65,
                 false,
                 "no data record"},
        ExitCase{"BadImageBeforeSelectionIs65",
                 {"update", "--image", "@IMAGE", "--device", "5-5"},
                 BAD_LINE,
                 false,
                 false,
                 65,
                 false,
                 "line 2"},
        ExitCase{"DeniedHubIs77",
                 {"update", "--all"},
                 nullptr,
                 true,
                 false,
                 77,
                 false,
                 "70-hidiap.rules"}),
    [](const ::testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

// A smaller image of the same text format goes out instead of the built-in one, record by
// record, and the journal names it by its hash and record count.
TEST(Image, AnotherImageIsSentWhole) {
    CliBus b;
    emuhub::EmulatedHub& hub = b.AddHub(1);
    // The image holds seven records, and that count is checked below as the image size the hub
    // received, the progress totals and the journal's record count.
    const QByteArray text = SmallImage(7);
    const QString image = b.WriteFile(QStringLiteral("seven.txt"), text);
    const Result r = b.Run(
        {QStringLiteral("update"), QStringLiteral("--image"), image, QStringLiteral("--json")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(hub.receivedImage().size(), 7u);
    // The hub's own LED calibration survives the update.
    EXPECT_EQ(hub.storedLeds(), OwnLeds(1));
    const auto progress = r.Of(QStringLiteral("progress"));
    ASSERT_FALSE(progress.empty());
    // The last progress record reports 7 of 7, so every record was sent.
    EXPECT_EQ(progress.back().value(QStringLiteral("record")).toInt(), 7);
    EXPECT_EQ(progress.back().value(QStringLiteral("records")).toInt(), 7);
    const auto runs = b.Journal().Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].begin.imageRecords, 7);
    // The hash is taken over the exact file bytes and compared as lowercase hex.
    EXPECT_EQ(
        runs[0].begin.imageSha256,
        QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex()));
    // end is optional; it holds a value only once the run has finished.
    ASSERT_TRUE(runs[0].end.has_value());
    EXPECT_TRUE(runs[0].end->ledsStored);
    EXPECT_EQ(runs[0].end->versionAfter, QStringLiteral("1.1.15.0906"));
}

} // namespace

namespace {

// A begin record that cannot be made durable calls the run off before the hub is touched for
// the update: no CMD_ENTER_UPDATE, the hub keeps its firmware and calibration.
TEST(Journal, UnwritableJournalLeavesTheHubAlone) {
    CliBus b;
    emuhub::EmulatedHub& hub = b.AddHub(1);
    // "a-file" is a regular file, so no directory can be created beneath it, and the journal's
    // begin record cannot be written.
    b.journalPath = b.WriteFile(QStringLiteral("a-file"), "x") + QStringLiteral("/hidiap/j.jsonl");
    const Result r = b.Run({QStringLiteral("update"), QStringLiteral("--json")});
    EXPECT_EQ(r.code, hidiapcli::EXIT_FAILED);
    // The port's outcome is reported as failed even though the hub itself received no update
    // frames.
    EXPECT_EQ(r.OutcomeOf(CliBus::PortOf(1)), QStringLiteral("failed"));
    EXPECT_EQ(hub.trace().countReceived(CMD_ENTER_UPDATE), 0u);
    // The hub never left application mode, so it still runs its old firmware.
    EXPECT_EQ(hub.mode(), emuhub::HubMode::Application);
    EXPECT_EQ(hub.storedLeds(), OwnLeds(1));
    EXPECT_TRUE(r.err.contains("journal")) << r.err.toStdString();
}

} // namespace

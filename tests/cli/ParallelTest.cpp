#include "CliFixture.h"

#include "Frame.h"

using namespace clitest;
using namespace hublink;

namespace {

// What is done to the third of four hubs; the other three are healthy in every row.
enum class Trouble {
    None,
    FailsAtRecord,       // answers a record with an error status
    UnpluggedInImage,    // leaves the bus after some records
    WritesBlock,         // its writes stop returning in the image
    GoesSilent,          // stops answering in the image
    BootLoaderNoJournal, // in its boot loader at start, nothing known about it
    BootLoaderJournal,   // in its boot loader at start, an unfinished run in the journal
};

struct Case {
    const char* name;
    Trouble trouble;
    const char* outcome; // of the third hub
    int exitCode;
};

std::ostream& operator<<(std::ostream& os, const Case& c) {
    return os << c.name;
}

constexpr int RECORDS = 60;
constexpr int TROUBLED = 3;

class Parallel : public ::testing::TestWithParam<Case> {};

TEST_P(Parallel, EachHubOnItsOwn) {
    const Case c = GetParam();
    CliBus b;
    for (int n = 1; n <= 4; ++n)
        b.AddHub(n, n != TROUBLED);
    emuhub::EmulatedHub& troubled = *b.hubs[TROUBLED - 1];
    const LedValues journalLeds{11, 22, 33, 44, 55, 66, 77, 88};
    switch (c.trouble) {
    case Trouble::None:
        break;
    case Trouble::FailsAtRecord:
        troubled.addStatusFault(CMD_DATA, 20, emuhub::EMU_STATUS_REFUSED);
        break;
    case Trouble::UnpluggedInImage:
        troubled.unplugAfterRecords(20);
        break;
    case Trouble::WritesBlock:
        troubled.blockWritesAtCommand(CMD_DATA, 20);
        break;
    case Trouble::GoesSilent:
        troubled.silentAtCommand(CMD_DATA, 20);
        break;
    case Trouble::BootLoaderJournal: {
        hidiap::JournalBegin begin;
        begin.run = hidiap::TJournal::NewRunId();
        begin.time = hidiap::TJournal::Now();
        begin.port = CliBus::PortOf(TROUBLED);
        begin.serial = QStringLiteral("EMU-hub3");
        begin.node = QStringLiteral("/dev/hidraw9");
        begin.leds = journalLeds;
        QString error;
        ASSERT_TRUE(b.Journal().AppendBegin(begin, &error)) << error.toStdString();
        [[fallthrough]];
    }
    case Trouble::BootLoaderNoJournal:
        troubled.setStartInBootLoader(true);
        break;
    }
    troubled.plug();
    troubled.setStartInBootLoader(false);
    const QString image = b.WriteFile(QStringLiteral("small.txt"), SmallImage(RECORDS));

    bool othersDoneWhileBlocked = false;
    const Result r =
        b.Run({QStringLiteral("update"), QStringLiteral("--all"), QStringLiteral("--image"), image,
               QStringLiteral("--json")},
              [&](Result& now) {
                  if (c.trouble != Trouble::WritesBlock)
                      return;
                  // The blocked hub holds its own writer only: the others end while
                  // it still hangs in a write. Then it is pulled, which fails that
                  // write at once rather than at the USB time-out.
                  int others = 0;
                  for (const QJsonObject& o : now.Of(QStringLiteral("result")))
                      others +=
                          o.value(QStringLiteral("port")).toString() != CliBus::PortOf(TROUBLED);
                  if (others == 3 && troubled.writesBlocked() && troubled.isPlugged()) {
                      othersDoneWhileBlocked = true;
                      troubled.unplug();
                  }
              });

    EXPECT_EQ(r.code, c.exitCode) << r.err.toStdString();
    ASSERT_EQ(r.Of(QStringLiteral("result")).size(), 4u) << r.out.toStdString();
    for (int n = 1; n <= 4; ++n) {
        emuhub::EmulatedHub& hub = *b.hubs[static_cast<std::size_t>(n - 1)];
        const QJsonObject result = r.ResultOf(CliBus::PortOf(n));
        // Every hub was entered once, by its own run: no frame of one run reached another hub.
        EXPECT_EQ(hub.trace().countReceived(CMD_ENTER_UPDATE), 1u) << n;
        if (n == TROUBLED)
            continue;
        EXPECT_EQ(result.value(QStringLiteral("outcome")).toString(), QStringLiteral("done")) << n;
        EXPECT_EQ(hub.storedLeds(), OwnLeds(n)) << n;
        EXPECT_EQ(hub.version(), NEW_VERSION) << n;
        EXPECT_EQ(hub.imagesApplied(), 1u) << n;
    }
    EXPECT_EQ(r.OutcomeOf(CliBus::PortOf(TROUBLED)).toStdString(), c.outcome);
    const QJsonObject summary = r.Of(QStringLiteral("summary")).at(0);
    EXPECT_EQ(summary.value(QStringLiteral("done")).toInt(), c.exitCode == 0 ? 4 : 3);
    EXPECT_EQ(summary.value(QStringLiteral("failed")).toInt(), c.exitCode == 0 ? 0 : 1);

    switch (c.trouble) {
    case Trouble::None:
        EXPECT_EQ(troubled.storedLeds(), OwnLeds(TROUBLED));
        break;
    case Trouble::FailsAtRecord:
    case Trouble::UnpluggedInImage:
    case Trouble::WritesBlock:
    case Trouble::GoesSilent: {
        // The journal keeps what the hub is owed, for the run that finishes it.
        const auto pending =
            b.Journal().PendingCalibration(CliBus::PortOf(TROUBLED), QStringLiteral("EMU-hub3"));
        ASSERT_TRUE(pending.has_value());
        EXPECT_EQ(*pending->begin.leds, OwnLeds(TROUBLED));
        break;
    }
    case Trouble::BootLoaderNoJournal:
        // Nothing to give back: the new firmware's own values stay.
        EXPECT_EQ(troubled.storedLeds(), FACTORY);
        EXPECT_TRUE(r.ResultOf(CliBus::PortOf(TROUBLED)).value(QStringLiteral("leds")).isNull());
        break;
    case Trouble::BootLoaderJournal:
        EXPECT_EQ(troubled.storedLeds(), journalLeds);
        EXPECT_FALSE(b.Journal()
                         .PendingCalibration(CliBus::PortOf(TROUBLED), QStringLiteral("EMU-hub3"))
                         .has_value());
        break;
    }
    if (c.trouble == Trouble::WritesBlock) {
        EXPECT_TRUE(othersDoneWhileBlocked);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Parallel,
    ::testing::Values(Case{"AllHealthy", Trouble::None, "done", 0},
                      Case{"OneFailsAtARecord", Trouble::FailsAtRecord, "timeout", 1},
                      Case{"OneUnpluggedInTheImage", Trouble::UnpluggedInImage, "timeout", 1},
                      Case{"OneWhoseWritesBlock", Trouble::WritesBlock, "timeout", 1},
                      Case{"OneThatGoesSilent", Trouble::GoesSilent, "timeout", 1},
                      Case{"OneInItsBootLoaderUnknown", Trouble::BootLoaderNoJournal, "done", 0},
                      Case{"OneInItsBootLoaderWithJournal", Trouble::BootLoaderJournal, "done", 0}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A run killed before its end record: the hub, found in its boot loader, gets the values of the
// newest unfinished run on its port; a later run that stored them ends the debt.
TEST(Journal, NewestRunOnTheHubDecides) {
    CliBus b;
    hidiap::TJournal j = b.Journal();
    auto begin = [&](const char* port, const char* serial, LedValues leds) {
        hidiap::JournalBegin x;
        x.run = hidiap::TJournal::NewRunId();
        x.time = hidiap::TJournal::Now();
        x.port = QString::fromLatin1(port);
        x.serial = QString::fromLatin1(serial);
        x.leds = leds;
        QString error;
        EXPECT_TRUE(j.AppendBegin(x, &error));
        return x.run;
    };
    auto end = [&](const QString& run, bool stored) {
        hidiap::JournalEnd e;
        e.run = run;
        e.outcome = stored ? QStringLiteral("done") : QStringLiteral("timeout");
        e.ledsStored = stored;
        QString error;
        EXPECT_TRUE(j.AppendEnd(e, &error));
    };
    const LedValues a{1, 2, 3, 4, 5, 6, 7, 8};
    const LedValues c{9, 9, 9, 9, 9, 9, 9, 9};
    end(begin("1-2", "S1", a), false); // failed: still owed
    begin("1-3", "S2", c);             // killed: owed to the hub on 1-3
    auto p = j.PendingCalibration(QStringLiteral("1-2"), QStringLiteral("S1"));
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(*p->begin.leds, a);
    // Another hub on the same port (another serial) is owed nothing.
    EXPECT_FALSE(j.PendingCalibration(QStringLiteral("1-2"), QStringLiteral("S9")).has_value());
    // A boot loader without a serial on that port is the same hub.
    EXPECT_TRUE(j.PendingCalibration(QStringLiteral("1-3"), QString()).has_value());
    end(begin("1-2", "S1", a), true); // the retry stored them
    EXPECT_FALSE(j.PendingCalibration(QStringLiteral("1-2"), QStringLiteral("S1")).has_value());
    EXPECT_TRUE(j.PendingCalibration(QStringLiteral("1-3"), QStringLiteral("S2")).has_value());
}

} // namespace

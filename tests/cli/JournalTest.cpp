#include "CliFixture.h"

#include <QFileInfo>

#include <sys/stat.h>

using namespace clitest;

namespace {

hidiap::JournalBegin Begin(const QString& port, int n) {
    hidiap::JournalBegin b;
    b.run = hidiap::TJournal::NewRunId();
    b.time = QStringLiteral("2026-01-01T00:00:%1.000Z").arg(n, 2, 10, QLatin1Char('0'));
    b.port = port;
    b.serial = QStringLiteral("S-") + port;
    b.node = QStringLiteral("/dev/hidraw0");
    b.versionBefore = QStringLiteral("1.1.14.1225");
    b.leds = LedValues{static_cast<std::uint8_t>(n), 1, 2, 3, 4, 5, 6, 7};
    return b;
}

hidiap::JournalEnd End(const QString& run, bool stored) {
    hidiap::JournalEnd e;
    e.run = run;
    e.time = hidiap::TJournal::Now();
    e.outcome = stored ? QStringLiteral("done") : QStringLiteral("timeout");
    e.versionAfter = stored ? QStringLiteral("1.1.15.0906") : QString();
    e.ledsStored = stored;
    return e;
}

mode_t ModeOf(const QString& path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
}

// The directory is created 0700 and the file 0600, whatever the umask lets through.
TEST(JournalFile, PrivateDirectoryAndFile) {
    CliBus b;
    const mode_t old = ::umask(0);
    QString error;
    const bool ok = b.Journal().AppendBegin(Begin(QStringLiteral("1-2"), 1), &error);
    ::umask(old);
    ASSERT_TRUE(ok) << error.toStdString();
    EXPECT_EQ(ModeOf(QFileInfo(b.journalPath).absolutePath()), 0700u);
    EXPECT_EQ(ModeOf(b.journalPath), 0600u);
}

// A process killed in the middle of a write leaves a torn last line: it is skipped with a
// warning, and the next record starts a line of its own.
TEST(JournalFile, TornLastLineSkippedWithWarning) {
    CliBus b;
    hidiap::TJournal j = b.Journal();
    QString error;
    const hidiap::JournalBegin first = Begin(QStringLiteral("1-2"), 1);
    ASSERT_TRUE(j.AppendBegin(first, &error));
    {
        QFile f(b.journalPath);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("{\"record\":\"end\",\"run\":\"" + first.run.toLatin1() + "\",\"outc");
    }
    QStringList warnings;
    auto runs = j.Runs(&warnings);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_FALSE(runs[0].end.has_value());
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].contains(QStringLiteral("torn"))) << warnings[0].toStdString();

    ASSERT_TRUE(j.AppendEnd(End(first.run, true), &error));
    warnings.clear();
    runs = j.Runs(&warnings);
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_TRUE(runs[0].end.has_value());
    EXPECT_TRUE(runs[0].end->ledsStored);
    EXPECT_EQ(warnings.size(), 1); // the torn line stays, now inside: still skipped

    // history prints the runs and warns on standard error, never on standard output.
    const Result r = b.Run({QStringLiteral("history"), QStringLiteral("--json")});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.Of(QStringLiteral("run")).size(), 1u);
    EXPECT_TRUE(r.err.contains("journal")) << r.err.toStdString();
    EXPECT_EQ(r.events.size(), 1u);
}

TEST(JournalFile, HistoryNewestFirst) {
    CliBus b;
    hidiap::TJournal j = b.Journal();
    QString error;
    std::vector<QString> runs;
    for (int n = 1; n <= 3; ++n) {
        const hidiap::JournalBegin x = Begin(QStringLiteral("1-%1").arg(n + 1), n);
        ASSERT_TRUE(j.AppendBegin(x, &error));
        if (n != 2) {
            ASSERT_TRUE(j.AppendEnd(End(x.run, true), &error));
        }
    }
    const Result r = b.Run({QStringLiteral("history"), QStringLiteral("--json")});
    ASSERT_EQ(r.code, 0);
    const auto events = r.Of(QStringLiteral("run"));
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].value(QStringLiteral("port")).toString(), QStringLiteral("1-4"));
    EXPECT_EQ(events[1].value(QStringLiteral("port")).toString(), QStringLiteral("1-3"));
    EXPECT_TRUE(events[1].value(QStringLiteral("outcome")).isNull()); // never ended
    EXPECT_EQ(events[2].value(QStringLiteral("port")).toString(), QStringLiteral("1-2"));
    EXPECT_EQ(events[2].value(QStringLiteral("outcome")).toString(), QStringLiteral("done"));
    const Result plain = b.Run({QStringLiteral("history")});
    EXPECT_TRUE(plain.out.contains("unfinished")) << plain.out.toStdString();
}

// The file keeps the last runs, and an older run that still owes its hub a calibration while
// it is that hub's newest.
TEST(JournalFile, KeepsTheLastRunsAndWhatIsStillOwed) {
    CliBus b;
    hidiap::TJournal j = b.Journal();
    QString error;
    const hidiap::JournalBegin owed = Begin(QStringLiteral("9-9"), 0);
    ASSERT_TRUE(j.AppendBegin(owed, &error));
    std::vector<QString> ids;
    for (int n = 1; n <= 12; ++n) {
        const hidiap::JournalBegin x = Begin(QStringLiteral("1-2"), n);
        ASSERT_TRUE(j.AppendBegin(x, &error));
        ASSERT_TRUE(j.AppendEnd(End(x.run, true), &error));
        ids.push_back(x.run);
    }
    ASSERT_TRUE(j.Compact(&error, 5)) << error.toStdString();
    const auto runs = j.Runs();
    ASSERT_EQ(runs.size(), 6u);
    EXPECT_EQ(runs[0].begin.run, owed.run);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(runs[i + 1].begin.run, ids[7 + i]);
        EXPECT_TRUE(runs[i + 1].end.has_value());
    }
    EXPECT_EQ(ModeOf(b.journalPath), 0600u);
    // Nothing to drop: the file is left alone.
    ASSERT_TRUE(j.Compact(&error, 6));
    EXPECT_EQ(j.Runs().size(), 6u);
}

} // namespace

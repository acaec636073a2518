#include "CliFixture.h"

#include "Frame.h"

using namespace clitest;
using namespace hublink;

namespace {

constexpr int RECORDS = 60;

bool InImage(emuhub::EmulatedHub& hub) {
    return hub.receivedImage().size() >= 10;
}

// Hubs present at the start and a hub plugged in during a run are updated once each; a hub is
// updated again only after it has left the bus; a stop with nothing under way ends at once.
TEST(Station, HubsPresentAndPluggedLaterOncePerVisit) {
    CliBus b;
    emuhub::EmulatedHub& first = b.AddHub(1);
    emuhub::EmulatedHub& second = b.AddHub(2);
    emuhub::EmulatedHub& late = b.AddHub(3, false);
    const QString image = b.WriteFile(QStringLiteral("small.txt"), SmallImage(RECORDS));

    int step = 0;
    int ticks = 0;
    std::size_t phasesAfterAllDone = 0;
    const Result r =
        b.Run({QStringLiteral("update"), QStringLiteral("--wait"), QStringLiteral("--image"), image,
               QStringLiteral("--json")},
              [&](Result& now) {
                  ++ticks;
                  switch (step) {
                  case 0: // a plug while runs are under way
                      if (InImage(first)) {
                          late.plug();
                          step = 1;
                      }
                      break;
                  case 1:
                      if (now.Of(QStringLiteral("result")).size() == 3) {
                          phasesAfterAllDone = now.Of(QStringLiteral("phase")).size();
                          ticks = 0;
                          step = 2;
                      }
                      break;
                  case 2: // well past a poll of the bus: nothing starts again
                      if (ticks * 5 >= 1500) {
                          EXPECT_EQ(now.Of(QStringLiteral("phase")).size(), phasesAfterAllDone);
                          second.unplug();
                          ticks = 0;
                          step = 3;
                      }
                      break;
                  case 3: // back after it has been seen gone: a run of its own
                      if (ticks >= 20) {
                          second.plug();
                          step = 4;
                      }
                      break;
                  case 4:
                      if (now.Of(QStringLiteral("result")).size() == 4) {
                          b.stop.Request();
                          step = 5;
                      }
                      break;
                  }
              });
    EXPECT_EQ(step, 5);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(first.imagesApplied(), 1u);
    EXPECT_EQ(late.imagesApplied(), 1u);
    EXPECT_EQ(second.imagesApplied(), 2u);
    for (int n = 1; n <= 3; ++n)
        EXPECT_EQ(b.hubs[static_cast<std::size_t>(n - 1)]->storedLeds(), OwnLeds(n)) << n;
    const auto results = r.Of(QStringLiteral("result"));
    ASSERT_EQ(results.size(), 4u);
    for (const QJsonObject& e : results)
        EXPECT_EQ(e.value(QStringLiteral("outcome")).toString(), QStringLiteral("done"));
    const auto summary = r.Of(QStringLiteral("summary"));
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0].value(QStringLiteral("done")).toInt(), 4);
    EXPECT_EQ(summary[0].value(QStringLiteral("failed")).toInt(), 0);
}

// A stop during a run: the runs under way end, no hub plugged afterwards is touched, and the
// summary counts what ran.
TEST(Station, StopDuringARunFinishesItAndStartsNothing) {
    CliBus b;
    emuhub::EmulatedHub& first = b.AddHub(1);
    emuhub::EmulatedHub& second = b.AddHub(2);
    emuhub::EmulatedHub& late = b.AddHub(3, false);
    const QString image = b.WriteFile(QStringLiteral("small.txt"), SmallImage(RECORDS));
    bool stopped = false;
    const Result r = b.Run({QStringLiteral("update"), QStringLiteral("--wait"),
                            QStringLiteral("--image"), image, QStringLiteral("--json")},
                           [&](Result&) {
                               if (!stopped && InImage(first) && InImage(second)) {
                                   b.stop.Request();
                                   late.plug();
                                   stopped = true;
                               }
                           });
    ASSERT_TRUE(stopped);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.OutcomeOf(CliBus::PortOf(1)), QStringLiteral("done"));
    EXPECT_EQ(r.OutcomeOf(CliBus::PortOf(2)), QStringLiteral("done"));
    EXPECT_EQ(first.storedLeds(), OwnLeds(1));
    EXPECT_EQ(second.storedLeds(), OwnLeds(2));
    EXPECT_EQ(late.trace().count(emuhub::TraceKind::Received), 0u);
    EXPECT_EQ(r.Of(QStringLiteral("result")).size(), 2u);
    EXPECT_EQ(r.Of(QStringLiteral("summary")).size(), 1u);
    EXPECT_TRUE(r.err.contains("stopping")) << r.err.toStdString();
    EXPECT_EQ(b.leftWith, -1);
}

// A second stop leaves at once and names the ports whose hubs are in their boot loader.
TEST(Station, SecondStopNamesTheHubsInTheirBootLoader) {
    CliBus b;
    emuhub::EmulatedHub& first = b.AddHub(1);
    emuhub::EmulatedHub& second = b.AddHub(2);
    const QString image = b.WriteFile(QStringLiteral("small.txt"), SmallImage(RECORDS));
    QByteArray errAtLeave;
    const Result r = b.Run({QStringLiteral("update"), QStringLiteral("--wait"),
                            QStringLiteral("--image"), image, QStringLiteral("--json")},
                           [&](Result& now) {
                               if (b.stop.Count() == 0 && InImage(first) && InImage(second)) {
                                   b.stop.Request();
                                   b.stop.Request();
                                   errAtLeave = now.err;
                               }
                           });
    ASSERT_EQ(b.stop.Count(), 2);
    EXPECT_EQ(b.leftWith, hidiapcli::EXIT_FAILED);
    EXPECT_TRUE(r.err.contains("boot loader: 1-2, 1-3")) << r.err.toStdString();
}

} // namespace

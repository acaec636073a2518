// Two programs and one hub. Each program has a bus of its own (the emulated hub a program drives
// lives in its bus), and both buses keep their hubs' locks in one folder, as two programs on one
// machine share the user's runtime folder: a hub on the same USB port is one hub to both.
#include "EmulatedHub.h"
#include "HubLock.h"
#include "HubSession.h"
#include "Pump.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

using namespace hublink;

namespace {

constexpr const char* PORT = "usb1/1-2";
// The other program's lock ends unannounced; a hub held elsewhere is tried once a second.
constexpr int TAKE_OVER_MS = 4000;

struct Program {
    emuhub::EmulatedBus bus;
    emuhub::EmulatedHub& hub = bus.addHub("hub1");
    std::unique_ptr<THubSession> session = std::make_unique<THubSession>(bus);

    explicit Program(const QString& locks) {
        bus.setLockDirectory(locks.toStdString());
        hub.setUsbPort(PORT);
        hub.plug();
    }
    void Start() {
        session->Start();
        PumpUntil([this] { return session->FHidCtl->ScanCount() >= 2; });
    }
    int Version() { return session->Exchange(CMD_GET_VERSION, TFrameRequest{}).Status; }
};

struct TwoPrograms : ::testing::Test {
    QTemporaryDir locks;
    Program first{locks.path()};
    Program second{locks.path()};

    void SetUp() override {
        ASSERT_TRUE(locks.isValid());
        first.Start();
        ASSERT_TRUE(PumpUntil([this] { return first.session->FHub != nullptr; }));
        second.Start();
    }
};

} // namespace

TEST_F(TwoPrograms, TheSecondNeitherOpensNorWritesAHubTheFirstDrives) {
    ASSERT_EQ(first.Version(), 0);
    EXPECT_FALSE(first.bus.trace().receivedCommands().empty());

    EXPECT_EQ(second.session->FHub, nullptr);
    EXPECT_TRUE(second.session->HubHeldElsewhere());
    EXPECT_FALSE(first.session->HubHeldElsewhere());
    EXPECT_EQ(second.Version(), -1);
    // Not even opened: a program that has the node open would read the other's replies.
    EXPECT_EQ(second.hub.openHandleCount(), 0);
    EXPECT_TRUE(second.bus.trace().receivedCommands().empty());

    // The first keeps its hub through its own releases and takes (a selection).
    first.session->SelectHubs();
    PumpFor(1500);
    EXPECT_TRUE(second.session->HubHeldElsewhere());
    ASSERT_EQ(first.Version(), 0);
}

TEST_F(TwoPrograms, TheHubIsTakenOnceTheOtherProgramLetsGo) {
    first.session->Stop();
    ASSERT_TRUE(PumpUntil([this] { return second.session->FHub != nullptr; }, TAKE_OVER_MS));
    EXPECT_FALSE(second.session->HubHeldElsewhere());
    EXPECT_EQ(second.Version(), 0);
    EXPECT_FALSE(second.bus.trace().receivedCommands().empty());
}

// An update's hub leaves the bus at each restart; the run keeps it, so the other program cannot
// take it in its boot loader.
TEST_F(TwoPrograms, ARunKeepsItsHubWhileItIsAwayBetweenEnumerations) {
    first.session->BeginRun();
    first.hub.unplug();
    ASSERT_TRUE(PumpUntil([this] { return first.session->FHub == nullptr; }));
    PumpFor(2500); // two of the other program's tries
    EXPECT_EQ(second.session->FHub, nullptr);
    EXPECT_TRUE(second.session->HubHeldElsewhere());
    EXPECT_EQ(second.hub.openHandleCount(), 0);

    first.session->EndRun();
    EXPECT_TRUE(PumpUntil([this] { return second.session->FHub != nullptr; }, TAKE_OVER_MS));
}

TEST_F(TwoPrograms, AHubOnAnotherPortIsNotHeld) {
    emuhub::EmulatedHub& other = second.bus.addHub("hub2");
    other.setUsbPort("usb1/1-3");
    other.plug();
    ASSERT_TRUE(PumpUntil([this] { return second.session->FHub != nullptr; }));
    EXPECT_EQ(second.session->FHub->UsbPort(), "usb1/1-3");
    EXPECT_FALSE(second.session->HubHeldElsewhere());
    EXPECT_EQ(second.Version(), 0);
    EXPECT_EQ(second.hub.openHandleCount(), 0);
}

struct KeyCase {
    HidDeviceInfo info;
    std::string key;
};

class HubLockKeys : public ::testing::TestWithParam<KeyCase> {};

// By the port where there is one: the node's name is the next device's, and the HID device's
// name changes at each enumeration.
TEST_P(HubLockKeys, NameTheHubByWhatOutlivesItsNode) {
    EXPECT_EQ(HubLockKey(GetParam().info), GetParam().key);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, HubLockKeys,
    ::testing::Values(KeyCase{{"/dev/hidraw0", 0, 0, "0003:FFF0:0018.0001", "/devices/usb1/1-2",
                               "S1"},
                              "port /devices/usb1/1-2"},
                      KeyCase{{"/dev/hidraw0", 0, 0, "0003:FFF0:0018.0001", "", "S1"}, "serial S1"},
                      KeyCase{{"/dev/hidraw0", 0, 0, "0003:FFF0:0018.0001", "", ""},
                              "device 0003:FFF0:0018.0001"},
                      KeyCase{{"/dev/hidraw0", 0, 0, "", "", ""}, "device /dev/hidraw0"}));

// The lock files live in a folder of the user's alone; one that is not (a symbolic link laid
// in its place) is not used, and the hub is then not locked rather than not usable.
TEST(HubLockFolder, PrivateFolderOrNone) {
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const QByteArray old = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    const std::string folder = RuntimeDirectory();
    EXPECT_EQ(folder, runtime.path().toStdString() + "/hidiap");
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    HidDeviceInfo hub{"/dev/hidraw3", 0, 0, "0003:FFF0:0018.0001", "/devices/usb1/1-2", ""};
    {
        THubLocks mine(folder), other(folder);
        auto held = mine.Acquire(hub);
        ASSERT_NE(held, nullptr);
        EXPECT_EQ(mine.Acquire(hub), held); // the same program asks again
        EXPECT_EQ(other.Acquire(hub), nullptr);
        struct stat file {};
        ASSERT_EQ(::stat((folder + "/hub-port__devices_usb1_1-2.lock").c_str(), &file), 0);
        EXPECT_EQ(file.st_mode & 0777, 0600u);
        held.reset();
        EXPECT_NE(other.Acquire(hub), nullptr);
    }

    // A symbolic link in the folder's place (to a folder anyone may write) is refused.
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    ASSERT_EQ(::unlink((folder + "/hub-port__devices_usb1_1-2.lock").c_str()), 0);
    ASSERT_EQ(::rmdir(folder.c_str()), 0);
    ASSERT_EQ(::symlink(elsewhere.path().toLocal8Bit().constData(), folder.c_str()), 0);
    EXPECT_EQ(RuntimeDirectory(), "");
    THubLocks mine, other;
    EXPECT_NE(mine.Acquire(hub), nullptr);
    EXPECT_NE(other.Acquire(hub), nullptr);
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
    qputenv("XDG_RUNTIME_DIR", old);
}

#pragma once

#include <QObject>
#include <QStringList>

#include <functional>

namespace hublink {
class HidBackend;
}

// hidiap-cli: the update engine (hublink/, update/, service/) driven from a terminal or a
// script. RunCli is the whole program after the application object exists; the product runs
// it over hidapi, the demo build over the emulated bus, the tests in their own process.
namespace hidiapcli {

// Exit codes.
constexpr int EXIT_DONE = 0;
constexpr int EXIT_FAILED = 1;   // at least one hub failed
constexpr int EXIT_NO_MATCH = 2; // no hub matched, or the selection is ambiguous
constexpr int EXIT_USAGE = 64;
constexpr int EXIT_BAD_IMAGE = 65; // nothing reached any hub
constexpr int EXIT_NO_ACCESS = 77; // a selected hub cannot be opened, or another program holds it

// Stop requests (SIGINT, SIGTERM). Lives on the thread that runs RunCli; the signal handler's
// side (a self-pipe) calls Request there.
class StopControl : public QObject {
    Q_OBJECT
public:
    void Request() {
        ++FCount;
        emit Requested(FCount);
    }
    int Count() const { return FCount; }
signals:
    void Requested(int count);

private:
    int FCount = 0;
};

struct CliEnv {
    hublink::HidBackend* backend = nullptr;
    std::function<void(const QByteArray&)> out; // standard output
    std::function<void(const QByteArray&)> err; // standard error
    bool outIsTerminal = false;
    QString journalPath; // empty: $XDG_STATE_HOME/hidiap/journal.jsonl
    StopControl* stop = nullptr;
    // Leaves the process at once (a second stop request): _exit by default.
    std::function<void(int code)> leaveNow;
};

// Runs one command line (arguments without the program name). Call on the thread of the
// application object; it returns the exit code.
int RunCli(const QStringList& arguments, CliEnv& env);

// The version line of --version.
QString VersionText();

} // namespace hidiapcli

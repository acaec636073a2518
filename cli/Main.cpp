/*
 * Builds the process environment around RunCli. Translations are installed first, then stop
 * signals are routed to a StopControl that lives on this stack frame for the whole run. Standard
 * output and error are written and flushed on every call, standard output is checked for a
 * terminal, and leaving at once flushes both streams before _exit.
 */
#include "Main.h"

#include "Cli.h"
#include "CliTranslations.h"
#include "Signals.h"

#include <QCoreApplication>

#include <cstdio>
#include <unistd.h>

namespace hidiapcli {

namespace {

void Write(std::FILE* f, const QByteArray& text) {
    std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), f);
    std::fflush(f);
}

} // namespace

int CliMain(const QStringList& arguments, hublink::HidBackend& backend) {
    InstallTranslations(*QCoreApplication::instance());
    StopControl stop;
    RouteStopSignals(stop);
    CliEnv env;
    env.backend = &backend;
    env.out = [](const QByteArray& t) { Write(stdout, t); };
    env.err = [](const QByteArray& t) { Write(stderr, t); };
    env.outIsTerminal = ::isatty(STDOUT_FILENO) == 1;
    env.stop = &stop;
    env.leaveNow = [](int code) {
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(code);
    };
    return RunCli(arguments, env);
}

} // namespace hidiapcli

// pellomar-unit: a simulated unit on TCP and/or a pseudo-terminal.
#include "unit/UnitOptions.h"
#include "unit/UnitServer.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

int signalPipe[2] = { -1, -1 };

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

bool catchStopSignals()
{
    if (::pipe2(signalPipe, O_NONBLOCK | O_CLOEXEC) != 0)
        return false;
    struct sigaction sa { };
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace pellomar::unit;
    const ParseResult parsed = parseUnitOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "pellomar-unit: %s\nTry pellomar-unit --help.\n", parsed.error.c_str());
        return 2;
    }
    if (parsed.options.help) {
        std::fputs(unitUsage().c_str(), stdout);
        return 0;
    }
    if (parsed.options.version) {
        std::printf("pellomar-unit %s\n", PELLOMAR_VERSION_TEXT);
        return 0;
    }
    if (!catchStopSignals()) {
        std::perror("pellomar-unit: pipe");
        return 1;
    }

    QCoreApplication app(argc, argv);
    UnitServer server(parsed.options);
    std::string error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "pellomar-unit: %s\n", error.c_str());
        server.stop();
        return 1;
    }
    QSocketNotifier stopper(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopper, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    app.exec();
    server.stop();
    return 0;
}

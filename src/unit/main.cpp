// pellomar-unit: a simulated unit on TCP and/or a pseudo-terminal, or the
// replay of a recorded run's unit.
#include "replay/Recording.h"
#include "unit/ReplayOptions.h"
#include "unit/ReplayServer.h"
#include "unit/UnitOptions.h"
#include "unit/UnitServer.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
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

// The transcript of a replay, read and checked before any link opens.
std::optional<pellomar::replay::Recording> readRecording(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    if (in)
        text << in.rdbuf();
    if (!in || in.bad()) {
        std::fprintf(stderr, "pellomar-unit: cannot read the transcript %s\n", path.c_str());
        return std::nullopt;
    }
    auto parsed = pellomar::replay::ParseRecording(text.str());
    if (!parsed.recording) {
        std::fprintf(stderr, "pellomar-unit: cannot replay %s: %s\n", path.c_str(), parsed.error.c_str());
        return std::nullopt;
    }
    return std::move(parsed.recording);
}

} // namespace

int main(int argc, char** argv)
{
    using namespace pellomar::unit;
    const ReplayParse replay = takeReplayOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!replay.error.empty()) {
        std::fprintf(stderr, "pellomar-unit: %s\nTry pellomar-unit --help.\n", replay.error.c_str());
        return 2;
    }
    std::vector<std::string> args = replay.rest;
    // A replay serves the link of the recording: a pty needs no TCP beside it.
    if (replay.replay)
        args.insert(args.begin(), "--pty");
    const ParseResult parsed = parseUnitOptions(args);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "pellomar-unit: %s\nTry pellomar-unit --help.\n", parsed.error.c_str());
        return 2;
    }
    if (parsed.options.help) {
        std::fputs((unitUsage() + replayUsage()).c_str(), stdout);
        return 0;
    }
    if (parsed.options.version) {
        std::printf("pellomar-unit %s\n", PELLOMAR_VERSION_TEXT);
        return 0;
    }
    std::optional<pellomar::replay::Recording> recording;
    if (replay.replay && !(recording = readRecording(replay.replay->transcript)))
        return 1;
    if (!catchStopSignals()) {
        std::perror("pellomar-unit: pipe");
        return 1;
    }

    QCoreApplication app(argc, argv);
    QSocketNotifier stopper(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopper, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::string error;
    if (recording) {
        pellomar::replay::ReplayOptions options;
        options.speed = replay.replay->speed;
        options.goOn = replay.replay->goOn;
        ReplayServer server(parsed.options, replay.replay->transcript, std::move(*recording), options);
        QObject::connect(&server, &ReplayServer::ended, &app, &QCoreApplication::quit, Qt::QueuedConnection);
        if (!server.start(&error)) {
            std::fprintf(stderr, "pellomar-unit: %s\n", error.c_str());
            server.stop();
            return 1;
        }
        app.exec();
        server.stop();
        return server.exitStatus();
    }

    UnitServer server(parsed.options);
    if (!server.start(&error)) {
        std::fprintf(stderr, "pellomar-unit: %s\n", error.c_str());
        server.stop();
        return 1;
    }
    app.exec();
    server.stop();
    return 0;
}

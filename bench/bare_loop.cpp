// The engine's wait step alone: pump the Qt event loop, sleep 1 ms, for the
// given number of seconds. Prints the share of one core it used, as
// "bare-loop CPU PERCENT STEPS".
#include "platform/qt/QtEventLoop.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

double cpuSeconds()
{
    timespec ts {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    pellomar::QtEventLoop loop;
    // Warm up as the tool does before it waits (libraries touched, timers set).
    for (int i = 0; i < 50; ++i) {
        loop.pump();
        loop.sleep(1);
    }
    const double cpu0 = cpuSeconds();
    const std::int64_t t0 = loop.now();
    long steps = 0;
    while (loop.now() - t0 < std::int64_t(seconds * 1000)) {
        loop.pump();
        loop.sleep(1);
        ++steps;
    }
    const double wall = double(loop.now() - t0) / 1000.0;
    std::printf("bare-loop CPU %.3f %ld\n", 100.0 * (cpuSeconds() - cpu0) / wall, steps);
    return 0;
}

// Bounded real-time waits for the adapter tests: no test can hang.
#pragma once

#include "platform/EventLoop.h"

#include <cstdint>

namespace pellomar::test {

// Pump until done() or timeoutMs have passed; the last answer of done().
template<class Done> bool pumpUntil(EventLoop& loop, Done done, int timeoutMs = 2000)
{
    const std::int64_t deadline = loop.now() + timeoutMs;
    while (!done()) {
        if (loop.now() >= deadline)
            return done();
        loop.pump();
        loop.sleep(1);
    }
    return true;
}

inline void pumpFor(EventLoop& loop, int ms)
{
    pumpUntil(
        loop, [] { return false; }, ms);
}

} // namespace pellomar::test

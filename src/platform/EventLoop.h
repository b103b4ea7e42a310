// The engine's only view of time and of the window-system loop. Handlers run
// only inside pump() (and inside modal dialogs); sleep() is a plain pause.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace pellomar {

// A periodic timer, like a window timer: it fires every Interval ms while
// Enabled, and only while somebody pumps. A timer that is many intervals late
// fires once.
class Timer {
public:
    virtual ~Timer() = default;

    virtual void setInterval(int ms) = 0;
    virtual int interval() const = 0;
    // Enabling (re)starts the count from now; changing the interval of an
    // enabled timer restarts it too.
    virtual void setEnabled(bool on) = 0;
    virtual bool enabled() const = 0;

    int Tag = 0;
    std::function<void()> OnTimer;
};

// Thrown by test platforms from exitProcess(): the real platform never returns.
struct ProcessExit {
    int status;
};

class EventLoop {
public:
    virtual ~EventLoop() = default;

    // Process every event that is due now (timer ticks, received bytes,
    // socket notifications, operator input) and return.
    virtual void pump() = 0;
    // Pause the thread; nothing is delivered meanwhile.
    virtual void sleep(int ms) = 0;
    // One 1 ms step of a wait that counts its steps. A loop that knows
    // nothing can be delivered before a later time (a virtual clock) may
    // take up to maxMs steps at once; returns how many it took.
    virtual int idle(int maxMs)
    {
        (void)maxMs;
        sleep(1);
        return 1;
    }
    // steps plain 1 ms pauses. Not one long sleep: a real thread wakes after
    // each and oversleeps a little, and the pauses of the scripts count on it.
    virtual void sleepSteps(std::int64_t steps)
    {
        for (std::int64_t i = 0; i < steps; ++i)
            sleep(1);
    }
    // Monotonic milliseconds.
    virtual std::int64_t now() const = 0;
    virtual std::unique_ptr<Timer> createTimer() = 0;
    // End the process at once with this status. Test platforms throw
    // ProcessExit so that the test can observe it.
    [[noreturn]] virtual void exitProcess(int status) = 0;
};

} // namespace pellomar

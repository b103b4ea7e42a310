// The event loop on the Win32 API: a message pump for pump(), thread timers
// (WM_TIMER, as window timers are), Sleep() for plain pauses and the
// performance counter for a monotonic clock. Everything runs on the thread
// that made it. Adapters that learn of their news by looking (a COM port's
// completed reads, a socket's state) register a poll that pump() runs.
#pragma once

#include "platform/EventLoop.h"

#include <cstdint>
#include <functional>
#include <map>

struct tagMSG;

namespace pellomar {

class Win32EventLoop : public EventLoop {
public:
    Win32EventLoop();
    ~Win32EventLoop() override;
    Win32EventLoop(const Win32EventLoop&) = delete;
    Win32EventLoop& operator=(const Win32EventLoop&) = delete;

    // Dispatches the thread's pending messages (timer ticks among them),
    // then runs every registered poll once.
    void pump() override;
    // A real pause of the thread: no message is dispatched meanwhile.
    void sleep(int ms) override;
    std::int64_t now() const override;
    std::unique_ptr<Timer> createTimer() override;
    // Flushes stdout and stderr, then ends the process at once; nothing is
    // torn down. When exitHook is set it is called first: a test hook throws
    // (ProcessExit, say) to unwind instead; a hook that returns is followed by
    // the real exit.
    [[noreturn]] void exitProcess(int status) override;

    std::function<void(int status)> exitHook;

    // A poll that pump() runs after the messages; the id removes it.
    int addPoll(std::function<void()> poll);
    void removePoll(int id);
    // The polls alone: for the modal loop of a box of the system's, which
    // dispatches the messages itself.
    void runPolls();
    // A look at each message before pump() dispatches it (a modeless
    // dialog's keyboard); true: handled there, not dispatched.
    std::function<bool(tagMSG& msg)> preDispatch;

private:
    std::int64_t frequency_ = 1;
    std::int64_t start_ = 0;
    std::map<int, std::function<void()>> polls_;
    int nextPoll_ = 1;
    bool periodSet_ = false;
};

} // namespace pellomar

#include "platform/win32/Win32EventLoop.h"

#include "platform/win32/WinHeaders.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>

namespace pellomar {

namespace {

class Win32Timer;

// Thread timers carry no pointer of ours: their ids find the timer.
std::map<UINT_PTR, Win32Timer*>& liveTimers()
{
    static thread_local std::map<UINT_PTR, Win32Timer*> timers;
    return timers;
}

// A window timer without a window: SetTimer with no window posts WM_TIMER to
// the thread, which the pump dispatches to timerProc. As with any window
// timer, ticks that are late are merged into one, and interval 0 (or less)
// never fires.
class Win32Timer : public Timer {
public:
    ~Win32Timer() override { stop(); }

    void setInterval(int ms) override
    {
        interval_ = ms;
        restart();
    }
    int interval() const override { return interval_; }
    void setEnabled(bool on) override
    {
        enabled_ = on;
        restart();
    }
    bool enabled() const override { return enabled_; }

    static void CALLBACK timerProc(HWND, UINT, UINT_PTR id, DWORD)
    {
        const auto it = liveTimers().find(id);
        if (it == liveTimers().end())
            return;
        // A copy, so that a handler that replaces OnTimer stays alive.
        auto handler = it->second->OnTimer;
        if (handler)
            handler();
    }

private:
    void stop()
    {
        if (id_ != 0) {
            KillTimer(nullptr, id_);
            liveTimers().erase(id_);
            id_ = 0;
        }
        // A tick already queued for the old id finds no timer and is dropped.
    }
    void restart()
    {
        stop();
        if (!enabled_ || interval_ <= 0)
            return;
        id_ = SetTimer(nullptr, 0, static_cast<UINT>(interval_), &Win32Timer::timerProc);
        if (id_ != 0)
            liveTimers()[id_] = this;
    }

    UINT_PTR id_ = 0;
    int interval_ = 1000;
    bool enabled_ = false;
};

} // namespace

Win32EventLoop::Win32EventLoop()
{
    LARGE_INTEGER f, t;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t);
    frequency_ = f.QuadPart > 0 ? f.QuadPart : 1;
    start_ = t.QuadPart;
    // The waits count 1 ms sleeps: at the default tick of about 15.6 ms a
    // 15000-step wait would take four minutes instead of fifteen seconds.
    periodSet_ = timeBeginPeriod(1) == TIMERR_NOERROR;
    // The thread's message queue exists from the first call that asks.
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
}

Win32EventLoop::~Win32EventLoop()
{
    if (periodSet_)
        timeEndPeriod(1);
}

void Win32EventLoop::pump()
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (preDispatch && preDispatch(msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    runPolls();
}

void Win32EventLoop::runPolls()
{
    // A poll may remove itself or another one: walk by id.
    for (auto it = polls_.begin(); it != polls_.end();) {
        const int id = it->first;
        auto poll = it->second;
        poll();
        it = polls_.upper_bound(id);
    }
}

void Win32EventLoop::sleep(int ms)
{
    if (ms > 0)
        Sleep(static_cast<DWORD>(ms));
}

std::int64_t Win32EventLoop::now() const
{
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    const std::int64_t ticks = t.QuadPart - start_;
    return ticks / frequency_ * 1000 + ticks % frequency_ * 1000 / frequency_;
}

std::unique_ptr<Timer> Win32EventLoop::createTimer()
{
    return std::make_unique<Win32Timer>();
}

int Win32EventLoop::addPoll(std::function<void()> poll)
{
    const int id = nextPoll_++;
    polls_[id] = std::move(poll);
    return id;
}

void Win32EventLoop::removePoll(int id)
{
    polls_.erase(id);
}

void Win32EventLoop::exitProcess(int status)
{
    if (exitHook)
        exitHook(status);
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

} // namespace pellomar

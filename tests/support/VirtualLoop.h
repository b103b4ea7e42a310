// Virtual time for engine tests. sleep() moves the clock and delivers
// nothing; pump() delivers every event due by now: timer ticks, bytes from
// peers, socket notifications. A test that runs a whole upload with every
// pause finishes in milliseconds and gives the same timestamps every time.
//
//   VirtualLoop loop;                 // clock starts at 0 ms
//   auto t = loop.createTimer();      // fires only inside pump()
//   loop.advance(5000);               // idle time: 1 ms steps, pumping each
//   EXPECT_EQ(loop.now(), 5000);
//
// Steps in which nothing can be due are skipped: waits that count 1 ms steps
// (idle) and advance() move straight to the next due event, as the steps in
// between would have pumped nothing. Every source must therefore say in
// nextDue() when it next has something to do, whatever its reason.
#pragma once

#include "platform/EventLoop.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace pellomar::test {

// Something that has events to deliver when the loop pumps.
class EventSource {
public:
    virtual ~EventSource() = default;
    virtual void deliver(std::int64_t now) = 0;
    // Work a driver does on its own thread while the engine sleeps: no
    // handler may run here.
    virtual void background(std::int64_t /*now*/) {}
    // Earliest time something will be due (now or earlier: at the next
    // pump), or -1 when nothing will be until somebody acts.
    virtual std::int64_t nextDue() const { return -1; }
};

class VirtualTimer;

class VirtualLoop : public EventLoop {
public:
    VirtualLoop();
    ~VirtualLoop() override;
    VirtualLoop(const VirtualLoop&) = delete;
    VirtualLoop& operator=(const VirtualLoop&) = delete;

    void pump() override;
    void sleep(int ms) override;
    int idle(int maxMs) override;
    void sleepSteps(std::int64_t steps) override;
    std::int64_t now() const override { return now_; }
    std::unique_ptr<Timer> createTimer() override;
    [[noreturn]] void exitProcess(int status) override;

    // Let ms of idle time pass in 1 ms steps, pumping at every step.
    void advance(std::int64_t ms);
    // Idle until cond() holds or limitMs has passed; true when it holds.
    template<class Cond> bool runUntil(Cond cond, std::int64_t limitMs)
    {
        const std::int64_t end = now_ + limitMs;
        pump();
        while (!cond()) {
            if (now_ >= end)
                return false;
            sleep(1);
            pump();
        }
        return true;
    }

    // Earliest due time of any source or enabled timer, or -1.
    std::int64_t nextDue() const;
    // Off: every step is taken one by one, as on a real loop. The two must
    // give the same run; a test compares them. PELLOMAR_NO_SKIP=1 turns it
    // off for a whole test program, to tell a skipping fault from others.
    bool skipAhead;

    void addSource(EventSource* s);
    void removeSource(EventSource* s);

    std::optional<int> exitStatus;
    std::int64_t pumps = 0;
    std::int64_t sleptMs = 0;

private:
    friend class VirtualTimer;
    std::int64_t now_ = 0;
    std::int64_t busyAt_ = -1; // when a pump last delivered something
    std::vector<EventSource*> sources_;
    std::vector<VirtualTimer*> timers_;
};

class VirtualTimer : public Timer {
public:
    explicit VirtualTimer(VirtualLoop& loop);
    ~VirtualTimer() override;

    void setInterval(int ms) override;
    int interval() const override { return interval_; }
    void setEnabled(bool on) override;
    bool enabled() const override { return enabled_; }

    std::int64_t due() const { return due_; }
    int fired = 0;

private:
    friend class VirtualLoop;
    VirtualLoop& loop_;
    int interval_ = 1000;
    bool enabled_ = false;
    std::int64_t due_ = 0;
};

} // namespace pellomar::test

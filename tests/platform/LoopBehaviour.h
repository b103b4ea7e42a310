// What the engine relies on from a real event loop and its window timers,
// written once and run against each loop (the Qt one on Linux, the Win32 one
// under wine): a program instantiates it with its loop type.
//
//   INSTANTIATE_TYPED_TEST_SUITE_P(Qt, LoopBehaviour, QtEventLoop);
#pragma once

#include "platform/EventLoop.h"
#include "platform/Pumping.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace pellomar::test {

template<class Loop> struct LoopBehaviour : testing::Test {
    Loop loop;
    std::unique_ptr<Timer> timer = loop.createTimer();
    int fired = 0;
    void SetUp() override
    {
        timer->OnTimer = [this] { ++fired; };
    }
};

TYPED_TEST_SUITE_P(LoopBehaviour);

TYPED_TEST_P(LoopBehaviour, TimerFiresRepeatedlyWhilePumped)
{
    this->timer->setInterval(20);
    this->timer->setEnabled(true);
    pumpFor(this->loop, 210);
    EXPECT_GE(this->fired, 5);
    EXPECT_LE(this->fired, 11);
}

TYPED_TEST_P(LoopBehaviour, TimerFiresNothingWithoutPumpingAndOnceWhenLate)
{
    this->timer->setInterval(10);
    this->timer->setEnabled(true);
    this->loop.sleep(100);
    EXPECT_EQ(this->fired, 0);
    this->loop.pump();
    EXPECT_EQ(this->fired, 1);
}

TYPED_TEST_P(LoopBehaviour, DisabledOrZeroIntervalTimerNeverFires)
{
    this->timer->setInterval(10);
    pumpFor(this->loop, 60);
    EXPECT_EQ(this->fired, 0);
    this->timer->setInterval(0);
    this->timer->setEnabled(true);
    pumpFor(this->loop, 60);
    EXPECT_EQ(this->fired, 0);
    EXPECT_TRUE(this->timer->enabled());
}

TYPED_TEST_P(LoopBehaviour, DisablingInsideTheHandlerMakesATimerOneShot)
{
    this->timer->OnTimer = [this] {
        ++this->fired;
        this->timer->setEnabled(false);
    };
    this->timer->setInterval(10);
    this->timer->setEnabled(true);
    pumpFor(this->loop, 100);
    EXPECT_EQ(this->fired, 1);
}

// A tick that was due before the timer stopped must not fire it.
TYPED_TEST_P(LoopBehaviour, StoppedTimerDropsItsDueTick)
{
    this->timer->setInterval(10);
    this->timer->setEnabled(true);
    this->loop.sleep(50);
    this->timer->setEnabled(false);
    pumpFor(this->loop, 50);
    EXPECT_EQ(this->fired, 0);
}

// A restart 200 ms into a 300 ms interval moves the expiry from 300 to 500.
TYPED_TEST_P(LoopBehaviour, TimerRestartsCountFromNow)
{
    const std::pair<const char*, std::function<void(Timer&)>> restarts[] = {
        { "enabled again", [](Timer& t) { t.setEnabled(true); } },
        { "interval set on a running timer", [](Timer& t) { t.setInterval(300); } },
    };
    for (const auto& [name, action] : restarts) {
        SCOPED_TRACE(name);
        this->fired = 0;
        this->timer->setInterval(300);
        this->timer->setEnabled(true);
        const std::int64_t start = this->loop.now();
        pumpUntil(
            this->loop, [&] { return this->loop.now() - start >= 200; }, 1000);
        ASSERT_EQ(this->fired, 0);
        action(*this->timer);
        const std::int64_t restarted = this->loop.now();
        ASSERT_TRUE(pumpUntil(
            this->loop, [&] { return this->fired > 0; }, 2000));
        EXPECT_GE(this->loop.now() - restarted, 280);
        this->timer->setEnabled(false);
    }
}

TYPED_TEST_P(LoopBehaviour, SleepDeliversNothingAndNowAdvances)
{
    this->timer->setInterval(5);
    this->timer->setEnabled(true);
    const std::int64_t before = this->loop.now();
    this->loop.sleep(50);
    EXPECT_GE(this->loop.now() - before, 50);
    EXPECT_EQ(this->fired, 0);
}

// The waits count 1 ms sleeps: a loop whose sleep rounds up to a coarse
// system tick would make a 15000-step wait last minutes.
TYPED_TEST_P(LoopBehaviour, OneMillisecondSleepsStayShort)
{
    const std::int64_t before = this->loop.now();
    for (int i = 0; i < 100; ++i)
        this->loop.sleep(1);
    EXPECT_LT(this->loop.now() - before, 800);
}

TYPED_TEST_P(LoopBehaviour, ExitHookSeesTheStatus)
{
    int seen = -1;
    this->loop.exitHook = [&](int status) {
        seen = status;
        throw ProcessExit { status };
    };
    EXPECT_THROW(this->loop.exitProcess(3), ProcessExit);
    EXPECT_EQ(seen, 3);
}

REGISTER_TYPED_TEST_SUITE_P(LoopBehaviour, TimerFiresRepeatedlyWhilePumped,
    TimerFiresNothingWithoutPumpingAndOnceWhenLate, DisabledOrZeroIntervalTimerNeverFires,
    DisablingInsideTheHandlerMakesATimerOneShot, StoppedTimerDropsItsDueTick, TimerRestartsCountFromNow,
    SleepDeliversNothingAndNowAdvances, OneMillisecondSleepsStayShort, ExitHookSeesTheStatus);

} // namespace pellomar::test

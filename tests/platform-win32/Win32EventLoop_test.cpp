// The message pump and its timers behave as window timers do, and a sleep
// is a plain pause.
#include "platform/Pumping.h"
#include "platform/win32/Win32EventLoop.h"

#include <gtest/gtest.h>

namespace pellomar {
namespace {

using test::pumpFor;
using test::pumpUntil;

struct TimerFixture : testing::Test {
    Win32EventLoop loop;
    std::unique_ptr<Timer> timer = loop.createTimer();
    int fired = 0;
    void SetUp() override
    {
        timer->OnTimer = [this] { ++fired; };
    }
};

TEST_F(TimerFixture, FiresRepeatedlyWhilePumped)
{
    timer->setInterval(20);
    timer->setEnabled(true);
    pumpFor(loop, 210);
    EXPECT_GE(fired, 5);
    EXPECT_LE(fired, 11);
}

TEST_F(TimerFixture, FiresNothingWithoutPumpingAndOnceWhenLate)
{
    timer->setInterval(10);
    timer->setEnabled(true);
    loop.sleep(100);
    EXPECT_EQ(fired, 0);
    loop.pump();
    EXPECT_EQ(fired, 1);
}

TEST_F(TimerFixture, DisabledOrZeroIntervalNeverFires)
{
    timer->setInterval(10);
    pumpFor(loop, 60);
    EXPECT_EQ(fired, 0);
    timer->setInterval(0);
    timer->setEnabled(true);
    pumpFor(loop, 60);
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(timer->enabled());
}

TEST_F(TimerFixture, DisablingInsideTheHandlerMakesItOneShot)
{
    timer->OnTimer = [this] {
        ++fired;
        timer->setEnabled(false);
    };
    timer->setInterval(10);
    timer->setEnabled(true);
    pumpFor(loop, 100);
    EXPECT_EQ(fired, 1);
}

// A tick that was due before the timer stopped must not fire it.
TEST_F(TimerFixture, StoppedTimerDropsItsDueTick)
{
    timer->setInterval(10);
    timer->setEnabled(true);
    loop.sleep(50);
    timer->setEnabled(false);
    pumpFor(loop, 50);
    EXPECT_EQ(fired, 0);
}

// A restart 200 ms into a 300 ms interval moves the expiry from 300 to 500.
TEST_F(TimerFixture, RestartsCountFromNow)
{
    const std::pair<const char*, std::function<void(Timer&)>> restarts[] = {
        { "enabled again", [](Timer& t) { t.setEnabled(true); } },
        { "interval set on a running timer", [](Timer& t) { t.setInterval(300); } },
    };
    for (const auto& [name, action] : restarts) {
        SCOPED_TRACE(name);
        fired = 0;
        timer->setInterval(300);
        timer->setEnabled(true);
        const std::int64_t start = loop.now();
        pumpUntil(
            loop, [&] { return loop.now() - start >= 200; }, 1000);
        ASSERT_EQ(fired, 0);
        action(*timer);
        const std::int64_t restarted = loop.now();
        ASSERT_TRUE(pumpUntil(
            loop, [&] { return fired > 0; }, 2000));
        EXPECT_GE(loop.now() - restarted, 280);
        timer->setEnabled(false);
    }
}

TEST(Win32EventLoopTest, SleepDeliversNothingAndNowAdvances)
{
    Win32EventLoop loop;
    auto timer = loop.createTimer();
    int fired = 0, polled = 0;
    timer->OnTimer = [&] { ++fired; };
    timer->setInterval(5);
    timer->setEnabled(true);
    const int poll = loop.addPoll([&] { ++polled; });
    const std::int64_t before = loop.now();
    loop.sleep(50);
    EXPECT_GE(loop.now() - before, 50);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(polled, 0);
    loop.pump();
    EXPECT_EQ(polled, 1);
    loop.removePoll(poll);
    loop.pump();
    EXPECT_EQ(polled, 1);
}

// The waits count 1 ms sleeps; the system's default tick of ~15.6 ms would
// make a 15000-step wait last four minutes.
TEST(Win32EventLoopTest, OneMillisecondSleepsStayShort)
{
    Win32EventLoop loop;
    const std::int64_t before = loop.now();
    for (int i = 0; i < 100; ++i)
        loop.sleep(1);
    EXPECT_LT(loop.now() - before, 800);
}

TEST(Win32EventLoopTest, ExitHookSeesTheStatus)
{
    Win32EventLoop loop;
    int seen = -1;
    loop.exitHook = [&](int status) {
        seen = status;
        throw ProcessExit { status };
    };
    EXPECT_THROW(loop.exitProcess(3), ProcessExit);
    EXPECT_EQ(seen, 3);
}

} // namespace
} // namespace pellomar

#include "Pumping.h"
#include "platform/qt/QtEventLoop.h"

#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace pellomar {
namespace {

using test::pumpFor;
using test::pumpUntil;

struct TimerFixture : testing::Test {
    QtEventLoop loop;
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

// A restart 200 ms into a 300 ms interval moves the expiry from 300 to 500.
struct Restart {
    std::string name;
    std::function<void(Timer&)> action;
};

TEST_F(TimerFixture, RestartsCountFromNow)
{
    const Restart restarts[] = {
        { "enabled again", [](Timer& t) { t.setEnabled(true); } },
        { "interval set on a running timer", [](Timer& t) { t.setInterval(300); } },
    };
    for (const Restart& r : restarts) {
        SCOPED_TRACE(r.name);
        fired = 0;
        timer->setInterval(300);
        timer->setEnabled(true);
        const std::int64_t start = loop.now();
        pumpUntil(
            loop, [&] { return loop.now() - start >= 200; }, 1000);
        ASSERT_EQ(fired, 0);
        r.action(*timer);
        const std::int64_t restarted = loop.now();
        ASSERT_TRUE(pumpUntil(
            loop, [&] { return fired > 0; }, 2000));
        EXPECT_GE(loop.now() - restarted, 280);
        timer->setEnabled(false);
    }
}

TEST(QtEventLoopTest, SleepDeliversNothingAndNowAdvances)
{
    QtEventLoop loop;
    auto timer = loop.createTimer();
    int fired = 0;
    timer->OnTimer = [&] { ++fired; };
    timer->setInterval(5);
    timer->setEnabled(true);
    const std::int64_t before = loop.now();
    loop.sleep(50);
    EXPECT_GE(loop.now() - before, 50);
    EXPECT_EQ(fired, 0);
}

TEST(QtEventLoopTest, ExitHookSeesTheStatus)
{
    QtEventLoop loop;
    int seen = -1;
    loop.exitHook = [&](int status) {
        seen = status;
        throw ProcessExit { status };
    };
    try {
        loop.exitProcess(3);
        ADD_FAILURE() << "exitProcess returned";
    } catch (const ProcessExit& e) {
        EXPECT_EQ(e.status, 3);
    }
    EXPECT_EQ(seen, 3);
}

TEST(QtEventLoopDeathTest, ExitEndsTheProcessWithTheStatus)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QtEventLoop loop;
    EXPECT_EXIT(
        {
            std::fputs("last words", stderr);
            loop.exitProcess(7);
        },
        testing::ExitedWithCode(7), "last words");
}

} // namespace
} // namespace pellomar

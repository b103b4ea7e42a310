// The virtual platform itself: pauses cost no real time, timestamps are
// exact, and events keep flowing under a message box.
#include "support/Recorders.h"
#include "support/VirtualLoop.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace pellomar;
using namespace pellomar::test;

TEST(VirtualPlatform, LongPausesRunInVirtualTimeWithExactTimestamps)
{
    VirtualLoop loop;
    auto timer = loop.createTimer();
    timer->setInterval(1500);
    std::vector<std::int64_t> ticks;
    timer->OnTimer = [&] { ticks.push_back(loop.now()); };
    timer->setEnabled(true);

    const auto start = std::chrono::steady_clock::now();
    loop.sleep(3000); // a plain pause delivers nothing
    EXPECT_TRUE(ticks.empty());
    loop.pump(); // one late tick, not two
    loop.sleep(1000);
    loop.advance(4000); // idle time delivers every tick on time
    const auto real = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(loop.now(), 8000);
    EXPECT_EQ(ticks, (std::vector<std::int64_t>{3000, 4500, 6000, 7500}));
    EXPECT_LT(real, std::chrono::milliseconds(500));
}

TEST(VirtualPlatform, TimerFiresWhileAMessageBoxIsOpen)
{
    VirtualLoop loop;
    RecordingOperator op(loop);
    op.boxMs = 2000;
    auto timer = loop.createTimer();
    timer->setInterval(500);
    std::vector<std::int64_t> ticks;
    timer->OnTimer = [&] { ticks.push_back(loop.now()); };
    timer->setEnabled(true);

    op.ShowMessage("Pellomar", "hello");

    ASSERT_EQ(op.boxes.size(), 1u);
    EXPECT_EQ(op.boxes[0].at, 0);
    EXPECT_EQ(loop.now(), 2000);
    EXPECT_EQ(ticks, (std::vector<std::int64_t>{500, 1000, 1500, 2000}));
}

TEST(VirtualPlatform, EnablingAnEnabledTimerDoesNotRestartIt)
{
    VirtualLoop loop;
    auto timer = loop.createTimer();
    timer->setInterval(100);
    int fired = 0;
    timer->OnTimer = [&] { ++fired; };
    timer->setEnabled(true);
    loop.sleep(60);
    timer->setEnabled(true);
    loop.sleep(40);
    loop.pump();
    EXPECT_EQ(fired, 1);
    timer->setInterval(100); // a new interval restarts the count
    loop.sleep(99);
    loop.pump();
    EXPECT_EQ(fired, 1);
}

// A wait that counts 1 ms steps may take many at once, but only where the
// steps in between would have delivered nothing.
TEST(VirtualPlatform, IdleStepsGoStraightToTheNextDueEventOnly)
{
    VirtualLoop loop;
    auto timer = loop.createTimer();
    timer->setInterval(250);
    int ticks = 0;
    timer->OnTimer = [&] { ++ticks; };
    timer->setEnabled(true);

    loop.pump();
    EXPECT_EQ(loop.idle(1000), 250); // up to the tick, not past it
    loop.pump();
    EXPECT_EQ(ticks, 1);
    // Right after a pump that delivered, the wait's own test has not run:
    // one step alone.
    EXPECT_EQ(loop.idle(1000), 1);
    loop.pump();
    EXPECT_EQ(loop.idle(100), 100); // never past the wait's bound
    timer->setEnabled(false);
    loop.pump();
    EXPECT_EQ(loop.idle(5000), 5000); // nothing will come at all

    loop.skipAhead = false;
    EXPECT_EQ(loop.idle(5000), 1);
    EXPECT_EQ(loop.now(), 250 + 1 + 100 + 5000 + 1);
}

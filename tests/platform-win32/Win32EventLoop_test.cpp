// The message pump and its timers behave as window timers do, and a sleep
// is a plain pause.
#include "platform/LoopBehaviour.h"
#include "platform/win32/Win32EventLoop.h"

#include <gtest/gtest.h>

namespace pellomar {
namespace {

// Polls run in pumps only, as events do.
TEST(Win32EventLoopTest, PollsRunOnlyWhenPumped)
{
    Win32EventLoop loop;
    int polled = 0;
    const int poll = loop.addPoll([&] { ++polled; });
    loop.sleep(50);
    EXPECT_EQ(polled, 0);
    loop.pump();
    EXPECT_EQ(polled, 1);
    loop.removePoll(poll);
    loop.pump();
    EXPECT_EQ(polled, 1);
}

} // namespace
} // namespace pellomar

namespace pellomar::test {
INSTANTIATE_TYPED_TEST_SUITE_P(Win32, LoopBehaviour, Win32EventLoop);
} // namespace pellomar::test

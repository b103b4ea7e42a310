/*
 * Runs the shared loop checks on QtEventLoop and adds a death test for exitProcess().
 */
#include "LoopBehaviour.h"
#include "platform/qt/QtEventLoop.h"

#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace pellomar {
namespace {

TEST(QtEventLoopDeathTest, ExitEndsTheProcessWithTheStatus)
{
    // In this style the child process starts the test binary afresh instead of carrying on from a
    // bare fork.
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

namespace pellomar::test {
INSTANTIATE_TYPED_TEST_SUITE_P(Qt, LoopBehaviour, QtEventLoop);
} // namespace pellomar::test

// The port list, the local address and the system's error texts.
#include "platform/win32/ComPorts.h"
#include "platform/win32/ErrorText.h"
#include "platform/win32/LocalAddress.h"
#include "platform/win32/WinHeaders.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>

namespace pellomar {
namespace {

TEST(ComPorts, NumbersAreTheSystemsOwnNames)
{
    EXPECT_EQ(comPortPath(1), L"\\\\.\\COM1");
    EXPECT_EQ(comPortPath(12), L"\\\\.\\COM12");
}

// No system has a COM250 or a COM0. Under the build's wine runner,
// PELLOMAR_MAPPED_COM_PORTS names the ports its prefix maps (to links that
// may point nowhere yet): they exist.
TEST(ComPorts, ExistenceFollowsTheSystem)
{
    if (const char* mapped = std::getenv("PELLOMAR_MAPPED_COM_PORTS")) {
        std::istringstream numbers(mapped);
        for (int n; numbers >> n;)
            EXPECT_TRUE(comPortExists(n)) << n;
    }
    EXPECT_FALSE(comPortExists(0));
    EXPECT_FALSE(comPortExists(-1));
    EXPECT_FALSE(comPortExists(250));
    for (int n : listedComPorts()) {
        SCOPED_TRACE(n);
        EXPECT_GT(n, 0);
        EXPECT_TRUE(comPortExists(n));
    }
}

TEST(LocalAddress, IsAnIPv4AddressOtherThanLoopback)
{
    const auto address = localIPv4Address();
    if (!address)
        GTEST_SKIP() << "no network adapter is up";
    in_addr ip {};
    ASSERT_EQ(inet_pton(AF_INET, address->c_str(), &ip), 1) << *address;
    EXPECT_NE(ntohl(ip.s_addr) >> 24, 127u) << *address;
}

TEST(ErrorText, IsTheSystemsTextWithoutTheLineEnd)
{
    const std::string text = windowsErrorText(ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\n');
    EXPECT_NE(text.rfind("error ", 0), 0u) << text; // the system's, not ours
    EXPECT_EQ(windowsErrorText(0x7fffffff), "error 2147483647");
}

} // namespace
} // namespace pellomar

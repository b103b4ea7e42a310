// What the link relies on from a client socket, held against the fake and
// against the real adapter on a loopback connection alike.
#include "contract/Sides.h"

#include <gtest/gtest.h>

namespace pellomar::test {
namespace {

class SocketContract : public testing::TestWithParam<SideMaker> {
protected:
    void SetUp() override
    {
        side = GetParam().socket();
        ASSERT_TRUE(side->connect());
        ASSERT_TRUE(socket().Active());
    }
    std::string take()
    {
        std::string text(std::size_t(socket().ReceiveLength()), '\0');
        socket().ReceiveBuf(reinterpret_cast<std::uint8_t*>(text.data()), int(text.size()));
        return text;
    }
    EventLoop& loop() { return side->loop(); }
    ClientSocket& socket() { return side->socket(); }

    std::unique_ptr<SocketSide> side;
};

TEST_P(SocketContract, SentBytesReachThePeerWithoutAPump)
{
    EXPECT_EQ(socket().SendText("LOADR\r\n"), 7);
    EXPECT_TRUE(idleUntil(
        loop(), [&] { return side->peerReceived() == "LOADR\r\n"; }, 1000));
}

// The link reads the input in pieces: what a read leaves stays, in order,
// and later bytes come after it.
TEST_P(SocketContract, AReadTakesFromTheFrontAndLeavesTheRestInOrder)
{
    side->peerSend("abcdef");
    ASSERT_TRUE(pumpUntil(
        loop(), [&] { return socket().ReceiveLength() == 6; }, 2000));
    std::uint8_t two[2] = {};
    EXPECT_EQ(socket().ReceiveBuf(two, 2), 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(two), 2), "ab");
    EXPECT_EQ(socket().ReceiveLength(), 4);
    side->peerSend("gh");
    ASSERT_TRUE(pumpUntil(
        loop(), [&] { return socket().ReceiveLength() == 6; }, 2000));
    std::uint8_t more[16] = {};
    EXPECT_EQ(socket().ReceiveBuf(more, 16), 6); // no more than there is
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(more), 6), "cdefgh");
    EXPECT_EQ(socket().ReceiveLength(), 0);
}

TEST_P(SocketContract, PeerCloseIsADisconnectAndLeavesItsLastBytesReadable)
{
    side->peerSend("bye>");
    side->peerClose();
    EXPECT_TRUE(pumpUntil(
        loop(), [&] { return side->disconnects == 1; }, 2000));
    EXPECT_FALSE(socket().Active());
    EXPECT_EQ(side->errors, 0);
    EXPECT_EQ(socket().ErrorCount(), 0);
    EXPECT_EQ(take(), "bye>");
}

TEST_P(SocketContract, PeerResetIsAnError)
{
    side->peerReset();
    EXPECT_TRUE(pumpUntil(
        loop(), [&] { return side->errors == 1; }, 2000));
    EXPECT_FALSE(socket().Active());
    EXPECT_EQ(side->disconnects, 0);
    EXPECT_EQ(socket().ErrorCount(), 1);
}

// The engine looks at the link between pumps: the end of a connection and
// its handler must come in the same pump, or a reader that finds the link
// down would stop before the handler's reconnect ran.
TEST_P(SocketContract, PeerEndArrivesWithItsHandlerInOnePump)
{
    struct Row {
        const char* name;
        void (SocketSide::*end)();
        int SocketSide::*handled;
        int SocketSide::*notHandled;
    };
    const Row rows[] = {
        { "close", &SocketSide::peerClose, &SocketSide::disconnects, &SocketSide::errors },
        { "reset", &SocketSide::peerReset, &SocketSide::errors, &SocketSide::disconnects },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (!socket().Active()) {
            side = GetParam().socket();
            ASSERT_TRUE(side->connect());
        }
        ((*side).*row.end)();
        loop().sleep(200); // the end reaches our side; nobody pumps
        EXPECT_TRUE(socket().Active());
        EXPECT_EQ((*side).*row.handled, 0);
        loop().pump();
        EXPECT_FALSE(socket().Active());
        EXPECT_EQ((*side).*row.handled, 1);
        EXPECT_EQ((*side).*row.notHandled, 0);
        socket().Close();
    }
}

INSTANTIATE_TEST_SUITE_P(Sides, SocketContract, testing::Values(FakeSides(), RealSides()),
    [](const testing::TestParamInfo<SideMaker>& info) { return info.param.name; });

} // namespace
} // namespace pellomar::test

// What the link relies on from a serial port, held against the fake and
// against the real adapter on a pseudo-terminal alike.
#include "contract/Sides.h"
#ifdef PELLOMAR_NETWORK_SIDES
#include "contract/NetworkSides.h"
#endif

#include <gtest/gtest.h>

namespace pellomar::test {
namespace {

class SerialContract : public testing::TestWithParam<SideMaker> {
protected:
    void SetUp() override
    {
        side = GetParam().serial();
        ASSERT_TRUE(side->openPort()) << side->port().lastError();
    }
    std::string take()
    {
        std::string text(std::size_t(side->port().InBuffUsed()), '\0');
        side->port().GetBlock(reinterpret_cast<std::uint8_t*>(text.data()), int(text.size()));
        return text;
    }
    EventLoop& loop() { return side->loop(); }
    SerialPort& port() { return side->port(); }

    std::unique_ptr<SerialSide> side;
};

TEST_P(SerialContract, HandedOverBytesReachTheDeviceWhileTheEngineSleeps)
{
    ASSERT_TRUE(port().PutString("LOADR")) << port().lastError();
    loop().sleep(300); // no pump: a driver sends on its own
    EXPECT_EQ(side->peerReceived(), "LOADR");
}

TEST_P(SerialContract, OutputCountDrainsWithoutPumping)
{
    const std::string block(2000, 'd');
    ASSERT_TRUE(port().PutBlock(reinterpret_cast<const std::uint8_t*>(block.data()), 2000)) << port().lastError();
    EXPECT_TRUE(idleUntil(
        loop(), [&] { return port().OutBuffUsed() == 0 && !port().OutputPending(); }, 2000));
    EXPECT_TRUE(idleUntil(
        loop(), [&] { return side->peerReceived().size() == 2000; }, 2000));
    EXPECT_EQ(side->peerReceived(), block);
}

TEST_P(SerialContract, ReceivedBytesAreReadableOnlyAfterTheTapSawThem)
{
    std::string tapped;
    port().OnDataTap
        = [&](const std::uint8_t* d, std::size_t n) { tapped.append(reinterpret_cast<const char*>(d), n); };
    side->peerSend("#");
    loop().sleep(100);
    EXPECT_EQ(port().InBuffUsed(), 0);
    ASSERT_TRUE(pumpUntil(
        loop(), [&] { return port().InBuffUsed() == 1; }, 2000));
    EXPECT_EQ(tapped, "#");
}

TEST_P(SerialContract, FlushInBufferDropsWhatCameBeforeItAndNothingAfter)
{
    side->peerSend("old");
    loop().sleep(100); // arrived, not yet announced by any event
    port().FlushInBuffer();
    side->peerSend("new");
    ASSERT_TRUE(pumpUntil(
        loop(), [&] { return port().InBuffUsed() >= 3; }, 2000));
    loop().sleep(50);
    loop().pump();
    EXPECT_EQ(take(), "new");
}

// The link reads the input in pieces (a byte at a time while it waits for a
// prompt): what a read leaves stays, in order, and later bytes come after it.
TEST_P(SerialContract, AReadTakesFromTheFrontAndLeavesTheRestInOrder)
{
    side->peerSend("abcdef");
    ASSERT_TRUE(pumpUntil(
        loop(), [&] { return port().InBuffUsed() == 6; }, 2000));
    std::uint8_t two[2] = {};
    EXPECT_EQ(port().GetBlock(two, 2), 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(two), 2), "ab");
    EXPECT_EQ(port().InBuffUsed(), 4);
    side->peerSend("gh");
    ASSERT_TRUE(pumpUntil(
        loop(), [&] { return port().InBuffUsed() == 6; }, 2000));
    std::uint8_t more[16] = {};
    EXPECT_EQ(port().GetBlock(more, 16), 6); // no more than there is
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(more), 6), "cdefgh");
    EXPECT_EQ(port().InBuffUsed(), 0);
}

// The steps of a command wait on the serial link: the echo of the command
// comes back while it goes out and is discarded before the line end.
TEST_P(SerialContract, EchoOfACommandStaysOutOfTheReply)
{
    side->setEcho(true);
    side->answerCarriageReturn("\r\nOKREADY\r\n>", 50);
    port().FlushInBuffer();
    ASSERT_TRUE(port().PutString("VER?")) << port().lastError();
    loop().sleep(200);
    port().FlushInBuffer();
    ASSERT_TRUE(port().PutString("\r")) << port().lastError();
    std::string reply;
    pumpUntil(
        loop(),
        [&] {
            reply += take();
            return reply.find('>') != std::string::npos;
        },
        2000);
    EXPECT_NE(reply.find("OKREADY"), std::string::npos) << reply;
    EXPECT_EQ(reply.find("VER?"), std::string::npos) << reply;
}

TEST_P(SerialContract, DeviceThatGoesAwayClosesThePortAtThePump)
{
    const int errorsBefore = port().ErrorCount();
    int gone = 0;
    bool closedWhenTold = false;
    port().OnDeviceGone = [&](const std::string&) {
        ++gone;
        closedWhenTold = !port().isOpen();
    };
    side->peerGoesAway();
    EXPECT_TRUE(pumpUntil(
        loop(), [&] { return !port().isOpen(); }, 2000));
    EXPECT_EQ(gone, 1);
    EXPECT_TRUE(closedWhenTold);
    EXPECT_GT(port().ErrorCount(), errorsBefore);
    EXPECT_FALSE(port().PutString("x"));
    EXPECT_FALSE(port().OutputPending());
}

// A unit that resets: its device goes away and comes back behind the name
// it had. Opened again, the port has the framing and flow control it had.
TEST_P(SerialContract, DeviceThatComesBackIsOpenedAgainAsItWas)
{
    port().setBaud(115200);
    port().setParity(Parity::Even);
    side->peerGoesAway();
    ASSERT_TRUE(pumpUntil(
        loop(), [&] { return !port().isOpen(); }, 2000));
    EXPECT_FALSE(port().ReopenSameDevice()) << "not back yet";
    EXPECT_FALSE(port().isOpen());
    if (!side->canComeBack())
        GTEST_SKIP() << "this side's device does not come back";
    side->peerComesBack();
    ASSERT_TRUE(port().ReopenSameDevice()) << port().lastError();
    EXPECT_EQ(port().baud(), 115200);
    EXPECT_EQ(port().parity(), Parity::Even);
    int baud = 0;
    bool rtsCts = false;
    if (side->peerLine(baud, rtsCts)) {
        EXPECT_EQ(baud, 115200) << "as the device's end sees the line";
        EXPECT_TRUE(rtsCts);
    }
    ASSERT_TRUE(port().PutString("back")) << port().lastError();
    EXPECT_TRUE(idleUntil(
        loop(), [&] { return side->peerReceived() == "back"; }, 2000));
    side->peerSend("#");
    EXPECT_TRUE(pumpUntil(
        loop(), [&] { return port().InBuffUsed() == 1; }, 2000));
}

TEST_P(SerialContract, CtsReadsOnWithoutModemLines)
{
    EXPECT_TRUE(port().CTS());
}

TEST_P(SerialContract, SentBytesAreStampedWhenHandedOver)
{
    std::string tapped;
    std::int64_t at = -1;
    port().OnSentTap = [&](const std::uint8_t* d, std::size_t n, std::int64_t t) {
        tapped.append(reinterpret_cast<const char*>(d), n);
        if (at < 0)
            at = t;
    };
    loop().sleep(20);
    const std::int64_t before = loop().now();
    ASSERT_TRUE(port().PutString("abc")) << port().lastError();
    loop().sleep(200);
    loop().pump();
    EXPECT_EQ(tapped, "abc");
    EXPECT_GE(at, before);
    EXPECT_LT(at, before + 100); // at the hand-over, not after the sleep
}

INSTANTIATE_TEST_SUITE_P(Sides, SerialContract, testing::Values(FakeSides(), RealSides()),
    [](const testing::TestParamInfo<SideMaker>& info) { return info.param.name; });

#ifdef PELLOMAR_NETWORK_SIDES
// A network port is a serial port to the engine: the same rows hold.
INSTANTIATE_TEST_SUITE_P(Network, SerialContract, testing::ValuesIn(NetworkSerialSides()),
    [](const testing::TestParamInfo<SideMaker>& info) { return info.param.name; });
#endif

} // namespace
} // namespace pellomar::test

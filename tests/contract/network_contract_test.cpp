// What a network serial port owes beyond the serial contract, held against
// a station of the tests' own and against ser2net, raw and RFC 2217.
#include "contract/NetworkSides.h"
#include "platform/net/NetworkSerialPort.h"

#include <gtest/gtest.h>

namespace pellomar::test {
namespace {

class NetworkContract : public testing::TestWithParam<NetworkSideMaker> {
protected:
    void SetUp() override
    {
        side = GetParam().make();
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
    std::unique_ptr<NetworkSide> side;
};

// Telnet's command byte is an image's most common one (erased flash).
TEST_P(NetworkContract, IacBytesCrossBothWaysWhole)
{
    const std::string image = std::string(1500, '\xff') + "\xff\xfd\x2c\xff\xfa" + std::string(495, '\xff');
    ASSERT_TRUE(port().PutBlock(reinterpret_cast<const std::uint8_t*>(image.data()), int(image.size())));
    EXPECT_TRUE(idleUntil(
        loop(), [&] { return side->peerReceived().size() >= image.size(); }, 3000));
    EXPECT_EQ(side->peerReceived(), image);

    const std::string reply = "\xff\xff"
                              ">"
                              "\xff\xfb\x01";
    side->peerSend(reply);
    std::string got;
    pumpUntil(
        loop(),
        [&] {
            got += take();
            return got.size() >= reply.size();
        },
        3000);
    EXPECT_EQ(got, reply);
}

TEST_P(NetworkContract, BaudRateAndItsChangesReachTheExportedPort)
{
    if (!side->controls()) {
        EXPECT_EQ(side->exportedBaud(), -1);
        const auto notes = side->notes();
        EXPECT_TRUE(std::any_of(notes.begin(), notes.end(), [](const std::string& n) {
            return n.find("raw TCP") != std::string::npos;
        })) << testing::PrintToString(notes);
        return;
    }
    EXPECT_TRUE(idleUntil(
        loop(), [&] { return side->exportedBaud() == 38400; }, 2000))
        << side->exportedBaud();
    port().setBaud(57600);
    EXPECT_TRUE(idleUntil(
        loop(), [&] { return side->exportedBaud() == 57600; }, 2000))
        << side->exportedBaud();
    port().setBaud(115200);
    EXPECT_TRUE(idleUntil(
        loop(), [&] { return side->exportedBaud() == 115200; }, 2000))
        << side->exportedBaud();
}

// The socket takes a block at once; the port counts it until the line at
// 9600 baud (960 characters a second) can have carried it.
TEST_P(NetworkContract, OutputCountsUntilTheLineCanHaveCarriedIt)
{
    port().setBaud(9600);
    const std::string block(960, 'r');
    const std::int64_t start = loop().now();
    ASSERT_TRUE(port().PutBlock(reinterpret_cast<const std::uint8_t*>(block.data()), 960));
    loop().sleep(400);
    EXPECT_TRUE(port().OutputPending());
    EXPECT_GT(port().OutBuffUsed(), 300);
    EXPECT_TRUE(idleUntil(
        loop(), [&] { return !port().OutputPending(); }, 3000));
    EXPECT_GE(loop().now() - start, 990);
}

// Everything the port asks of ser2net with a pseudo-terminal behind it is
// answered (SET-BAUDRATE, -DATASIZE, -PARITY, -STOPSIZE, SET-CONTROL for
// hardware flow control, PURGE-DATA): no request waits out its bound.
TEST_P(NetworkContract, TheExportAnswersWhatThePortAsks)
{
    port().setBaud(115200);
    port().FlushInBuffer();
    port().PutString("x");
    loop().sleep(100);
    port().FlushOutBuffer();
    loop().sleep(NetworkSerialPort::kAnswerWaitMs + 200);
    loop().pump();
    port().ProcessCommunications();
    const auto notes = side->notes();
    EXPECT_FALSE(std::any_of(notes.begin(), notes.end(), [](const std::string& n) {
        return n.find("no answer") != std::string::npos;
    })) << testing::PrintToString(notes);
}

INSTANTIATE_TEST_SUITE_P(Exports, NetworkContract, testing::ValuesIn(NetworkSides()),
    [](const testing::TestParamInfo<NetworkSideMaker>& info) { return info.param.name; });

#ifndef _WIN32
// The station of the tests' own holds the port to what it negotiates and
// asks for, and to the purges of the flushes.
TEST(NetworkStation, RecordsNegotiationControlRequestsAndPurges)
{
    using T = TelnetCodec;
    auto side = NetworkSides().front().make();
    ASSERT_EQ(NetworkSides().front().name, "Station");
    side->port().setParity(Parity::Odd);
    ASSERT_TRUE(side->openPort()) << side->port().lastError();
    side->port().FlushInBuffer();
    const std::string block(2000, 'p');
    side->port().PutBlock(reinterpret_cast<const std::uint8_t*>(block.data()), 2000);
    side->port().FlushOutBuffer(); // still on the line at 38400 baud: purged there
    ASSERT_TRUE(idleUntil(
        side->loop(), [&] { return side->station()->purges.size() == 2; }, 2000));
    const Rfc2217Station s = *side->station();
    for (const char* n : { "WILL 0", "DO 0", "WILL 3", "DO 3", "WILL 44" })
        EXPECT_NE(std::find(s.negotiation.begin(), s.negotiation.end(), n), s.negotiation.end()) << n;
    const std::vector<std::pair<std::uint8_t, std::uint32_t>> asked { { T::SetBaudRate, 38400 },
        { T::SetDataSize, 8 }, { T::SetParity, 2 }, { T::SetStopSize, 1 }, { T::SetControl, 3 },
        { T::PurgeData, T::kPurgeReceive }, { T::PurgeData, T::kPurgeTransmit } };
    EXPECT_EQ(s.requests, asked);
}
#endif

} // namespace
} // namespace pellomar::test

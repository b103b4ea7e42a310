// The telnet/RFC 2217 codec of network serial ports: bytes in, data and
// events out, whatever the deliveries' sizes.
#include "platform/net/TelnetCodec.h"

#include <gtest/gtest.h>

namespace pellomar {
namespace {

using T = TelnetCodec;

std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s += char(b);
    return s;
}

const std::string kAgree = bytes({ T::IAC, T::DO, T::ComPortOption });

// What the codec gives for `input`, delivered in pieces of `piece` bytes.
T::Output feed(T& codec, const std::string& input, std::size_t piece, std::int64_t now = 0)
{
    T::Output all;
    for (std::size_t at = 0; at < input.size(); at += piece) {
        const std::size_t n = std::min(piece, input.size() - at);
        T::Output out = codec.receive(reinterpret_cast<const std::uint8_t*>(input.data() + at), n, now);
        all.data += out.data;
        all.reply += out.reply;
        all.events.insert(all.events.end(), out.events.begin(), out.events.end());
    }
    return all;
}

TEST(TelnetCodec, OffersBinarySuppressGoAheadAndComPortOption)
{
    T codec;
    EXPECT_EQ(codec.start(),
        bytes({ T::IAC, T::WILL, T::Binary, T::IAC, T::DO, T::Binary, T::IAC, T::WILL, T::SuppressGoAhead,
            T::IAC, T::DO, T::SuppressGoAhead, T::IAC, T::WILL, T::ComPortOption }));
}

// ser2net's greeting: its offers arrive before our answers, in any split.
// Our own offers are not answered again, what we do not want is refused
// once, and the data around the commands comes out whole.
TEST(TelnetCodec, NegotiatesAServerGreetingInEverySplit)
{
    const std::string greeting
        = bytes({ T::IAC, T::WILL, T::SuppressGoAhead, T::IAC, T::DO, T::SuppressGoAhead, T::IAC, T::WILL,
              T::Echo, T::IAC, T::DONT, T::Echo, T::IAC, T::DO, T::Binary, T::IAC, T::WILL, T::Binary, T::IAC,
              T::DO, T::ComPortOption })
        + "ab" + bytes({ T::IAC, T::IAC }) + "c";
    for (std::size_t piece = 1; piece <= greeting.size(); ++piece) {
        T codec;
        codec.start();
        const T::Output out = feed(codec, greeting, piece);
        EXPECT_EQ(out.data,
            "ab\xff"
            "c")
            << "piece " << piece;
        EXPECT_EQ(out.reply, bytes({ T::IAC, T::DONT, T::Echo })) << "piece " << piece;
        ASSERT_EQ(out.events.size(), 1u);
        EXPECT_EQ(out.events[0].kind, T::Event::Kind::ComPortAccepted);
        EXPECT_TRUE(codec.comPortAgreed());
        EXPECT_TRUE(codec.binaryBothWays());
    }
}

TEST(TelnetCodec, AnswersOffersItDidNotMakeAndRefusesUnknownOptions)
{
    T codec; // no start(): the server speaks first
    const T::Output out = feed(codec,
        bytes(
            { T::IAC, T::DO, T::Binary, T::IAC, T::WILL, T::Binary, T::IAC, T::DO, 24, T::IAC, T::WILL, 31 }),
        1);
    EXPECT_EQ(out.reply,
        bytes({ T::IAC, T::WILL, T::Binary, T::IAC, T::DO, T::Binary, T::IAC, T::WONT, 24, T::IAC, T::DONT,
            31 }));
    // Said again, an offer in force is not answered again: no loop.
    EXPECT_EQ(feed(codec, bytes({ T::IAC, T::DO, T::Binary, T::IAC, T::WILL, T::Binary }), 2).reply, "");
}

TEST(TelnetCodec, RefusedComPortOptionIsAnEventAndSendsNoRequests)
{
    T codec;
    codec.start();
    const T::Output out = feed(codec, bytes({ T::IAC, T::DONT, T::ComPortOption }), 1);
    ASSERT_EQ(out.events.size(), 1u);
    EXPECT_EQ(out.events[0].kind, T::Event::Kind::ComPortRefused);
    EXPECT_TRUE(codec.comPortRefused());
    EXPECT_EQ(codec.request(T::SetBaudRate, 115200, 0), "");
    EXPECT_EQ(codec.pendingRequests(), 0u);
}

TEST(TelnetCodec, DataDoublesIacAndKeepsCrAloneInBinary)
{
    T codec;
    codec.start();
    feed(codec, bytes({ T::IAC, T::DO, T::Binary, T::IAC, T::WILL, T::Binary }), 1);
    const std::string image = bytes({ 0xff, 0xff, '\r', 0, 0xfe, 0xff });
    EXPECT_EQ(codec.encode(reinterpret_cast<const std::uint8_t*>(image.data()), image.size()),
        bytes({ 0xff, 0xff, 0xff, 0xff, '\r', 0, 0xfe, 0xff, 0xff }));
}

// Before BINARY is agreed a CR travels as CR NUL both ways (RFC 854).
TEST(TelnetCodec, CrNulOutsideBinary)
{
    T codec;
    const std::uint8_t cr[] = { '\r' };
    EXPECT_EQ(codec.encode(cr, 1), std::string("\r\0", 2));
    EXPECT_EQ(feed(codec, std::string("a\r\0b\r\n", 6), 1).data, "a\rb\r\n");
}

TEST(TelnetCodec, EveryByteValueSurvivesEncodeAndDecodeInEverySplit)
{
    std::string all;
    for (int round = 0; round < 3; ++round)
        for (int b = 0; b < 256; ++b)
            all += char(b);
    T tool, server;
    tool.start();
    // The server's side: agreed BINARY both ways.
    feed(tool, bytes({ T::IAC, T::DO, T::Binary, T::IAC, T::WILL, T::Binary }), 3);
    feed(server, bytes({ T::IAC, T::DO, T::Binary, T::IAC, T::WILL, T::Binary }), 3);
    const std::string wire = tool.encode(reinterpret_cast<const std::uint8_t*>(all.data()), all.size());
    for (std::size_t piece : { 1, 2, 3, 7, 255, 4096 })
        EXPECT_EQ(feed(server, wire, piece).data, all) << "piece " << piece;
}

TEST(TelnetCodec, RequestsCarryTheirValuesAndAreSettledByTheirAnswers)
{
    T codec(1000);
    codec.start();
    feed(codec, kAgree, 1);
    EXPECT_EQ(codec.request(T::SetBaudRate, 115200, 0),
        bytes({ T::IAC, T::SB, T::ComPortOption, T::SetBaudRate, 0, 1, 0xc2, 0, T::IAC, T::SE }));
    // A value byte of 0xFF is doubled inside the subnegotiation too.
    EXPECT_EQ(codec.request(T::SetBaudRate, 0xff, 0),
        bytes({ T::IAC, T::SB, T::ComPortOption, T::SetBaudRate, 0, 0, 0, 0xff, 0xff, T::IAC, T::SE }));
    EXPECT_EQ(codec.request(T::PurgeData, T::kPurgeReceive, 0),
        bytes({ T::IAC, T::SB, T::ComPortOption, T::PurgeData, 1, T::IAC, T::SE }));
    EXPECT_EQ(codec.pendingRequests(), 3u);

    const std::string answers = bytes({ T::IAC, T::SB, T::ComPortOption, 101, 0, 1, 0xc2, 0, T::IAC, T::SE,
                                    T::IAC, T::SB, T::ComPortOption, 112, 1, T::IAC, T::SE })
        + "x";
    const T::Output out = feed(codec, answers, 1, 10);
    EXPECT_EQ(out.data, "x");
    ASSERT_EQ(out.events.size(), 2u);
    EXPECT_EQ(out.events[0].kind, T::Event::Kind::Answer);
    EXPECT_EQ(out.events[0].command, T::SetBaudRate);
    EXPECT_EQ(out.events[0].value, 115200u);
    EXPECT_EQ(out.events[1].command, T::PurgeData);
    EXPECT_EQ(codec.pendingRequests(), 1u); // the second baud request
}

// A server that never answers (ser2net on a pseudo-terminal leaves
// SET-CONTROL of RTS and DTR unanswered) holds nothing up: the request's
// wait ends and says so once.
TEST(TelnetCodec, UnansweredRequestsExpireOnceAfterTheirWait)
{
    T codec(1000);
    codec.start();
    feed(codec, kAgree, 1);
    codec.request(T::SetControl, 11, 100);
    codec.request(T::SetControl, 3, 600);
    EXPECT_EQ(codec.nextDeadline(), 1100);
    EXPECT_TRUE(codec.expire(1099).empty());
    auto first = codec.expire(1100);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].kind, T::Event::Kind::NoAnswer);
    EXPECT_EQ(first[0].value, 11u);
    EXPECT_EQ(T::describe(first[0].command, first[0].value), "SET-CONTROL 11");
    // Data arriving late still takes the rest of the queue along.
    const std::uint8_t b[] = { 'z' };
    const T::Output out = codec.receive(b, 1, 5000);
    ASSERT_EQ(out.events.size(), 1u);
    EXPECT_EQ(out.events[0].value, 3u);
    EXPECT_EQ(codec.pendingRequests(), 0u);
    EXPECT_TRUE(codec.expire(9000).empty());
}

TEST(TelnetCodec, ModemStateNotificationsAndMaskAnswers)
{
    T codec;
    codec.start();
    feed(codec, kAgree, 1);
    codec.request(T::SetModemStateMask, 0xff, 0);
    const T::Output out
        = feed(codec, bytes({ T::IAC, T::SB, T::ComPortOption, 107, 0x90, T::IAC, T::SE }), 2);
    ASSERT_EQ(out.events.size(), 1u);
    EXPECT_EQ(out.events[0].kind, T::Event::Kind::Notify);
    EXPECT_EQ(out.events[0].command, T::NotifyModemState);
    EXPECT_EQ(out.events[0].value, 0x90u);
    EXPECT_EQ(codec.pendingRequests(), 0u); // ser2net answers a mask with the state
}

// Whatever the server sends, telnet commands never reach the data, and
// subnegotiations of any length (or never ended) cost bounded memory.
TEST(TelnetCodec, MalformedCommandsStayOutOfTheData)
{
    struct Row {
        const char* name;
        std::string input;
        std::string data;
    };
    const Row rows[] = {
        { "other option's subnegotiation", bytes({ T::IAC, T::SB, 24, 1, 2, T::IAC, T::SE }) + "ok", "ok" },
        { "overlong subnegotiation",
            bytes({ T::IAC, T::SB, T::ComPortOption, 107 }) + std::string(5000, 'q')
                + bytes({ T::IAC, T::SE }) + "ok",
            "ok" },
        { "command inside a subnegotiation",
            bytes({ T::IAC, T::SB, T::ComPortOption, 107, T::IAC, T::NOP }) + "ok", "ok" },
        { "short baud answer", bytes({ T::IAC, T::SB, T::ComPortOption, 101, 1, T::IAC, T::SE }) + "ok",
            "ok" },
        { "NOP and GA", bytes({ T::IAC, T::NOP, 'o', T::IAC, 249, 'k' }), "ok" },
        { "stray SE", bytes({ T::IAC, T::SE }) + "ok", "ok" },
    };
    for (const Row& row : rows) {
        for (std::size_t piece : { 1, 2, 5, 100000 }) {
            T codec;
            codec.start();
            EXPECT_EQ(feed(codec, row.input, piece).data, row.data) << row.name << ", piece " << piece;
        }
    }
}

} // namespace
} // namespace pellomar

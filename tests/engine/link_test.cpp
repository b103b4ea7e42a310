// Sending on the active link, collecting answers until the prompt, and the
// timers that bound the waits.
#include "LinkFixtures.h"

#include <gtest/gtest.h>

using namespace pellomar;
using namespace pellomar::test;

namespace {

struct CollectCase {
    const char* name;
    bool ethernet;
    int minOffset;
    std::vector<std::string> blocks;
    std::string text; // what the buffer holds up to its terminator
    bool stillWaiting;
};

class Collection : public ::testing::TestWithParam<CollectCase> { };

TEST_P(Collection, FollowsThePromptRules)
{
    const auto& c = GetParam();
    PromptPeer peer(">");
    Rig rig;
    if (c.ethernet) {
        connectEthernet(rig, peer);
        ASSERT_TRUE(rig.socket.Active());
    } else {
        rig.serial.addPort(1, &peer);
        rig.serial.open();
    }
    auto& m = rig.main();
    m.SetAwaitedPrompt('>');
    m.MinPromptOffset = c.minOffset;
    m.ReceiveLength = 0;
    // What an earlier, longer answer left behind must never show.
    m.ReceiveBuffer.fill('z');
    m.ReceiveBuffer[1000] = 0;
    m.ReceiveBuffer[0] = 0;
    m.WaitingForPrompt = 1;
    for (const auto& b : c.blocks) {
        peer.say(b, rig.loop.now());
        rig.loop.pump();
    }
    EXPECT_EQ(m.WaitingForPrompt == 1, c.stillWaiting);
    EXPECT_EQ(collected(m), c.text);
    if (!c.stillWaiting) {
        EXPECT_EQ(m.ReceiveLength, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Rules, Collection,
    ::testing::Values(CollectCase { "PromptAsLastByteIsCutOff", false, 0, { "OK>" }, "OK", false },
        CollectCase { "PromptFollowedByTwoBytesKeepsPromptAndOne", false, 0, { "OK>ab" }, "OK>a", false },
        CollectCase { "PromptBelowMinOffsetDoesNotEndTheWait", false, 10, { "abc>" }, "abc>", true },
        CollectCase { "PromptAtMinOffsetEndsTheWait", false, 10, { "abc>", "efghij>" }, "abc>efghij", false },
        CollectCase { "HashEndsSerialWaitForGt", false, 0, { "ab#" }, "ab", false },
        CollectCase { "HashDoesNotEndEthernetWaitForGt", true, 0, { "ab#cd" }, "ab#cd", true },
        CollectCase { "GtEndsEthernetWait", true, 0, { "ab#c>" }, "ab#c", false },
        // A full buffer keeps the newest bytes: the 999 before the prompt.
        CollectCase { "BlockReachingIndex1000KeepsTheNewest999Bytes", false, 0,
            { std::string(998, 'x'), "yz>" }, std::string(997, 'x') + "yz", false },
        CollectCase { "BlockLargerThanTheBufferStillFindsItsPrompt", false, 0,
            { std::string(2500, 'x') + ">" }, std::string(999, 'x'), false },
        // The prompt's place counts in the answer, not in the buffer.
        CollectCase { "PromptPastTheBufferIsAtItsOffsetInTheAnswer", true, 10,
            { std::string(999, 'x'), "y>" }, std::string(998, 'x') + "y", false },
        CollectCase { "AnswerWithoutPromptIsEndedWhereItStops", false, 0, { "abc" }, "abc", true }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SendString, TextAsLongAsTheFreeSpaceIsRefused)
{
    ScriptedPeer peer;
    peer.ctsOn = false; // nothing drains
    SerialRig rig(&peer);
    auto& m = rig.main();
    m.SendString(std::string(4000, 'a'));
    ASSERT_EQ(rig.serial.OutBuffFree(), 96);
    m.SendString(std::string(96, 'b'));
    EXPECT_EQ(
        rig.op.texts(), std::vector<std::string> { "Error! Communications Port Output Buffer Overflow" });
    m.SendString(std::string(95, 'c'));
    EXPECT_EQ(rig.serial.OutBuffFree(), 1);
    EXPECT_EQ(rig.op.boxes.size(), 1u);
}

TEST(SendString, SerialLinkWinsWhenBothAreUp)
{
    PromptPeer serialPeer(">"), netPeer(">");
    Rig rig;
    connectEthernet(rig, netPeer);
    rig.serial.addPort(1, &serialPeer);
    rig.serial.open();
    const auto before = rig.socket.sent.size();
    rig.main().SendString("run\r");
    rig.loop.pump();
    EXPECT_EQ(rig.serial.sentTo(1), "run\r");
    EXPECT_EQ(rig.socket.sent.size(), before);
}

TEST(SendByte, BlockAsLargeAsTheFreeSpaceIsSent)
{
    ScriptedPeer peer;
    SerialRig rig(&peer);
    const std::string block(4096, 'z');
    rig.main().SendByte(4096, reinterpret_cast<const std::uint8_t*>(block.data()));
    EXPECT_EQ(peer.received, block);
    EXPECT_TRUE(rig.op.boxes.empty());
    EXPECT_EQ(rig.progress().CancelRequested, 0);
}

TEST(SendByte, SerialFailuresCancelWithTheirMessage)
{
    struct Case {
        const char* message;
        std::function<void(FakeSerialPort&, ScriptedPeer&)> setUp;
        std::int64_t elapsed;
    };
    const std::vector<Case> cases = {
        { "Error! Communications Port Output Buffer Overflow. Cancel upload.",
            [](FakeSerialPort& s, ScriptedPeer& p) {
                p.ctsOn = false;
                s.PutString("x"); // one byte less free space than the block
            },
            0 },
        { "Error! Output Buffer never empties. Check RS232 connection. Cancel upload.",
            [](FakeSerialPort&, ScriptedPeer& p) { p.ctsOn = false; }, 15000 },
        { "Error! CTS line not set. Check RS232 connection. Cancel upload.",
            [](FakeSerialPort&, ScriptedPeer& p) {
                p.onBytes = [&p](std::string_view, std::int64_t) { p.ctsOn = false; };
            },
            5000 }, // the block left when it was handed over: no drain step
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        ScriptedPeer peer;
        SerialRig rig(&peer);
        c.setUp(rig.serial, peer);
        const std::string block(4096, 'q');
        rig.main().SendByte(4096, reinterpret_cast<const std::uint8_t*>(block.data()));
        EXPECT_EQ(rig.op.texts(), std::vector<std::string> { c.message });
        EXPECT_EQ(rig.progress().CancelRequested, 1);
        EXPECT_EQ(rig.loop.now(), c.elapsed);
    }
}

TEST(SendByte, SocketRetriesUntilTheBlockIsTaken)
{
    PromptPeer peer(">");
    Rig rig;
    connectEthernet(rig, peer);
    rig.socket.refuseSends = 3;
    const auto before = peer.received.size();
    rig.main().SendByte(5, reinterpret_cast<const std::uint8_t*>("hello"));
    EXPECT_EQ(peer.received.substr(before), "hello");
    EXPECT_EQ(rig.progress().CancelRequested, 0);
}

TEST(SendByte, SocketRetryEndsAndCancelsWhenTheConnectionIsGone)
{
    PromptPeer peer(">");
    Rig rig;
    connectEthernet(rig, peer);
    rig.socket.refuseSends = 1000000;
    int drops = 0;
    // The link goes down while the block keeps being refused.
    auto timer = rig.loop.createTimer();
    timer->setInterval(50);
    timer->OnTimer = [&] {
        ++drops;
        rig.socket.dropFromPeer();
    };
    timer->setEnabled(true);
    const auto start = rig.loop.now();
    rig.main().SendByte(5, reinterpret_cast<const std::uint8_t*>("hello"));
    EXPECT_EQ(drops, 1);
    EXPECT_EQ(rig.progress().CancelRequested, 1);
    EXPECT_LT(rig.loop.now() - start, 100);
}

// A unit that stays connected but reads nothing more: the retry gives up
// after 15000 steps, as the serial link does with an output buffer that
// never drains, instead of waiting for ever.
TEST(SendByte, SocketRetryGivesUpWhenTheConnectionTakesNoData)
{
    PromptPeer peer(">");
    Rig rig;
    connectEthernet(rig, peer);
    rig.socket.refuseSends = 1000000;
    const auto start = rig.loop.now();
    rig.main().SendByte(5, reinterpret_cast<const std::uint8_t*>("hello"));
    EXPECT_EQ(rig.op.texts(),
        std::vector<std::string> {
            "Error! Ethernet connection does not take data. Check Ethernet connection. "
            "Cancel upload." });
    EXPECT_EQ(rig.progress().CancelRequested, 1);
    EXPECT_GE(rig.loop.now() - start, 15000);
    EXPECT_LT(rig.loop.now() - start, 15100);
    EXPECT_TRUE(rig.socket.Active());
}

TEST(SendByte, BlockNeverGoesIntoAConnectionMadeAfterItWasHandedOver)
{
    PromptPeer peer(">");
    Rig rig;
    rig.socket.connectDelayMs = 0;
    rig.socket.dropAsError = true;
    connectEthernet(rig, peer);
    ASSERT_EQ(rig.socket.opens, 1);
    // The link drops just as the block is handed over: the reset arrives
    // with SendByte's first event processing, and the one reconnect
    // succeeds there.
    rig.socket.dropFromPeer();
    rig.main().SendByte(5, reinterpret_cast<const std::uint8_t*>("hello"));
    EXPECT_EQ(rig.socket.opens, 2);
    EXPECT_TRUE(rig.socket.Active());
    EXPECT_EQ(rig.socket.sent.find("hello"), std::string::npos);
    EXPECT_EQ(rig.progress().CancelRequested, 1);
}

TEST(SendCommandAndWait, SerialDropsTheEchoAndEndsWithCarriageReturn)
{
    ScriptedPeer peer;
    std::vector<std::int64_t> crAt;
    peer.onBytes = [&](std::string_view in, std::int64_t now) {
        peer.say(in, now); // echo
        if (in.find('\r') != std::string_view::npos) {
            crAt.push_back(now);
            peer.say("\r\nOK 1\r\n>", now + 3);
        }
    };
    SerialRig rig(&peer);
    auto& m = rig.main();
    m.CommandText = "VER?";
    m.SendCommandAndWait(2000);
    EXPECT_EQ(peer.received, "VER?\r");
    ASSERT_EQ(crAt.size(), 1u);
    EXPECT_GE(crAt[0], 200);
    EXPECT_EQ(m.TimedOut, 0);
    EXPECT_EQ(m.WaitingForPrompt, 0);
    // The command's echo was discarded; the echo of CR came after the pause.
    EXPECT_EQ(collected(m), "\r\r\nOK 1\r\n");
    EXPECT_FALSE(m.CommandTimer->enabled());
}

TEST(SendCommandAndWait, EthernetKeepsEverythingAndEndsWithCrLf)
{
    PromptPeer peer(">");
    Rig rig;
    connectEthernet(rig, peer);
    peer.onBytes = [&](std::string_view in, std::int64_t now) {
        peer.say(in, now); // a unit that echoes even over TCP
        if (in == "\r\n")
            peer.say("\r\nREADY\r\n>", now + 3);
    };
    auto& m = rig.main();
    const auto before = rig.socket.sent.size();
    m.CommandText = "STATUS?";
    m.SendCommandAndWait(6000);
    EXPECT_EQ(rig.socket.sent.substr(before), "STATUS?\r\n");
    EXPECT_EQ(m.TimedOut, 0);
    EXPECT_EQ(collected(m), "STATUS?\r\n\r\nREADY\r\n");
}

TEST(SendCommandAndWait, StepBoundEndsTheWait)
{
    ScriptedPeer peer;
    SerialRig rig(&peer);
    auto& m = rig.main();
    m.CommandText = "X";
    m.SendCommandAndWait(280);
    EXPECT_EQ(m.TimedOut, 1);
    EXPECT_EQ(m.WaitingForPrompt, 0);
    EXPECT_EQ(rig.loop.now(), 200 + 280);
    EXPECT_TRUE(rig.op.boxes.empty());
}

TEST(SendCommandAndWait, LostSocketEndsTheWaitWithoutAMessage)
{
    PromptPeer peer(">");
    Rig rig;
    connectEthernet(rig, peer);
    peer.answering = false;
    auto& m = rig.main();
    auto timer = rig.loop.createTimer();
    timer->setInterval(1000);
    timer->OnTimer = [&] { rig.socket.dropFromPeer(); };
    timer->setEnabled(true);
    const auto start = rig.loop.now();
    m.CommandText = "X";
    m.SendCommandAndWait(6000);
    EXPECT_EQ(m.TimedOut, 1);
    EXPECT_LE(rig.loop.now() - start, 1002);
    EXPECT_TRUE(rig.op.boxes.empty());
}

TEST(CommandTimer, ExpiryDuringASerialWaitShowsTheMessageOnceThenEndsTheWait)
{
    ScriptedPeer peer;
    SerialRig rig(&peer);
    auto& m = rig.main();
    rig.op.boxMs = 1000;
    int timedOutWhileBoxOpen = -1;
    rig.op.onBox = [&](const Box&) { timedOutWhileBoxOpen = m.TimedOut; };
    m.CommandText = "X";
    m.SendCommandAndWait(100000);
    EXPECT_EQ(rig.op.texts(),
        std::vector<std::string> {
            "Timeout error! Connection failure! Please check RS232/Ethernet connection. "
            "Exiting script." });
    EXPECT_EQ(rig.op.boxes[0].at, 15000);
    EXPECT_EQ(timedOutWhileBoxOpen, 0);
    EXPECT_EQ(m.TimedOut, 1);
    EXPECT_EQ(rig.progress().CancelRequested, 1);
    EXPECT_EQ(m.WaitingForPrompt, 1); // collection goes on until a prompt
}

TEST(SendCOMCmd_GetPrompt, SerialWaitsTicksOfTheAwaitedPrompt)
{
    struct Case {
        const char* name;
        int probing;
        char answer;
        bool found;
        std::int64_t elapsed;
    };
    for (const auto& c : { Case { "ProbeFindsPrompt", 1, '>', true, 2 },
             Case { "ProbeTimesOutAfter8Ticks", 1, '#', false, 440 },
             Case { "NormalWaitIsPromptWaitTicks", 0, 0, false, 400 * 55 } }) {
        SCOPED_TRACE(c.name);
        PromptPeer peer(std::string(1, c.answer));
        peer.answering = c.answer != 0;
        SerialRig rig(&peer);
        auto& m = rig.main();
        m.SetAwaitedPrompt('>');
        m.ProbingPrompt = c.probing;
        EXPECT_EQ(m.SendCOMCmd_GetPrompt("\r"), c.found);
        EXPECT_EQ(peer.received, "\r");
        EXPECT_NEAR(double(rig.loop.now()), double(c.elapsed), 2.0);
    }
}

TEST(SendCOMCmd_GetPrompt, EthernetWithoutLinkConnectsFirst)
{
    PromptPeer peer(">");
    Rig rig;
    rig.socket.listen("127.0.0.1", 3000, &peer);
    auto& m = rig.main();
    m.SetAwaitedPrompt('>');
    EXPECT_TRUE(m.SendCOMCmd_GetPrompt("\r"));
    EXPECT_TRUE(rig.socket.Active());
    EXPECT_EQ(m.MinPromptOffset, 0);
}

TEST(SendCOMCmd_GetPrompt, NoLinkAtAllReturnsFalse)
{
    Rig rig;
    EXPECT_FALSE(rig.main().SendCOMCmd_GetPrompt("\r"));
    EXPECT_EQ(rig.op.texts(),
        std::vector<std::string> {
            "Error! Cannot connect to server/lost connection. Verify IP Address and Port #" });
}

TEST(EthernetDisplay, ReceivedTextIsShownWithBackspacePairsAfterIt)
{
    PromptPeer peer(">");
    Rig rig;
    connectEthernet(rig, peer);
    rig.terminal.written.clear();
    peer.say("ab\bc", rig.loop.now());
    rig.loop.pump();
    EXPECT_EQ(rig.terminal.written, "ab\bc \b");
    rig.terminal.written.clear();
    peer.say(std::string("xy\0z", 4), rig.loop.now());
    rig.loop.pump();
    EXPECT_EQ(rig.terminal.written, "xy");
}

TEST(EthernetDisplay, MoreThanTheDisplayBufferIsShownOnceInFull)
{
    PromptPeer peer(">");
    Rig rig;
    connectEthernet(rig, peer);
    rig.terminal.written.clear();
    std::string big;
    for (int i = 0; i < 2500; ++i)
        big.push_back(char('a' + i % 26));
    peer.say(big, rig.loop.now());
    rig.loop.pump();
    EXPECT_EQ(rig.terminal.written, big);
}

TEST(KeepAlive, SendsCrLfOnlyOnAnIdleEthernetLink)
{
    struct Case {
        const char* name;
        bool serialToo;
        int probing;
        int enabled;
        bool sends;
    };
    for (const auto& c :
        { Case { "IdleEthernet", false, 0, 1, true }, Case { "WhileProbing", false, 1, 1, false },
            Case { "AfterAKeyOrDuringAScript", false, 0, 0, false },
            Case { "SerialOpenTooGoesToSerial", true, 0, 1, true } }) {
        SCOPED_TRACE(c.name);
        PromptPeer peer(">"), serialPeer(">");
        Rig rig;
        connectEthernet(rig, peer);
        if (c.serialToo) {
            rig.serial.addPort(1, &serialPeer);
            rig.serial.open();
        }
        auto& m = rig.main();
        m.ProbingPrompt = c.probing;
        m.KeepAliveEnabled = c.enabled;
        const auto before = rig.socket.sent.size();
        rig.loop.advance(6010);
        const std::string got = c.serialToo ? rig.serial.sentTo(1) : rig.socket.sent.substr(before);
        EXPECT_EQ(got, c.sends ? "\r\n" : "");
    }
}

TEST(KeepAlive, NothingOnTheSerialLinkAlone)
{
    PromptPeer peer(">");
    SerialRig rig(&peer);
    rig.loop.advance(13000);
    EXPECT_EQ(rig.serial.sentTo(1), "");
}

} // namespace

// A device that goes away under a block ends the upload at once with its own
// message, whichever wait the block is in, instead of counting the wait's
// steps to a message about the output buffer or CTS.
TEST(SendByte, DeviceGoneUnderABlockStopsAtOnce)
{
    struct Case {
        const char* name;
        double bytesPerMs;
        bool ctsOffOnData;
    };
    const std::vector<Case> cases = {
        { "while the block drains", 1, false },
        { "while CTS is off", 0, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer;
        if (c.ctsOffOnData)
            peer.onBytes = [&peer](std::string_view, std::int64_t) { peer.ctsOn = false; };
        SerialRig rig(&peer);
        rig.serial.drainBytesPerMs = c.bytesPerMs;
        auto timer = rig.loop.createTimer();
        timer->setInterval(100);
        timer->OnTimer = [&] {
            timer->setEnabled(false);
            peer.drop = true;
        };
        timer->setEnabled(true);
        const std::string block(2000, 'q');
        rig.main().SendByte(2000, reinterpret_cast<const std::uint8_t*>(block.data()));
        EXPECT_EQ(rig.op.texts(), std::vector<std::string> { "Error! Communications lost." });
        EXPECT_EQ(rig.progress().CancelRequested, 1);
        EXPECT_LT(rig.loop.now(), 200);
        rig.loop.pump(); // the port closes with the event that reports it
        EXPECT_FALSE(rig.serial.isOpen());
    }
}

// The echo of a command comes back while the command goes out, and the
// pause before the line end discards it.
TEST(SendCommandAndWait, EchoOfTheCommandIsNotCollected)
{
    PromptPeer peer(">", true);
    SerialRig rig(&peer);
    auto& m = rig.main();
    m.CommandText = "SHOW STATUS #1";
    m.SendCommandAndWait(2000);
    EXPECT_EQ(m.TimedOut, 0);
    EXPECT_EQ(collected(m), "\r");
    EXPECT_EQ(peer.received, "SHOW STATUS #1\r");
}

// Reading a transcript back and playing the unit's side of it, in virtual
// time: what the replay waits for, what it sends when, and what it says when
// the tool does something else.
#include "ReplayText.h"
#include "replay/ReplayEngine.h"

#include <gtest/gtest.h>
#include <optional>

using namespace pellomar::replay;
using pellomar::test::kHeadLines;
using pellomar::test::TranscriptHead;
using pellomar::test::TranscriptLine;

namespace {

std::string L(std::int64_t ms, const std::string& tag, const std::string& text)
{
    return TranscriptLine(ms, tag, text);
}

std::uint32_t crcOf(const std::string& bytes)
{
    Crc32 c;
    c.add(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return c.value();
}

std::string hex8(std::uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08x", v);
    return text;
}

std::string pseudoRandom(std::size_t n, std::uint32_t seed = 5)
{
    std::string s(n, '\0');
    for (auto& c : s) {
        seed = seed * 1664525u + 1013904223u;
        c = char(seed >> 24);
    }
    return s;
}

struct Timed {
    std::int64_t at;
    Action action;
};

// Drives an engine in virtual time and keeps what it did, with when.
class Player {
public:
    explicit Player(const std::string& text, ReplayOptions options = {})
    {
        auto parsed = ParseRecording(text);
        if (!parsed.recording) {
            ADD_FAILURE() << parsed.error;
            return;
        }
        engine.emplace(*parsed.recording, options, 0);
        take();
    }
    void until(std::int64_t t)
    {
        for (;;) {
            const std::int64_t next = engine->nextTime();
            if (next < 0 || next > t)
                break;
            now = std::max(now, next);
            engine->poll(now);
            take();
        }
        now = std::max(now, t);
        engine->poll(now);
        take();
    }
    void send(const std::string& bytes)
    {
        engine->received(bytes, now);
        take();
    }
    void connect()
    {
        engine->connected(now);
        take();
    }
    void disconnect()
    {
        engine->disconnected(now);
        take();
    }
    // The bytes sent to the tool so far, and when each piece went.
    std::string sent() const
    {
        std::string all;
        for (const Timed& t : actions)
            if (t.action.kind == Action::Kind::Send)
                all += t.action.bytes;
        return all;
    }
    std::optional<std::int64_t> timeOf(Action::Kind kind, int nth = 0) const
    {
        for (const Timed& t : actions)
            if (t.action.kind == kind && nth-- == 0)
                return t.at;
        return std::nullopt;
    }
    std::vector<std::pair<std::int64_t, std::string>> sends() const
    {
        std::vector<std::pair<std::int64_t, std::string>> out;
        for (const Timed& t : actions)
            if (t.action.kind == Action::Kind::Send)
                out.emplace_back(t.at, t.action.bytes);
        return out;
    }

    std::optional<ReplayEngine> engine;
    std::int64_t now = 0;
    std::vector<Timed> actions;
    std::vector<std::string> messages;

private:
    void take()
    {
        for (Action& a : engine->takeActions())
            actions.push_back({ now, std::move(a) });
        for (std::string& m : engine->takeMessages())
            messages.push_back(std::move(m));
    }
};

// The start of a run over TCP: connected, the line end of the prompt check
// and its two answers, read 200 ms later while the tool sent the second line end.
std::string tcpStart()
{
    return TranscriptHead() + L(1, "tcp", "connecting to 127.0.0.1:3000")
        + L(2, "tcp", "connected to 127.0.0.1:3000") + L(4, "tcp>", "\\r") + L(205, "tcp>", "\\r\\n")
        + L(205, "tcp<", "\\r\\n#") + L(208, "tcp<", "\\r\\n#");
}

TEST(ReplayCrc32, KnownValueWhateverThePieces)
{
    const std::string text = "123456789";
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        Crc32 c;
        c.add(reinterpret_cast<const std::uint8_t*>(text.data()), cut);
        c.add(reinterpret_cast<const std::uint8_t*>(text.data()) + cut, text.size() - cut);
        EXPECT_EQ(c.value(), 0xcbf43926u) << cut;
    }
}

TEST(ReplayRecording, EscapesReadBackToEveryByte)
{
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(char(b));
    EXPECT_EQ(Unescape(Escape(all)), all);
    EXPECT_EQ(Escape("LF 1 2\r\n\\\t\x7f"), "LF 1 2\\r\\n\\\\\\t\\x7f");
    for (const char* bad : { "\\", "\\q", "\\x4", "\\xg0", "ab\\x" })
        EXPECT_FALSE(Unescape(bad).has_value()) << bad;
}

TEST(ReplayRecording, StepsOfTheRecordedLinkInTheOrderTheToolSawThem)
{
    const std::string data = pseudoRandom(3000);
    const std::string text = tcpStart() + L(300, "status", "Reading script file. Please wait....")
        + L(310, "com>", "\\r") + L(400, "tcp>", "LF 20000 3064 1234 2.1\\r")
        + L(4400, "data", "begins: 3064 bytes") + L(4401, "tcp>", Escape(std::string(64, 'x')))
        + L(4402, "tcp>data", "3000 bytes, crc32 " + hex8(crcOf(data)))
        + L(4403, "data", "sent 3064 of 3064 bytes, sum16 1234, crc32 00000000") + L(5000, "tcp", "closed");
    const auto parsed = ParseRecording(text);
    ASSERT_TRUE(parsed.recording) << parsed.error;
    const Recording& r = *parsed.recording;
    EXPECT_EQ(r.link, LinkKind::Tcp);
    EXPECT_EQ(r.program, "pellomar-run 2.02 flash.sld");
    EXPECT_EQ(r.setup.at("settings"), "none: the built-in defaults");
    using K = Step::Kind;
    const std::vector<std::pair<K, int>> expected = { { K::ToolConnects, 9 }, { K::ToolBytes, 10 },
        { K::ToolBytes, 11 }, { K::UnitBytes, 12 }, { K::UnitBytes, 13 }, { K::ToolBytes, 16 },
        { K::ToolBytes, 18 }, { K::ToolData, 19 }, { K::UnitCloses, 21 } };
    ASSERT_EQ(r.steps.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(r.steps[i].kind, expected[i].first) << i;
        EXPECT_EQ(r.steps[i].line, expected[i].second) << i;
    }
    EXPECT_EQ(r.steps[0].line, kHeadLines + 2);
    EXPECT_EQ(r.steps[2].bytes, "\r\n");
    EXPECT_EQ(r.steps[2].ms, 205);
    EXPECT_EQ(r.steps[7].length, 3000u);
    EXPECT_EQ(r.steps[7].crc, crcOf(data));
}

TEST(ReplayRecording, OwnCloseAndResetAreToldApart)
{
    const std::string text = tcpStart() + L(300, "tcp", "closing") + L(300, "tcp", "closed")
        + L(400, "tcp", "connecting to 127.0.0.1:3000") + L(401, "tcp", "connected to 127.0.0.1:3000")
        + L(900, "tcp", "error (general, 10054)");
    const auto parsed = ParseRecording(text);
    ASSERT_TRUE(parsed.recording) << parsed.error;
    const auto& steps = parsed.recording->steps;
    ASSERT_EQ(steps.size(), 8u);
    EXPECT_EQ(steps[5].kind, Step::Kind::ToolCloses);
    EXPECT_EQ(steps[6].kind, Step::Kind::ToolConnects);
    EXPECT_EQ(steps[7].kind, Step::Kind::UnitResets);
}

struct RefusalRow {
    const char* name;
    std::string text;
    std::string error; // a part of it
};

void PrintTo(const RefusalRow& row, std::ostream* os)
{
    *os << row.name;
}

class ReplayRefusal : public ::testing::TestWithParam<RefusalRow> { };

TEST_P(ReplayRefusal, SaysWhatIsMissingOrWrong)
{
    const auto parsed = ParseRecording(GetParam().text);
    EXPECT_FALSE(parsed.recording);
    EXPECT_NE(parsed.error.find(GetParam().error), std::string::npos) << parsed.error;
}

std::string withoutSetup(const std::string& key)
{
    std::string out;
    std::size_t pos = 0;
    const std::string text = tcpStart();
    while (pos < text.size()) {
        const auto end = text.find('\n', pos);
        const std::string line = text.substr(pos, end + 1 - pos);
        pos = end + 1;
        if (key.empty() ? line.find(" setup ") == std::string::npos
                        : line.find(" setup " + key + " ") == std::string::npos)
            out += line;
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Transcripts, ReplayRefusal,
    ::testing::Values(RefusalRow { "OldTranscriptWithoutSetupLines", withoutSetup(""),
                          "it lacks the transcript's format (setup transcript), the link (setup link), the "
                          "serial framing and baud "
                          "(setup serial), the settings that decide the bytes (prompts, loader command, "
                          "upload word) (setup unit), "
                          "the settings file's SHA-256 (setup settings) and the script's SHA-256 (setup "
                          "script): it was written by "
                          "an older Pellomar" },
        RefusalRow { "WithoutTheScriptsHash", withoutSetup("script"),
            "it lacks the script's SHA-256 (setup script):" },
        RefusalRow { "WithoutTheLink", withoutSetup("link"), "it lacks the link (setup link):" },
        RefusalRow { "LaterFormat", TranscriptHead() + L(1, "setup", "transcript 3"),
            "its format (setup transcript 3) is not 2" },
        RefusalRow { "LineOfAnotherKind", tcpStart() + "garbage\n", "line 14 is not a transcript line" },
        RefusalRow { "BadEscape", tcpStart() + L(300, "tcp>", "\\x4"), "line 14 holds no bytes" },
        RefusalRow {
            "BadDataSummary", tcpStart() + L(300, "tcp>data", "12 bytes"), "line 14 is no data summary" },
        RefusalRow {
            "DeviceWithoutItsComNumber", TranscriptHead("device /dev/ttyUSB0"), "names no COM number" },
        RefusalRow { "BothLinksHeard",
            TranscriptHead("settings") + L(1, "com", "COM 3 open at 38400 baud") + L(2, "com<", "\\r\\n>")
                + L(3, "tcp<", "\\r\\n>"),
            "used both a serial port and Ethernet" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReplayRecording, SerialStepsAreThoseOfTheUnitsPortOnly)
{
    // The search of the settings probed COM 1, which never answered, then found the unit on COM 3.
    const std::string text = TranscriptHead("settings") + L(1, "com", "COM 1 open at 38400 baud")
        + L(2, "com>", "\\r") + L(500, "com", "COM 1 closed") + L(501, "com", "COM 3 open at 38400 baud")
        + L(502, "com>", "\\r") + L(505, "com<", "\\r\\n#") + L(900, "com", "COM 3 closed: device went away");
    const auto parsed = ParseRecording(text);
    ASSERT_TRUE(parsed.recording) << parsed.error;
    const Recording& r = *parsed.recording;
    EXPECT_EQ(r.link, LinkKind::Serial);
    EXPECT_EQ(r.com, 3);
    ASSERT_EQ(r.steps.size(), 3u);
    EXPECT_EQ(r.steps[0].line, kHeadLines + 5);
    EXPECT_EQ(r.steps[2].kind, Step::Kind::DeviceGone);

    const auto named = ParseRecording(
        TranscriptHead("device /dev/pts/4 (COM 16)") + L(1, "com", "COM 16 open at 9600 baud"));
    ASSERT_TRUE(named.recording) << named.error;
    EXPECT_EQ(named.recording->com, 16);
}

TEST(ReplayRecording, StalledUploadStopsReadingAfterTheLastDataTheLinkTook)
{
    const std::string head = tcpStart() + L(300, "tcp>", "LF 20000 9000 1234 2.1\\r")
        + L(4300, "data", "begins: 9000 bytes") + L(4301, "tcp>", "abc")
        + L(4302, "tcp>data", "5000 bytes, crc32 0000abcd");
    const std::string stalled = head
        + L(9000, "tcp<", "\\r\\nERROR upload timed out after 0 of 9000 bytes\\r\\n>")
        + L(20000, "data",
            "sent 5003 of 9000 bytes, sum16 0000, crc32 00000000" + std::string(kLinkStoppedTaking));
    const auto parsed = ParseRecording(stalled);
    ASSERT_TRUE(parsed.recording) << parsed.error;
    const auto& steps = parsed.recording->steps;
    ASSERT_GE(steps.size(), 3u);
    EXPECT_EQ(steps[steps.size() - 3].kind, Step::Kind::ToolData);
    EXPECT_EQ(steps[steps.size() - 2].kind, Step::Kind::StopsReading);
    EXPECT_EQ(steps.back().kind, Step::Kind::UnitBytes);

    // A link that dropped also took no more: that is the drop, not a stall.
    const auto dropped = ParseRecording(head + L(4400, "tcp", "closed")
        + L(4500, "data",
            "sent 5003 of 9000 bytes, sum16 0000, crc32 00000000" + std::string(kLinkStoppedTaking)));
    ASSERT_TRUE(dropped.recording) << dropped.error;
    for (const Step& s : dropped.recording->steps)
        EXPECT_NE(s.kind, Step::Kind::StopsReading);
}

TEST(ReplayEngine, UnitAnswersAfterWhatTheToolSentBeforeItAndAtTheRecordedDelay)
{
    Player p(tcpStart() + L(400, "tcp>", "after\\r") + L(500, "tcp<", "\\r\\nERROR unknown command\\r\\n#"));
    ASSERT_TRUE(p.engine);
    EXPECT_TRUE(p.engine->listensAtStart());
    p.until(100);
    p.connect();
    p.until(110);
    p.send("\r");
    p.until(290);
    EXPECT_EQ(p.sent(), "") << "the first answer follows the second line end in the recording";
    p.send("\r\n");
    p.until(1000);
    const auto sends = p.sends();
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_EQ(sends[0], std::make_pair(std::int64_t(290), std::string("\r\n#")));
    EXPECT_EQ(sends[1], std::make_pair(std::int64_t(293), std::string("\r\n#")));
    p.send("after\r");
    p.until(1099);
    EXPECT_EQ(p.sends().size(), 2u);
    p.until(1100);
    EXPECT_EQ(p.sends().size(), 3u);
    p.disconnect();
    EXPECT_TRUE(p.engine->finished());
    EXPECT_TRUE(p.engine->passed());
    EXPECT_TRUE(p.messages.empty());
}

// One byte at a time plays exactly as one block: the same bytes at the same times.
TEST(ReplayEngine, SplitDeliveryPlaysAsOneBlock)
{
    const std::string text = tcpStart() + L(400, "tcp>", "LOADR\\r\\n") + L(900, "tcp>", "\\r")
        + L(1100, "tcp<", "\\r\\nLoader ready\\r\\n>\\r\\n>");
    std::vector<std::pair<std::int64_t, std::string>> whole;
    for (const std::size_t piece : { std::size_t(100), std::size_t(1), std::size_t(2), std::size_t(3) }) {
        SCOPED_TRACE(piece);
        Player p(text);
        p.connect();
        const auto deliver = [&](const std::string& bytes) {
            for (std::size_t i = 0; i < bytes.size(); i += piece)
                p.send(bytes.substr(i, piece));
        };
        p.until(100);
        deliver("\r\r\n");
        p.until(1000);
        deliver("LOADR\r\n\r");
        p.until(5000);
        p.disconnect();
        EXPECT_TRUE(p.engine->passed()) << (p.messages.empty() ? "" : p.messages.front());
        EXPECT_EQ(p.sent(), "\r\n#\r\n#\r\nLoader ready\r\n>\r\n>");
        if (whole.empty())
            whole = p.sends();
        else
            EXPECT_EQ(p.sends(), whole);
    }
}

TEST(ReplayEngine, DivergenceNamesTheLineAndBothLines)
{
    const std::string text
        = tcpStart() + L(400, "tcp>", "LF 10000 307200 4444 1.00\\r") + L(4400, "data", "begins");
    const int headerLine = kHeadLines + 7;
    for (const bool inPieces : { false, true }) {
        SCOPED_TRACE(inPieces);
        Player p(text);
        p.connect();
        p.send("\r\r\n");
        p.until(1000);
        if (inPieces) {
            p.send("LF 10000 307200 4445");
            p.until(1050);
            EXPECT_TRUE(p.messages.empty()) << "the rest of the line is still to come";
            p.send(" 1.00\r");
        } else {
            p.send("LF 10000 307200 4445 1.00\r");
        }
        p.until(p.now + 99);
        EXPECT_TRUE(p.messages.empty()) << "a line feed may still follow the carriage return";
        p.until(p.now + 1);
        ASSERT_EQ(p.messages.size(), 1u);
        EXPECT_EQ(p.messages[0],
            "replay: line " + std::to_string(headerLine)
                + ": expected \"LF 10000 307200 4444 1.00\\r\", got \"LF 10000 307200 4445 1.00\\r\"");
        EXPECT_TRUE(p.engine->finished());
        EXPECT_FALSE(p.engine->passed());
        EXPECT_TRUE(p.timeOf(Action::Kind::Finish));
    }
}

TEST(ReplayEngine, LineWithoutItsEndIsShownAfterAQuietMoment)
{
    Player p(tcpStart() + L(400, "tcp>", "BOARD?") + L(600, "tcp>", "\\r\\n"));
    p.connect();
    p.send("\r\r\n");
    p.until(500);
    p.send("BOARX?");
    p.until(560);
    EXPECT_TRUE(p.messages.empty());
    p.until(700);
    ASSERT_EQ(p.messages.size(), 1u);
    EXPECT_EQ(p.messages[0], "replay: line 14: expected \"BOARD?\", got \"BOARX?\"");
}

TEST(ReplayEngine, GoingOnAfterADivergenceKeepsPlayingTheRecording)
{
    const std::string text = tcpStart() + L(400, "tcp>", "_first\\r") + L(450, "tcp<", "\\r\\n#")
        + L(500, "tcp>", "BOARD?") + L(700, "tcp>", "\\r\\n") + L(705, "tcp<", "\\r\\nPELLOMAR\\r\\n#")
        + L(800, "tcp>", "last\\r") + L(850, "tcp<", "\\r\\n#");
    ReplayOptions go;
    go.goOn = true;
    Player p(text, go);
    p.connect();
    p.send("\r\r\n");
    p.until(1000);
    p.send("_frst\r");
    p.until(1100);
    p.send("BOARX?\r\n"); // the line end of the recording's next line comes with it
    p.until(1300);
    p.send("last\r");
    p.until(2000);
    p.disconnect();
    ASSERT_EQ(p.messages.size(), 2u);
    EXPECT_EQ(p.messages[0], "replay: line 14: expected \"_first\\r\", got \"_frst\\r\"");
    EXPECT_EQ(p.messages[1], "replay: line 16: expected \"BOARD?\", got \"BOARX?\\r\\n\"");
    EXPECT_EQ(p.sent(), "\r\n#\r\n#\r\n#\r\nPELLOMAR\r\n#\r\n#");
    EXPECT_TRUE(p.engine->finished());
    EXPECT_EQ(p.engine->divergences(), 2);
}

TEST(ReplayEngine, UploadDataIsComparedByLengthAndCrc32)
{
    const std::string data = pseudoRandom(3000);
    const std::string text = tcpStart() + L(400, "tcp>", "LF 20000 3064 b177 2.1\\r")
        + L(4400, "data", "begins") + L(4401, "tcp>", Escape(data.substr(0, 64)))
        + L(4402, "tcp>data", "2936 bytes, crc32 " + hex8(crcOf(data.substr(64))))
        + L(5402, "tcp<", "\\r\\nOK 3000 bytes at 20000\\r\\n>");
    for (const bool changed : { false, true }) {
        SCOPED_TRACE(changed);
        Player p(text);
        p.connect();
        p.send("\r\r\nLF 20000 3064 b177 2.1\r");
        std::string sent = data;
        if (changed)
            sent[2000] = char(sent[2000] ^ 1);
        for (std::size_t i = 0; i < sent.size(); i += 700)
            p.send(sent.substr(i, 700));
        p.until(3000);
        if (!changed) {
            EXPECT_TRUE(p.messages.empty());
            EXPECT_NE(p.sent().find("OK 3000"), std::string::npos);
            continue;
        }
        ASSERT_EQ(p.messages.size(), 1u);
        EXPECT_EQ(p.messages[0],
            "replay: line 17: expected 2936 bytes of upload data with CRC-32 " + hex8(crcOf(data.substr(64)))
                + ", got 2936 bytes with CRC-32 " + hex8(crcOf(sent.substr(64))));
    }
}

struct LinkEventRow {
    const char* name;
    std::string link;
    std::string line; // tag and text
    Action::Kind action;
};

void PrintTo(const LinkEventRow& row, std::ostream* os)
{
    *os << row.name;
}

class ReplayLinkEvent : public ::testing::TestWithParam<LinkEventRow> { };

// The unit's end of the link at its recorded delay after the data the tool
// had sent; what the tool sent after that point went nowhere.
TEST_P(ReplayLinkEvent, HappensAtItsDelayAndTakesLaterBytesWithIt)
{
    const LinkEventRow& row = GetParam();
    const bool tcp = row.link.rfind("tcp", 0) == 0;
    const std::string start = tcp
        ? tcpStart()
        : TranscriptHead(row.link) + L(1, "com", "COM 16 open at 38400 baud") + L(4, "com>", "\\r")
            + L(205, "com>", "\\r\\n") + L(205, "com<", "\\r\\n#") + L(208, "com<", "\\r\\n#");
    const std::string prefix = tcp ? "tcp>" : "com>";
    const auto sp = row.line.find(' ');
    Player p(start + L(400, prefix, "12345678") + L(403, row.line.substr(0, sp), row.line.substr(sp + 1))
        + (tcp ? L(800, "tcp", "connecting to 127.0.0.1:3000") + L(801, "tcp", "connected to 127.0.0.1:3000")
               : "")
        + L(900, prefix, "after") + L(1400, row.line.substr(0, sp), row.line.substr(sp + 1)));
    if (tcp)
        p.connect();
    p.send("\r\r\n");
    p.until(1000);
    p.send("1234567890ab");
    EXPECT_EQ(p.timeOf(row.action), 1000) << "3 ms after the data: at once, on the data";
    if (tcp) {
        p.disconnect(); // the tool's own end of the link the unit dropped: no news
        p.until(1100);
        p.connect();
    }
    p.until(1200);
    p.send("after");
    EXPECT_FALSE(p.engine->wantsInput()) << "nothing is read while the unit's end of the link is due";
    p.until(1699);
    EXPECT_FALSE(p.timeOf(row.action, 1));
    p.until(1700);
    EXPECT_EQ(p.timeOf(row.action, 1), 1700) << "500 ms after the data: at its recorded delay";
    p.until(4000);
    EXPECT_TRUE(p.engine->passed()) << (p.messages.empty() ? "" : p.messages[0]);
}

INSTANTIATE_TEST_SUITE_P(Links, ReplayLinkEvent,
    ::testing::Values(LinkEventRow { "TcpClosed", "tcp 127.0.0.1:3000", "tcp closed", Action::Kind::Close },
        LinkEventRow { "TcpReset", "tcp 127.0.0.1:3000", "tcp error (general, 10054)", Action::Kind::Reset },
        LinkEventRow { "DeviceGone", "device /dev/pts/3 (COM 16)", "com COM 16 closed: device went away",
            Action::Kind::DropDevice }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReplayEngine, RefusedTriesAreRefusedUntilHalfWayToTheTakenOne)
{
    // The unit restarted: it closed, refused two tries 200 ms apart, took the third.
    const std::string text = tcpStart() + L(400, "tcp>", "reset\\r") + L(1400, "tcp", "closed")
        + L(1500, "tcp", "connecting to 127.0.0.1:3000") + L(1502, "tcp", "error (connect, 10061)")
        + L(1700, "tcp", "connecting to 127.0.0.1:3000") + L(1702, "tcp", "error (connect, 10061)")
        + L(1900, "tcp", "connecting to 127.0.0.1:3000") + L(1901, "tcp", "connected to 127.0.0.1:3000")
        + L(1902, "tcp>", "\\r") + L(1904, "tcp<", "\\r\\n#");
    Player p(text);
    p.connect();
    p.send("\r\r\n");
    p.until(1000);
    p.send("reset\r");
    p.until(1999);
    EXPECT_FALSE(p.timeOf(Action::Kind::Close));
    p.until(2000);
    EXPECT_EQ(p.timeOf(Action::Kind::Close), 2000);
    EXPECT_EQ(p.timeOf(Action::Kind::StopListening), 2000);
    p.until(2400);
    EXPECT_FALSE(p.timeOf(Action::Kind::Listen));
    p.until(2401);
    EXPECT_EQ(p.timeOf(Action::Kind::Listen), 2401)
        << "half-way between 1702 and 1900, 1 s after the close at 1400";
    p.until(2500);
    p.connect();
    p.send("\r");
    p.until(2600);
    EXPECT_EQ(p.sent(), "\r\n#\r\n#\r\n#");
    p.disconnect();
    EXPECT_TRUE(p.engine->passed());

    // A unit that was never there: never listened to at all.
    Player none(TranscriptHead() + L(1, "tcp", "connecting to 127.0.0.1:3000")
        + L(2, "tcp", "error (connect, 10061)"));
    EXPECT_FALSE(none.engine->listensAtStart());
    none.until(60000);
    EXPECT_EQ(none.timeOf(Action::Kind::StopListening), 0);
    EXPECT_FALSE(none.timeOf(Action::Kind::Listen));
    EXPECT_TRUE(none.engine->passed());
}

struct StrayRow {
    const char* name;
    std::function<void(Player&)> tool; // after the prompt check
    std::string message;
    std::int64_t at; // when the replay ends
};

void PrintTo(const StrayRow& row, std::ostream* os)
{
    *os << row.name;
}

class ReplayStray : public ::testing::TestWithParam<StrayRow> { };

TEST_P(ReplayStray, ToolThatLeavesTheRecordingIsToldOf)
{
    Player p(tcpStart() + L(400, "tcp>", "RUN\\r") + L(402, "tcp<", "\\r\\n#"));
    p.connect();
    p.send("\r\r\n");
    p.until(1000);
    GetParam().tool(p);
    p.until(100000);
    ASSERT_EQ(p.messages.size(), 1u);
    EXPECT_EQ(p.messages[0], GetParam().message);
    EXPECT_EQ(p.timeOf(Action::Kind::Finish), GetParam().at);
    EXPECT_FALSE(p.engine->passed());
}

INSTANTIATE_TEST_SUITE_P(Tools, ReplayStray,
    ::testing::Values(StrayRow { "EndsEarly", [](Player& p) { p.disconnect(); },
                          "replay: line 14: expected \"RUN\\r\", got the end of the link", 1000 },
        StrayRow { "FallsSilent", [](Player&) {},
            "replay: line 14: expected \"RUN\\r\", got nothing for 30 s", 30195 },
        StrayRow { "SendsMoreThanRecorded",
            [](Player& p) {
                p.send("RUN\r");
                p.until(1100);
                p.send("extra\r");
            },
            "replay: line 15: expected the end of the recording, got \"extra\\r\"", 1200 },
        StrayRow { "ConnectsAgain", [](Player& p) { p.connect(); },
            "replay: line 14: expected \"RUN\\r\", got a new connection", 1000 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReplayEngine, SpeedDividesTheUnitsDelays)
{
    for (const double speed : { 1.0, 2.0, 0.5 }) {
        SCOPED_TRACE(speed);
        ReplayOptions o;
        o.speed = speed;
        Player p(tcpStart() + L(400, "tcp>", "go\\r") + L(1400, "tcp<", "\\r\\ndone\\r\\n#"), o);
        p.connect();
        p.send("\r\r\n");
        p.until(2000);
        p.send("go\r");
        p.until(10000);
        const auto sends = p.sends();
        ASSERT_EQ(sends.size(), 3u);
        EXPECT_EQ(sends[2].first, 2000 + std::int64_t(1000 / speed));
    }
}

TEST(ReplayEngine, StalledUnitTakesNothingMoreButStillAnswersOnTime)
{
    const std::string data = pseudoRandom(5000);
    const std::string text = tcpStart() + L(400, "tcp>", "LF 20000 9000 1234 2.1\\r")
        + L(4400, "data", "begins") + L(4401, "tcp>data", "5000 bytes, crc32 " + hex8(crcOf(data)))
        + L(14401, "tcp<", "\\r\\nERROR upload timed out after 0 of 9000 bytes\\r\\n>")
        + L(20000, "data",
            "sent 5000 of 9000 bytes, sum16 0000, crc32 00000000" + std::string(kLinkStoppedTaking))
        + L(20700, "tcp>", "\\r") + L(20800, "tcp<", "\\r\\n>");
    Player p(text);
    p.connect();
    p.send("\r\r\nLF 20000 9000 1234 2.1\r");
    p.until(5000);
    p.send(data + "more data the unit never read");
    EXPECT_EQ(p.timeOf(Action::Kind::StopReading), 5000);
    EXPECT_TRUE(p.engine->readingStopped());
    p.send("and still more");
    p.until(15000);
    EXPECT_NE(p.sent().find("ERROR upload timed out"), std::string::npos);
    EXPECT_EQ(p.sends().back().first, 15000);
    p.until(21398);
    EXPECT_EQ(p.sends().size(), 3u);
    p.until(21399);
    EXPECT_EQ(p.sends().size(), 4u) << "the line end the tool sent was never read, but passes at its time";
    p.disconnect();
    EXPECT_TRUE(p.engine->passed()) << (p.messages.empty() ? "" : p.messages[0]);
}

TEST(ReplayEngine, SerialReplayEndsOnceTheToolIsQuiet)
{
    Player p(TranscriptHead("com 3") + L(1, "com", "COM 3 open at 38400 baud") + L(10, "com>", "\\r")
        + L(12, "com<", "\\r\\n>"));
    p.until(50);
    p.send("\r");
    p.until(2051);
    EXPECT_FALSE(p.engine->finished());
    p.until(2052);
    EXPECT_EQ(p.timeOf(Action::Kind::Finish), 2052);
    EXPECT_TRUE(p.engine->passed());
    EXPECT_EQ(p.sent(), "\r\n>");
}

} // namespace

// The runner's pure pieces: --tcp targets, option errors, the transcript's
// escaping, one-line messages, progress texts and the script check.
#include "cli/Console.h"
#include "cli/ProgressReporter.h"
#include "cli/RunEvent.h"
#include "cli/RunOptions.h"
#include "cli/RunReport.h"
#include "cli/Transcript.h"
#include "replay/Recording.h"
#include "script/ScriptCheck.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace pellomar::cli {
namespace {

struct TcpRow {
    const char* name;
    const char* text;
    bool valid;
    const char* host;
    int port;
};

void PrintTo(const TcpRow& row, std::ostream* os)
{
    *os << row.name;
}

class TcpTargets : public ::testing::TestWithParam<TcpRow> { };

TEST_P(TcpTargets, ParseOrRefuse)
{
    const TcpRow& row = GetParam();
    const auto t = ParseTcpTarget(row.text);
    ASSERT_EQ(t.has_value(), row.valid);
    if (t) {
        EXPECT_EQ(t->host, row.host);
        EXPECT_EQ(t->port, row.port);
    }
}

const TcpRow kTcpRows[] = {
    { "AddressAlone", "192.0.2.20", true, "192.0.2.20", 3000 },
    { "AddressAndPort", "127.0.0.1:4001", true, "127.0.0.1", 4001 },
    { "Localhost", "localhost", true, "localhost", 3000 },
    { "LocalhostAndPort", "localhost:9", true, "localhost", 9 },
    { "HostName", "unit.example", true, "unit.example", 3000 },
    { "HostNameAndPort", "line-3.unit.example:3001", true, "line-3.unit.example", 3001 },
    { "IPv6InBrackets", "[::1]:3000", true, "::1", 3000 },
    { "IPv6InBracketsAlone", "[::1]", true, "::1", 3000 },
    { "IPv6Bare", "::1", true, "::1", 3000 },
    { "IPv6NotAnAddress", "[::g]:3000", false, "", 0 },
    { "IPv6UnclosedBracket", "[::1:3000", false, "", 0 },
    { "IPv6JunkAfterBracket", "[::1]3000", false, "", 0 },
    { "NameWithUnderscore", "unit_3", false, "", 0 },
    { "NameStartingWithDot", ".unit", false, "", 0 },
    { "ThreeParts", "10.0.1", false, "", 0 },
    { "PartAbove255", "10.0.0.256", false, "", 0 },
    { "SignedPart", "10.0.+1.2", false, "", 0 },
    { "PortZero", "127.0.0.1:0", false, "", 0 },
    { "PortAbove65535", "127.0.0.1:65536", false, "", 0 },
    { "EmptyPort", "127.0.0.1:", false, "", 0 },
    { "EmptyHost", ":3000", false, "", 0 },
    { "Empty", "", false, "", 0 },
};

INSTANTIATE_TEST_SUITE_P(Targets, TcpTargets, ::testing::ValuesIn(kTcpRows),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RunOptions, ScriptAndLinkAreTaken)
{
    const auto p
        = ParseRunOptions({ "pellomar-run", "--device", "/dev/pts/4", "--answer", "ok", "-q", "a.sld" });
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.options.device, "/dev/pts/4");
    EXPECT_EQ(p.options.answer, true);
    EXPECT_TRUE(p.options.quiet);
    EXPECT_EQ(p.options.scripts, std::vector<std::string> { "a.sld" });
}

TEST(RunOptions, AnOptionTwiceIsAnError)
{
    EXPECT_NE(ParseRunOptions({ "pellomar-run", "--baud", "9600", "--baud", "19200", "a.sld" }).error, "");
}

TEST(RunOptions, SeveralScriptsOnlyForCheck)
{
    EXPECT_NE(ParseRunOptions({ "pellomar-run", "a.sld", "b.sld" }).error, "");
    EXPECT_EQ(ParseRunOptions({ "pellomar-run", "--check", "a.sld", "b.sld" }).error, "");
}

TEST(RunOptions, LinksMayRepeatAndKeepTheirOrder)
{
    const auto p = ParseRunOptions(
        { "pellomar-run", "--device", "/dev/pts/4", "--tcp", "127.0.0.1:3001", "--com", "3", "a.sld" });
    ASSERT_EQ(p.error, "");
    ASSERT_EQ(p.options.units.size(), 3u);
    EXPECT_EQ(p.options.units[0].name, "u1");
    EXPECT_EQ(DescribeLink(p.options.units[0].link), "device /dev/pts/4");
    EXPECT_EQ(DescribeLink(p.options.units[1].link), "tcp 127.0.0.1:3001");
    EXPECT_EQ(p.options.units[2].name, "u3");
    EXPECT_EQ(p.options.units[2].link.com, 3);
    EXPECT_FALSE(p.options.tcp); // several units: no single link
}

TEST(RunOptions, OneUnitKeepsItsLinkInTheSingleFields)
{
    const auto p = ParseRunOptions({ "pellomar-run", "--tcp", "[::1]:4000", "a.sld" });
    ASSERT_EQ(p.error, "");
    ASSERT_TRUE(p.options.tcp);
    EXPECT_EQ(p.options.tcp->host, "::1");
    EXPECT_EQ(p.options.tcp->port, 4000);
}

struct RefusedRow {
    const char* name;
    std::vector<std::string> args;
    const char* error;
};

class RefusedOptions : public ::testing::TestWithParam<RefusedRow> { };

TEST_P(RefusedOptions, SayWhy)
{
    std::vector<std::string> args { "pellomar-run" };
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    EXPECT_NE(ParseRunOptions(args).error.find(GetParam().error), std::string::npos)
        << ParseRunOptions(args).error;
}

const RefusedRow kRefusedRows[] = {
    { "SameLinkTwice", { "--tcp", "127.0.0.1", "--tcp", "127.0.0.1", "a.sld" }, "given for two units" },
    { "NetworkPortWithoutPort", { "--device", "socket://127.0.0.1", "a.sld" }, "socket:// needs a PORT" },
    { "NetworkPortBadPort", { "--device", "rfc2217://127.0.0.1:0", "a.sld" }, "PORT must be 1-65535" },
    { "LogFileForSeveral", { "--tcp", "127.0.0.1", "--com", "2", "--log", "run.log", "a.sld" },
        "needs a folder or a pattern" },
    { "VerboseForSeveral", { "--tcp", "127.0.0.1", "--com", "2", "--verbose", "a.sld" },
        "--verbose is for one" },
    { "ReportTwice", { "--report", "a.json", "--report", "b.json", "a.sld" },
        "--report given more than once" },
    { "UnitsFileMissing", { "--units", "/nonexistent/units.txt", "a.sld" }, "cannot read --units file" },
};

INSTANTIATE_TEST_SUITE_P(Options, RefusedOptions, ::testing::ValuesIn(kRefusedRows),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UnitsFile, NamesLinksAndRemarks)
{
    std::vector<UnitEntry> units;
    const std::string text = "# line 3 of the test rack\n"
                             "left tcp:127.0.0.1:3001   # the left fixture\n"
                             "\n"
                             "  right\tdevice:/dev/pts/7\r\n"
                             "spare com:5\n"
                             "station device:rfc2217://[::1]:2000\n"
                             "raw device:socket://station-2:2001\n";
    ASSERT_EQ(ParseUnitsText(text, units), "");
    ASSERT_EQ(units.size(), 5u);
    EXPECT_EQ(units[3].link.device, "rfc2217://[::1]:2000");
    EXPECT_EQ(DescribeLink(units[4].link), "device socket://station-2:2001");
    EXPECT_EQ(units[0].name, "left");
    EXPECT_EQ(units[0].link.tcp->port, 3001);
    EXPECT_EQ(units[1].name, "right");
    EXPECT_EQ(units[1].link.device, "/dev/pts/7");
    EXPECT_EQ(units[2].link.com, 5);
}

TEST(UnitsFile, ProblemsNameTheirLine)
{
    const std::pair<const char*, const char*> rows[] = {
        { "a tcp:127.0.0.1\nb\n", "line 2: NAME LINK expected" },
        { "../x tcp:127.0.0.1\n", "line 1: unit name '../x'" },
        { "a serial:3\n", "line 1: link 'serial:3' must be" },
        { "a com:0\n", "line 1: --com needs a port number" },
        { "a tcp:127.0.0.1:99999\n", "line 1: --tcp needs HOST[:PORT]" },
        { "a device:socket://127.0.0.1\n", "line 1: --device socket://127.0.0.1: socket:// needs a PORT" },
        { "a device:rfc2217://::1:2000\n",
            "line 1: --device rfc2217://::1:2000: an IPv6 address goes in brackets" },
    };
    for (const auto& [text, error] : rows) {
        std::vector<UnitEntry> units;
        EXPECT_NE(ParseUnitsText(text, units).find(error), std::string::npos) << text;
    }
}

TEST(UnitLogs, PatternOrFolder)
{
    EXPECT_EQ(LogPathForUnit("logs/{unit}-{unit}.log", "left"), "logs/left-left.log");
    EXPECT_EQ(LogPathForUnit("logs/", "left"), "logs/left.log");
    EXPECT_EQ(LogPathForUnit("/tmp", "left"), "/tmp/left.log");
    EXPECT_EQ(LogPathForUnit("run.log", "left"), std::nullopt);
}

TEST(RunEvents, SurviveTheLineProtocol)
{
    const RunEvent sent { "message", { "1765800000123", "Pellomar", "Error!\r\nline\ttab \\ back" } };
    const std::string line = EncodeEvent(sent);
    ASSERT_EQ(line.back(), '\n');
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    const auto got = DecodeEvent(std::string_view(line).substr(0, line.size() - 1));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->kind, sent.kind);
    EXPECT_EQ(got->fields, sent.fields);
    EXPECT_FALSE(DecodeEvent("pellomar-run: interrupted"));
}

// Only loopback names and literals, and a name the resolver refuses before
// asking anyone (a label over 63 characters): no lookup leaves the machine.
TEST(TcpHosts, ResolvedOnceToANumericAddress)
{
    EXPECT_EQ(ResolveTcpHost("localhost").address, "127.0.0.1");
    EXPECT_EQ(ResolveTcpHost("127.0.0.1").address, "127.0.0.1");
    const ResolvedHost v6 = ResolveTcpHost("::1");
    EXPECT_EQ(v6.address, "::1");
    EXPECT_TRUE(v6.ipv6);
    const ResolvedHost bad = ResolveTcpHost(std::string(64, 'a') + ".invalid");
    EXPECT_EQ(bad.address, "");
    EXPECT_NE(bad.error, "");
    EXPECT_EQ(HostAndPort("::1", 3000), "[::1]:3000");
    EXPECT_EQ(HostAndPort("127.0.0.1", 3000), "127.0.0.1:3000");
}

TEST(RunEvents, TimesAreUtcIso8601)
{
    EXPECT_EQ(IsoUtc(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(IsoUtc(1765800000123), "2025-12-15T12:00:00.123Z");
}

TEST(Report, RecordsFromEventsAndSummary)
{
    UnitRecord u;
    u.name = "left";
    u.link = "tcp 127.0.0.1:3001";
    u.startMs = 1000;
    u.endMs = 3500;
    u.exitStatus = 1;
    ApplyEvent(u, { "status", { "1100", "Reading script file. Please wait...." } });
    ApplyEvent(u, { "upload", { "1200", "a.bin", "ab", "21000", "8000", "1f2e", "20000", "2.1", "400" } });
    ApplyEvent(u, { "message", { "1300", "Pellomar", "Error! lost \"link\"" } });
    ApplyEvent(u, { "status", { "1400", " " } });
    ApplyEvent(u, { "info", { "1400", "not recorded" } });
    ApplyEvent(u,
        { "query",
            { "1250", "BOARD?",
                "REV \x01"
                "B" } });
    EXPECT_EQ(u.messages.size(), 3u);
    EXPECT_EQ(u.bytesUploaded(), 8000);
    EXPECT_EQ(u.lastMessage(), "Error! lost \"link\"");

    const std::string table = SummaryTable({ u });
    EXPECT_NE(table.find("unit  link"), std::string::npos) << table;
    EXPECT_NE(table.find("left  tcp 127.0.0.1:3001  failed  1     2.5 s  8000      Error! lost \"link\""),
        std::string::npos)
        << table;

    const std::string json = ReportJson({ "s.sld", "", 1000, 3500, 1, { u }, {} });
    EXPECT_NE(json.find("\"text\": \"Error! lost \\\"link\\\"\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"reply\": \"REV \\u0001B\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"bytesPerSecond\": 20000.0"), std::string::npos) << json;
    EXPECT_NE(json.find("\"complete\": false"), std::string::npos) << json;
    EXPECT_NE(json.find("\"sha256\": null"), std::string::npos) << json;
}

// What a unit sends is any bytes: whatever is not UTF-8 the writer takes
// (overlong forms, surrogates, past U+10FFFF, cut sequences) is written as
// Latin-1, never refused. A unit echoing an image once ended the run in an
// uncaught exception of the JSON writer.
TEST(Report, TextsOfAnyBytesAreWritten)
{
    UnitRecord u;
    u.name = "u1";
    const std::string bytes[] = { "\xC0\xAF", "\xE0\x80\x80", "\xED\xA0\x80", "\xF0\x80\x80\x80",
        "\xF4\x90\x80\x80", "\xF5\x80", "\xE2\x82", "\xA8", "ok \xE2\x82\xAC \xF0\x9F\x98\x80" };
    for (const std::string& b : bytes)
        ApplyEvent(u, { "query", { "1", "Q?", b } });
    ApplyEvent(
        u, { "upload", { "1", "a.bin", "ab", "3", "3", "126", "4000", "V1", "100", "\xED\xBF\xBF>" } });
    std::string json;
    EXPECT_NO_THROW(json = ReportJson({ "s.sld", "", 1000, 3500, 1, { u }, {} }));
    EXPECT_NE(json.find("\"reply\": \"\xC3\xAD\xC2\xBF\xC2\xBF>\""), std::string::npos) << json;
    EXPECT_NE(json.find("ok \xE2\x82\xAC \xF0\x9F\x98\x80"), std::string::npos) << "valid UTF-8 stays";
}

// An upload is told of as it starts, as it goes and as it ends: one record,
// the last word counts; a second upload of the same file is another record.
TEST(Report, AnUploadIsOneRecordFromStartToEnd)
{
    UnitRecord u;
    for (const char* sent : { "0", "4000", "21000" })
        ApplyEvent(u, { "upload", { "1200", "a.bin", "ab", "21000", sent, "1f2e", "20000", "2.1", "300" } });
    ApplyEvent(u, { "upload", { "5200", "a.bin", "ab", "21000", "6000", "1f2e", "20000", "2.1", "100" } });
    ASSERT_EQ(u.uploads.size(), 2u);
    EXPECT_EQ(u.uploads[0].sent, 21000);
    EXPECT_EQ(u.uploads[1].sent, 6000);
    EXPECT_EQ(u.bytesUploaded(), 27000);

    u.messages.push_back({ 6000, "status", {}, "Reading script file. Please wait...." });
    u.endCause = "the unit's process ended on signal 9 (Killed)";
    EXPECT_EQ(u.lastMessage(), u.endCause);
}

TEST(Sha256, KnownDigestsWhateverThePieces)
{
    const std::pair<std::string, const char*> rows[] = {
        { "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
        { "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
        { "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
        { std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0" },
    };
    for (const auto& [text, digest] : rows) {
        Sha256 whole;
        whole.add(text);
        EXPECT_EQ(whole.hex(), digest);
        // In pieces of every size up to a block and past it.
        Sha256 pieces;
        for (std::size_t at = 0, n = 1; at < text.size(); at += n, n = n % 70 + 1)
            pieces.add(std::string_view(text).substr(at, n));
        EXPECT_EQ(pieces.hex(), digest);
    }
}

TEST(Report, ResultsByExitStatus)
{
    const std::pair<std::optional<int>, const char*> rows[] = { { 0, "succeeded" }, { 1, "failed" },
        { 2, "not run" }, { 130, "interrupted" }, { 139, "crashed" }, { std::nullopt, "running" } };
    for (const auto& [status, text] : rows)
        EXPECT_EQ(ResultText(status), text);
}

TEST(Transcript, ControlCharactersAreEscaped)
{
    EXPECT_EQ(
        EscapeBytes(std::string_view("a\\b\r\n\t\x1b\x7f\xff z", 11)), "a\\\\b\\r\\n\\t\\x1b\\x7f\\xff z");
}

// A clock that only moves when told: all a transcript asks of its loop.
class StillLoop : public EventLoop {
public:
    void pump() override { }
    void sleep(int ms) override { now_ += ms; }
    std::int64_t now() const override { return now_; }
    std::unique_ptr<Timer> createTimer() override { return nullptr; }
    [[noreturn]] void exitProcess(int) override { std::abort(); }

private:
    std::int64_t now_ = 1000;
};

// An upload's data: the first 4096 bytes as bytes, the rest as lengths and
// CRC-32s between the other lines, and a sum at the end; a replay reads the
// same bytes and checksums back.
TEST(Transcript, UploadDataPastItsFirst4KiBIsKeptByLengthAndCrc32)
{
    StillLoop loop;
    Transcript t(loop);
    std::string text;
    t.setSink([&text](std::string_view line) { text += std::string(line) + "\n"; });
    std::string data(10000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = char((i * 131 + 7) % 256);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    auto crcOf = [&](std::size_t from, std::size_t n) {
        replay::Crc32 c;
        c.add(bytes + from, n);
        char hex[16];
        std::snprintf(hex, sizeof hex, "%08x", unsigned(c.value()));
        return std::string(hex);
    };
    t.bytes("tcp>", reinterpret_cast<const std::uint8_t*>("LF 1 10000 0 x\r"), 15);
    t.beginData(10000);
    t.bytes("tcp>", bytes, 3000);
    loop.sleep(5);
    t.bytes("tcp>", bytes + 3000, 2000);
    t.bytes("tcp<", reinterpret_cast<const std::uint8_t*>("?"), 1);
    t.bytes("tcp>", bytes + 5000, 4000);
    t.bytes("tcp>", bytes + 9000, 1000);
    t.linkStopped(true);
    t.endData();
    t.bytes("tcp>", reinterpret_cast<const std::uint8_t*>("\r"), 1);

    unsigned sum = 0;
    for (const char c : data)
        sum += static_cast<unsigned char>(c);
    char summary[96];
    std::snprintf(summary, sizeof summary, "sent 10000 of 10000 bytes, sum16 %04x, crc32 %s", sum & 0xFFFF,
        crcOf(0, 10000).c_str());
    EXPECT_NE(text.find("       0.000 data begins: 10000 bytes\n"), std::string::npos) << text;
    EXPECT_NE(text.find("       0.005 tcp>data 904 bytes, crc32 " + crcOf(4096, 904) + "\n       0.005 tcp< ?\n"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find(" tcp>data 5000 bytes, crc32 " + crcOf(5000, 5000) + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string(" data ") + summary + "; the link stopped taking data\n       0.005 tcp> \\r\n"),
        std::string::npos)
        << text;
    // The header, "begins", the shown bytes in lines of each hand-over, two spans, "?", the sum, "\r".
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + 1 + (3000 + 63) / 64 + (1096 + 63) / 64 + 5);

    // Read back: the same bytes and checksums, in the same order.
    const std::string head = "       0.000 setup transcript 2\n       0.000 setup link tcp 127.0.0.1:3000\n"
                             "       0.000 setup serial 38400 baud\n       0.000 setup unit prompts # and >\n"
                             "       0.000 setup settings none\n       0.000 setup script s.sld\n";
    const auto parsed = replay::ParseRecording(head + text);
    ASSERT_TRUE(parsed.recording) << parsed.error;
    std::string shown;
    std::vector<std::uint64_t> spans;
    for (const replay::Step& step : parsed.recording->steps) {
        if (step.kind == replay::Step::Kind::ToolBytes)
            shown += step.bytes;
        if (step.kind == replay::Step::Kind::ToolData)
            spans.push_back(step.length);
    }
    EXPECT_EQ(shown, "LF 1 10000 0 x\r" + data.substr(0, 4096) + "\r");
    EXPECT_EQ(spans, (std::vector<std::uint64_t> { 904, 5000 }));
}

// A wait that tries again and again prints its message once and then how
// often it came again.
TEST(Console, RepeatedLinesAreCountedNotPrinted)
{
    struct Row {
        const char* name;
        std::vector<std::string> in;
        std::vector<std::string> out;
    };
    const Row rows[] = {
        { "no_repeat", { "a", "b", "a" }, { "a", "b", "a" } },
        { "once_more", { "a", "a", "b" }, { "a", "... (1 more time)", "b" } },
        { "many_then_end", { "x", "e", "e", "e", "e" }, { "x", "e", "... (3 more times)" } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RepeatFilter f;
        std::vector<std::string> shown;
        for (const std::string& line : row.in) {
            for (std::string& l : f.take(line))
                shown.push_back(std::move(l));
        }
        for (std::string& l : f.finish())
            shown.push_back(std::move(l));
        EXPECT_EQ(shown, row.out);
    }
}

TEST(Console, MessageLineBreaksBecomeSlashes)
{
    EXPECT_EQ(OneLine("one\rtwo\r\nthree\nfour"), "one / two / three / four");
    EXPECT_EQ(OneLine("bell\a"), "bell\\x07");
}

TEST(Progress, BarShowsBytesPercentRateAndTimeLeft)
{
    // 100 KiB of 300 KiB in 1 s: 100 KiB/s, 2 s left.
    const std::string bar = FormatProgressBar({ 102400, 307200, 1000 }, 30);
    EXPECT_EQ(bar, "[##########....................]  33%  102400/307200 bytes  100.0 KiB/s  0:02 left");
}

TEST(Progress, FinishedBarHasNoTimeLeft)
{
    EXPECT_EQ(FormatProgressBar({ 10, 10, 0 }, 4), "[####] 100%  10/10 bytes  0.0 KiB/s");
}

// The bar of a large file on a terminal of each width: never as wide as the
// terminal (a full line wraps, and every redraw then starts a new line), and
// as much of it as fits.
TEST(ProgressBar, FitsTheTerminalsWidth)
{
    const ProgressFigures large { 52428800, 104857600, 200000 }; // 50 of 100 MiB, time left shown
    const std::string full = FormatProgressBar(large, 30);
    ASSERT_GE(full.size(), 80u) << "the case needs a bar wider than 80 columns";
    const struct {
        int columns;
        const char* keeps; // what the bar still shows
    } rows[] = {
        { 200, "left" },
        { 120, "left" },
        { 80, "left" },
        { 60, "KiB/s" },
        { 40, "%" },
        { 20, "[" },
        { 2, "[" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.columns);
        const std::string bar = FitProgressBar(large, row.columns);
        EXPECT_LT(bar.size(), std::size_t(row.columns > 1 ? row.columns : 2));
        EXPECT_NE(bar.find(row.keeps), std::string::npos) << bar;
        if (std::size_t(row.columns) > full.size()) {
            EXPECT_EQ(bar, full);
        }
    }
    // A small file's bar keeps its full width on 80 columns.
    EXPECT_EQ(FitProgressBar({ 1000, 3000, 100 }, 80), FormatProgressBar({ 1000, 3000, 100 }, 30));
}

TEST(Progress, LineForLogs)
{
    EXPECT_EQ(FormatProgressLine({ 30720, 307200, 500 }), "upload 10%: 30720 of 307200 bytes, 60.0 KiB/s");
}

} // namespace
} // namespace pellomar::cli

namespace pellomar::script {
namespace {

std::vector<CheckFinding> check(std::string_view text, bool filesExist = true)
{
    CheckOptions o;
    o.fileExists = [filesExist](const std::string&) { return filesExist; };
    return CheckScript(text, o);
}

TEST(ScriptCheck, CarriageReturnsAndCommentsDoNotCount)
{
    EXPECT_TRUE(check("; header\r\n  _TC \"^M\"\r\n_FI\r\n").empty());
}

TEST(ScriptCheck, CarriageReturnWithoutLineFeedIsWarnedOncePerLine)
{
    struct Row {
        const char* name;
        std::string_view text;
        long long line; // 0: no warning
    };
    const Row rows[] = {
        { "cr_only_line_ends", "_DM \"a\"\r_DM \"b\"\r_FI\r", 1 },
        { "comment_swallows_command", "; note\r_SC \"x\"\n", 1 },
        { "second_line", "_FI\n_SC \"a\rb\"\n", 2 },
        { "crlf_is_fine", "_FI\r\n", 0 },
        { "last_byte", "_FI\r", 0 },
        { "before_ctrl_z", "_FI\r\x1a", 0 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<CheckFinding> returns;
        for (const auto& f : check(row.text)) {
            if (f.message.find("carriage return") != std::string::npos)
                returns.push_back(f);
        }
        if (row.line == 0) {
            EXPECT_TRUE(returns.empty());
            continue;
        }
        ASSERT_EQ(returns.size(), 1u);
        EXPECT_EQ(returns[0].line, row.line);
        EXPECT_EQ(returns[0].severity, CheckFinding::Severity::Warning);
    }
}

TEST(ScriptCheck, LineNumbersCountEveryLine)
{
    const auto f = check("\n; c\n\n_XX\n");
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].line, 4);
}

TEST(ScriptCheck, LastLineWithoutLineEndIsChecked)
{
    const auto f = check("_TC \"^M\"\n_XX");
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].line, 2);
}

TEST(ScriptCheck, NothingAfterCtrlZIsRead)
{
    EXPECT_TRUE(check("_FI\n\x1a_XX\n").empty());
}

TEST(ScriptCheck, ChainThroughABranchIsNotReported)
{
    // The _LF may or may not run; the _LA after it is not certain to be ignored.
    EXPECT_FALSE(HasErrors(check("_QC \"V?\"\n_CS \"A\" _LF a.bin\n_LA 100\n_LV 1\n_LD\n")));
}

TEST(ScriptCheck, LineOf199CharactersIsAllowed)
{
    const std::string ok = "_SC \"" + std::string(193, 'a') + "\"";
    ASSERT_EQ(ok.size(), 199u);
    EXPECT_TRUE(check(ok + "\n").empty());
    EXPECT_TRUE(HasErrors(check("_SC \"" + std::string(194, 'a') + "\"\n")));
}

TEST(ScriptCheck, EveryUploadNeedsTheWholeChainAgain)
{
    const auto f = check("_LF a.bin\n_LA 1\n_LV 1\n_LD\n_LD\n");
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].line, 5);
    EXPECT_EQ(f[0].severity, CheckFinding::Severity::Warning);
}

// A value ends at its first NUL byte in the run; the check says so, and
// judges the value as the run takes it.
TEST(ScriptCheck, NulByteEndsAValue)
{
    using namespace std::string_view_literals;
    struct Row {
        const char* name;
        std::string_view script;
        const char* expected; // the one finding
        CheckFinding::Severity severity;
    } rows[] = {
        { "quoted text", "_SC \"ab\0cd\"\n"sv,
            "_SC: its text ends at the NUL byte in column 8; what follows it is not used",
            CheckFinding::Severity::Warning },
        { "comparison text", "_QC \"V?\"\n_CS \"A\0B\" _FI\n"sv,
            "_CS: its text ends at the NUL byte in column 7; what follows it is not used",
            CheckFinding::Severity::Warning },
        { "text after the blank", "_LF a.bin\0x\n"sv,
            "_LF: its text ends at the NUL byte in column 10; what follows it is not used",
            CheckFinding::Severity::Warning },
        { "quoted character", "_PC \"\0\"\n"sv, "_PC needs a quoted character; the line does nothing",
            CheckFinding::Severity::Error },
    };
    for (const auto& r : rows) {
        const auto f = check(r.script);
        ASSERT_EQ(f.size(), 1u) << r.name;
        EXPECT_EQ(f[0].message, r.expected) << r.name;
        EXPECT_EQ(f[0].severity, r.severity) << r.name;
    }
    // What is cut off does not count against the field's capacity.
    EXPECT_FALSE(
        HasErrors(check(std::string("_LF a.bin\n_LA 1\0"sv) + std::string(60, '9') + "\n_LV 1\n_LD\n")));
}

TEST(ScriptCheck, RefusedFieldStopsTheRun)
{
    const auto f = check("_LF a.bin\n_LA 1\n_LV " + std::string(90, 'V') + "\n");
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].message, "version text longer than 89 characters (the run stops here)");
}

TEST(ScriptCheck, MissingFileKeepsTheChainWhereItWas)
{
    const auto f = check("_LF gone.bin\n_LA 1\n", false);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].line, 1);
    EXPECT_EQ(f[1].line, 2);
}

} // namespace
} // namespace pellomar::script

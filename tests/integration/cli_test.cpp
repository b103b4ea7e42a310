// The runner's pure pieces: --tcp targets, option errors, the transcript's
// escaping, one-line messages, progress texts and the script check.
#include "cli/Console.h"
#include "cli/ProgressReporter.h"
#include "cli/RunOptions.h"
#include "cli/Transcript.h"
#include "script/ScriptCheck.h"

#include <gtest/gtest.h>

namespace pellomar::cli {
namespace {

struct TcpRow {
    const char* name;
    const char* text;
    bool valid;
    std::array<int, 4> address;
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
        EXPECT_EQ(t->address, row.address);
        EXPECT_EQ(t->port, row.port);
    }
}

const TcpRow kTcpRows[] = {
    { "AddressAlone", "192.0.2.20", true, { 192, 0, 2, 20 }, 3000 },
    { "AddressAndPort", "127.0.0.1:4001", true, { 127, 0, 0, 1 }, 4001 },
    { "Localhost", "localhost", true, { 127, 0, 0, 1 }, 3000 },
    { "LocalhostAndPort", "localhost:9", true, { 127, 0, 0, 1 }, 9 },
    { "HostName", "unit.example", false, {}, 0 },
    { "ThreeParts", "10.0.1", false, {}, 0 },
    { "PartAbove255", "10.0.0.256", false, {}, 0 },
    { "SignedPart", "10.0.+1.2", false, {}, 0 },
    { "PortZero", "127.0.0.1:0", false, {}, 0 },
    { "PortAbove65535", "127.0.0.1:65536", false, {}, 0 },
    { "EmptyPort", "127.0.0.1:", false, {}, 0 },
    { "IPv6", "::1", false, {}, 0 },
    { "Empty", "", false, {}, 0 },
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

TEST(Transcript, ControlCharactersAreEscaped)
{
    EXPECT_EQ(
        EscapeBytes(std::string_view("a\\b\r\n\t\x1b\x7f\xff z", 11)), "a\\\\b\\r\\n\\t\\x1b\\x7f\\xff z");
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

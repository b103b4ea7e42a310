// The lines of the unit as the runner sees them: --fail-on patterns (their
// syntax, and a matcher no line can stall), lines cut out of any pieces,
// and the upload's reply.
#include "cli/LinePattern.h"
#include "cli/RunOptions.h"
#include "cli/UnitLines.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace pellomar::cli {
namespace {

struct PatternRow {
    const char* pattern;
    const char* line;
    bool matches;
};

void PrintTo(const PatternRow& row, std::ostream* os)
{
    *os << "'" << row.pattern << "' on '" << row.line << "'";
}

class Patterns : public ::testing::TestWithParam<PatternRow> { };

TEST_P(Patterns, MatchAsGrepDoes)
{
    const PatternRow& row = GetParam();
    std::string why;
    const auto p = LinePattern::Compile(row.pattern, why);
    ASSERT_TRUE(p) << why;
    EXPECT_EQ(p->search(row.line), row.matches);
}

const PatternRow kPatternRows[] = {
    { "^ERROR", "ERROR flash write failed at 0x10000", true },
    { "^ERROR", "no ERROR here", false },
    { "ERROR", "no ERROR here", true },
    { "failed$", "ERROR flash write failed", true },
    { "failed$", "failed at 0x10000", false },
    { "^$", "", true },
    { "^OK [0-9]+ bytes at [0-9A-Fa-f]+$", "OK 21000 bytes at 20000", true },
    { "^OK [0-9]+ bytes at [0-9A-Fa-f]+$", "OK 21000 bytes at 2000G", false },
    { "ERROR|FAIL", "FAIL: erase", true },
    { "fail(ed|ure)", "failure of the bank", true },
    { "fail(ed|ure)", "fails", false },
    { "a.c", "abc", true },
    { "a.c", "ac", false },
    { "colou?r", "color", true },
    { "colou?r", "colour", true },
    { "x{3}", "axxxb", true },
    { "x{3}", "axxb", false },
    { "^x{2,3}$", "xxxx", false },
    { "^x{2,}$", "xxxxxx", true },
    { "checksum [[:xdigit:]]{4} expected", "ERROR checksum 0126 expected 0127", true },
    { "[^a-z]", "abc", false },
    { "[^a-z]", "abC", true },
    { "[]x]", "a]b", true },
    { "[a\\-z]", "-", true },
    { "\\d+ of \\d+", "ERROR upload timed out after 1 of 3 bytes", true },
    { "\\bERR\\b", "ERRORS", false },
    { "\\bERR\\b", "an ERR here", true },
    { "\\<bad", "a bad-checksum", true },
    { "\\<bad", "abad", false },
    { "\\.", "1.07", true },
    { "\\.", "107", false },
    { "a\\*b", "a*b", true },
    { "\\s", "ab", false },
    { "\\S+", "  x ", true },
    { "(?i)^error", "Error: bank 2", true },
    { "^error", "Error: bank 2", false },
    { "(a*)*b", "aaaab", true },
    { "()", "anything", true },
};

INSTANTIATE_TEST_SUITE_P(Grep, Patterns, ::testing::ValuesIn(kPatternRows));

// A pattern that is not one says why and where, before anything runs.
TEST(Patterns, RefusedWithTheirPlace)
{
    const std::pair<const char*, const char*> rows[] = {
        { "(ERROR", "'(' without its ')' (at character 1)" },
        { "ERROR)", "')' without its '(' (at character 6)" },
        { "[abc", "'[' without its ']' (at character 1)" },
        { "*ERROR", "nothing before '*' to repeat (\\* is the character) (at character 1)" },
        { "a{2",
            "'{' must begin a repeat count such as {3} or {2,5} (\\{ is the character) (at character 2)" },
        { "a{3,2}", "a repeat count must be at most 1000, and {n,m} needs n <= m (at character 2)" },
        { "a{5000}", "a repeat count must be at most 1000, and {n,m} needs n <= m (at character 2)" },
        { "ERR\\q", "\\q is no escape this pattern knows (at character 4)" },
        { "ERROR\\", "a '\\' at the end of the pattern escapes nothing (at character 6)" },
        { "[z-a]", "a range must not run backwards (at character 2)" },
        { "[[:letters:]]", "[:letters:] is no class (at character 2)" },
        { "(?i)(", "'(' without its ')' (at character 5)" },
        { "(x{1000}){1000}", "the pattern is too large" },
    };
    for (const auto& [pattern, why] : rows) {
        std::string got;
        EXPECT_FALSE(LinePattern::Compile(pattern, got)) << pattern;
        EXPECT_EQ(got, why) << pattern;
    }
    EXPECT_EQ(FailOnPatternProblem(""), "an empty pattern would match every line");
}

// What a backtracking matcher takes exponential time or the line's depth
// of stack for, this one takes in time proportional to the line.
TEST(Patterns, NoLineStallsTheMatcher)
{
    const std::pair<const char*, std::string> rows[] = {
        { "(a+)+b", std::string(4096, 'a') + "!" },
        { "(a|aa)*c", std::string(4096, 'a') },
        { "(.*)*X", std::string(4096, 'y') },
    };
    for (const auto& [pattern, line] : rows) {
        std::string why;
        const auto p = LinePattern::Compile(pattern, why);
        ASSERT_TRUE(p) << why;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(p->search(line)) << pattern;
        const auto ms
            = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        // Generous: milliseconds here; a backtracking matcher would not end.
        EXPECT_LT(ms.count(), 5000) << pattern;
    }
}

TEST(RunOptions, FailOnIsRepeatableCheckedAndTakenByCheck)
{
    auto p = ParseRunOptions({ "pellomar-run", "--fail-on", "^ERROR", "--fail-on", "FAIL", "a.sld" });
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.options.failOn, (std::vector<std::string> { "^ERROR", "FAIL" }));
    p = ParseRunOptions({ "pellomar-run", "--check", "--fail-on", "^ERROR", "a.sld", "b.sld" });
    EXPECT_EQ(p.error, "");
    p = ParseRunOptions({ "pellomar-run", "--fail-on", "(ERROR", "a.sld" });
    EXPECT_EQ(p.error, "--fail-on '(ERROR': '(' without its ')' (at character 1)");
}

// Lines end at CR or LF; how the link cut them does not matter.
TEST(UnitLines, TheFirstMatchingLineWhateverThePieces)
{
    const std::string stream
        = "\r\n>LF 20000 21000 2dd2 2.1\r\r\nOK so far\r\nERROR flash write failed at 0x10000\r\n"
          "ERROR second\r\n>";
    for (const std::size_t piece : { stream.size(), std::size_t(1), std::size_t(2), std::size_t(7) }) {
        SCOPED_TRACE(piece);
        UnitLines lines({ "^OK$", "^ERROR" });
        int told = 0;
        lines.OnMatch = [&](const UnitLines::Match&) { ++told; };
        for (std::size_t at = 0; at < stream.size(); at += piece)
            lines.received(std::string_view(stream).substr(at, piece));
        ASSERT_TRUE(lines.match());
        EXPECT_EQ(lines.match()->pattern, "^ERROR");
        EXPECT_EQ(lines.match()->line, "ERROR flash write failed at 0x10000");
        EXPECT_EQ(told, 1);
    }
}

// A line the unit has not ended counts at the end of the script's line:
// what it said before its prompt is not lost for want of a line end.
TEST(UnitLines, ALineWithoutItsEndCountsAtTheEndOfTheScriptsLine)
{
    UnitLines lines({ "^ERROR" });
    lines.received("\r\nERROR bank 2>");
    EXPECT_FALSE(lines.match());
    lines.lineOfScriptEnded();
    ASSERT_TRUE(lines.match());
    EXPECT_EQ(lines.match()->line, "ERROR bank 2>");

    UnitLines none({});
    none.received("ERROR\r\n");
    none.lineOfScriptEnded();
    EXPECT_FALSE(none.match()) << "no pattern, no match";
}

TEST(UnitLines, ALongLineIsMatchedInPieces)
{
    UnitLines lines({ "^x+ERROR" });
    lines.received(std::string(UnitLines::kLongestLine, 'x') + "ERROR\r\n");
    EXPECT_FALSE(lines.match()) << "the piece after the first 4096 bytes starts with ERROR";
    UnitLines tail({ "^ERROR" });
    tail.received(std::string(UnitLines::kLongestLine, 'x') + "ERROR\r\n");
    ASSERT_TRUE(tail.match());
    EXPECT_EQ(tail.match()->line, "ERROR");
}

TEST(UnitLines, TheReplyIsWhatCameBetweenItsBeginAndEnd)
{
    UnitLines lines({});
    lines.received("before");
    EXPECT_FALSE(lines.inReply());
    lines.beginReply();
    lines.received("\r\nOK 3 bytes");
    lines.received(" at 4000\r\n>");
    EXPECT_TRUE(lines.inReply());
    EXPECT_EQ(lines.endReply(), "\r\nOK 3 bytes at 4000\r\n>");
    lines.received("after");
    lines.beginReply();
    lines.received(std::string(UnitLines::kLongestReply + 10, 'f'));
    EXPECT_EQ(lines.endReply().size(), UnitLines::kLongestReply);
}

} // namespace
} // namespace pellomar::cli

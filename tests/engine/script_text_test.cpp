// The argument forms and the line classification of script files.
#include "script/ScriptText.h"
#include "script/TextEncoding.h"
#include "support/Utf16.h"

#include <climits>
#include <gtest/gtest.h>
#include <optional>
#include <string>

using namespace pellomar::script;

namespace {

std::optional<std::string> S(std::optional<std::string_view> v)
{
    return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
}

} // namespace

TEST(QuotedText, DropsTheLastCharacterOfTheLineWhateverItIs)
{
    struct Row {
        const char* name;
        const char* line;
        std::optional<std::string> text;
    } rows[] = {
        { "closing quote dropped", R"(_SC "abc")", "abc" },
        { "blank after closing quote keeps the quote", R"(_SC "abc" )", "abc\"" },
        { "no quote at all", "_SC abc", std::nullopt },
        { "empty quotes", R"(_SC "")", "" },
        { "only quote is the last character", R"(_SC ")", std::nullopt },
        { "inner quotes stay", R"(_SC "a"b")", "a\"b" },
        { "remark after the command reaches the text", R"(_SC "a" ; note)", "a\" ; not" },
    };
    for (const auto& r : rows)
        EXPECT_EQ(S(QuotedText(r.line)), r.text) << r.name;
}

TEST(QuotedChar, TakesTheCharacterAfterTheFirstQuote)
{
    EXPECT_EQ(QuotedChar(R"(_PC "%")"), '%');
    EXPECT_EQ(QuotedChar(R"(_PC "%rest of line)"), '%');
    EXPECT_EQ(QuotedChar("_PC %"), std::nullopt);
    EXPECT_EQ(QuotedChar(R"(_PC ")"), std::nullopt);
}

TEST(TextToClosingQuote, SplitsTextAndRest)
{
    auto q = TextToClosingQuote(R"(_CS "OK" _SC "go")");
    ASSERT_TRUE(q);
    EXPECT_EQ(q->text, "OK");
    EXPECT_EQ(q->rest, R"( _SC "go")");

    q = TextToClosingQuote(R"(_CE "" x)");
    ASSERT_TRUE(q);
    EXPECT_EQ(q->text, "");
    EXPECT_EQ(q->rest, " x");

    EXPECT_FALSE(TextToClosingQuote("_CS OK"));
    EXPECT_FALSE(TextToClosingQuote(R"(_CS "OK)"));
}

TEST(AfterFirstBlank, SkipsOnlyBlanks)
{
    EXPECT_EQ(S(AfterFirstBlank("_LF   a b  ")), "a b  ");
    EXPECT_EQ(S(AfterFirstBlank("_DY")), std::nullopt);
    EXPECT_EQ(S(AfterFirstBlank("_LT   ")), "");
    // A tab is not a blank: neither the separator nor skipped.
    EXPECT_EQ(S(AfterFirstBlank("_DY\t10")), std::nullopt);
    EXPECT_EQ(S(AfterFirstBlank("_LV \tx")), "\tx");
}

TEST(TranslateCaretM, ReplacesCaretCapitalMOnly)
{
    struct Row {
        const char* in;
        char with;
        const char* out;
    } rows[] = {
        { "a^Mb", '\r', "a\rb" },
        { "a^mb", '\r', "a^mb" },
        { "^", '\r', "^" },
        { "^^M", '\r', "^\r" },
        { "^M^M", ' ', "  " },
        { "x^", '\r', "x^" },
        { "^MM", '\r', "\rM" },
    };
    for (const auto& r : rows)
        EXPECT_EQ(TranslateCaretM(r.in, r.with), r.out) << r.in;
}

TEST(UnescapeCompareText, CarriageReturnsThenLineFeeds)
{
    EXPECT_EQ(UnescapeCompareText(R"(OK\r\n)"), "OK\r\n");
    EXPECT_EQ(UnescapeCompareText(R"(a\tb\)"), R"(a\tb\)");
    EXPECT_EQ(UnescapeCompareText(R"(\R\N)"), R"(\R\N)");
    // A backslash before a backslash stays; the second one and the letter
    // make the escape.
    EXPECT_EQ(UnescapeCompareText(R"(\\n)"), "\\\n");
    EXPECT_EQ(UnescapeCompareText(R"(\\r)"), "\\\r");
}

TEST(ParseDecimal, SignDigitsAndNothingElse)
{
    struct Row {
        const char* in;
        std::int32_t value;
    } rows[] = {
        { "10", 10 },
        { "+7", 7 },
        { "-5", -5 },
        { "12abc", 12 },
        { "abc", 0 },
        { "", 0 },
        { "-", 0 },
        { " 5", 0 },
        { "99999999999", INT_MAX },
        { "-99999999999", INT_MIN },
    };
    for (const auto& r : rows)
        EXPECT_EQ(ParseDecimal(r.in), r.value) << r.in;
}

TEST(UpperAscii, OnlyLettersAToZ)
{
    EXPECT_EQ(UpperAscii("v1.0a-date\xe9"), "V1.0A-DATE\xe9");
}

namespace {

// Feeds a whole text; returns the command lines run and what ended it.
std::vector<std::string> Classify(std::string_view text)
{
    LineClassifier c;
    std::vector<std::string> lines;
    std::string current;
    for (char ch : text) {
        switch (c.feed(ch)) {
        case LineClassifier::Action::Store:
            current.push_back(ch);
            break;
        case LineClassifier::Action::RunLine:
            lines.push_back(current);
            current.clear();
            break;
        case LineClassifier::Action::EndOfFile:
            if (c.inCommandLine())
                lines.push_back(current);
            return lines;
        default:
            break;
        }
    }
    if (c.inCommandLine())
        lines.push_back(current);
    return lines;
}

} // namespace

TEST(LineClassifier, FirstUnderscoreOrSemicolonDecides)
{
    using L = std::vector<std::string>;
    struct Row {
        const char* name;
        std::string_view text;
        L lines;
    } rows[] = {
        { "lf line ends", "_A 1\n_B 2\n", { "_A 1", "_B 2" } },
        { "crlf line ends", "_A 1\r\n_B 2\r\n", { "_A 1", "_B 2" } },
        { "cr dropped inside a line", "_A\r1\n", { "_A1" } },
        { "indentation skipped", "  \t _A 1\n", { "_A 1" } },
        { "words before the command", "do this _A 1\n", { "_A 1" } },
        { "comment", "; _A 1\n", {} },
        { "semicolon after the command stays", "_A 1 ; note\n", { "_A 1 ; note" } },
        { "plain words ignored", "hello\n\n", {} },
        { "last line without line end", "_A 1\n_B 2", { "_A 1", "_B 2" } },
        { "ctrl-z ends the file", "_A 1\n\x1a_B 2\n", { "_A 1" } },
        { "ctrl-z ends a command line", "_A 1\x1a\n_B", { "_A 1" } },
        { "second underscore is text", "x_A _B\n", { "_A _B" } },
    };
    for (const auto& r : rows)
        EXPECT_EQ(Classify(r.text), r.lines) << r.name;
}

TEST(LineClassifier, CountsLinesByLineFeeds)
{
    LineClassifier c;
    EXPECT_EQ(c.lineNumber(), 1);
    for (char ch : std::string_view("a\r\nb\n\n_x"))
        c.feed(ch);
    EXPECT_EQ(c.lineNumber(), 4);
}

// A file's bytes as text: UTF-16 with its mark becomes UTF-8, everything
// else stays as it is; what UTF-16 cannot mean reads as U+FFFD.
TEST(TextEncoding, Utf16WithItsMarkReadsAsUtf8)
{
    using pellomar::test::Utf16WithMark;
    using pellomar::text::AsText;
    const std::string replacement = "\xEF\xBF\xBD";
    struct Row {
        const char* name;
        std::string bytes;
        std::string text;
    } rows[] = {
        { "plain bytes stay", "_SC \"a\"\r\n", "_SC \"a\"\r\n" },
        { "UTF-8 mark stays for the reader", "\xEF\xBB\xBF_SC", "\xEF\xBB\xBF_SC" },
        { "little-endian", Utf16WithMark("_TC \"^M\"\r\n"), "_TC \"^M\"\r\n" },
        { "big-endian", Utf16WithMark("_TC \"^M\"\r\n", true), "_TC \"^M\"\r\n" },
        { "beyond ASCII and a surrogate pair", Utf16WithMark("\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80"),
            "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80" },
        { "NUL stays a character", Utf16WithMark(std::string("a\0b", 3)), std::string("a\0b", 3) },
        { "mark alone", "\xFF\xFE", "" },
        { "lone high surrogate", std::string("\xFF\xFE\x00\xD8\x41\x00", 6), replacement + "A" },
        { "lone low surrogate", std::string("\xFF\xFE\x00\xDC\x41\x00", 6), replacement + "A" },
        { "high surrogate at the end", std::string("\xFF\xFE\x41\x00\x00\xD8", 6), "A" + replacement },
        { "odd last byte", std::string("\xFF\xFE\x41\x00\x42", 5), "A" + replacement },
    };
    for (const auto& r : rows)
        EXPECT_EQ(AsText(r.bytes), r.text) << r.name;
}

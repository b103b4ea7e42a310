// The small text rules of script lines: how a line is classified as it is
// read, and the argument forms of the commands. Pure functions of their
// input, so they can be tested and fuzzed without an engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pellomar::script {

inline constexpr char kBlank = ' '; // only byte 32 separates arguments; a tab does not

// Text from the character after the first double quote up to the character
// before the last one of the line (the last character is dropped whatever it
// is). Nothing when the line has no double quote, or when that quote is the
// last character of the line.
std::optional<std::string_view> QuotedText(std::string_view line);

// The character right after the first double quote; nothing when there is
// no double quote or nothing follows it.
std::optional<char> QuotedChar(std::string_view line);

// Text between the first double quote and the next one, and what follows the
// closing quote. Nothing when either quote is missing.
struct ClosedQuote {
    std::string_view text;
    std::string_view rest;
};
std::optional<ClosedQuote> TextToClosingQuote(std::string_view line);

// What follows the first blank and the blanks right after it; nothing when
// the line holds no blank.
std::optional<std::string_view> AfterFirstBlank(std::string_view line);

// The same text without its leading blanks.
std::string_view SkipBlanks(std::string_view text);

// A text a command takes from its line ends at its first NUL byte, as
// every text of the tool is zero-terminated. The argument forms above find
// their quotes and blanks in the whole line; this cuts the value they give.
std::string_view UpToNul(std::string_view text);

// Each caret followed by a capital M becomes `replacement`; anything else
// stays.
std::string TranslateCaretM(std::string_view text, char replacement);

// Backslash-r becomes a carriage return, then, in a second pass,
// backslash-n a line feed. No other escape exists.
std::string UnescapeCompareText(std::string_view text);

// An optional sign and decimal digits at the start of the text; no digits
// give 0. Values beyond the 32-bit range are clamped to it.
std::int32_t ParseDecimal(std::string_view text);

// A blank with something other than blanks after it.
bool HasInnerBlank(std::string_view text);

// Letters a to z in capitals; every other byte unchanged.
std::string UpperAscii(std::string_view text);

// Sorts the characters of a script file into command lines, comments and
// ignored lines, one character at a time. The caller stores the characters
// it is told to store and runs a line when told to.
class LineClassifier {
public:
    enum class Action {
        Skip, // not part of a command line (or a dropped carriage return)
        Store, // the next character of the current command line
        EndOfLine, // line feed of a line that is not a command line
        RunLine, // line feed that ends a command line
        EndOfFile, // Ctrl-Z: nothing after it is read
    };

    Action feed(char c);
    // Whether characters of a command line have been stored since its start.
    bool inCommandLine() const { return inCommand_; }
    // Number of the line the next character belongs to, from 1.
    long long lineNumber() const { return lineFeeds_ + 1; }

private:
    bool atLineStart_ = true;
    bool inCommand_ = false;
    long long lineFeeds_ = 0;
};

} // namespace pellomar::script

/*
 * Splits script characters into command lines and cuts arguments out of those lines. read_ini
 * feeds the classifier one character at a time, gathers what it says to store and runs the line on
 * RunLine; handlers such as LF and LC then pick their argument from the whole line. The
 * string_view results point into the caller's text and are valid only as long as it is. Only the
 * classifier keeps state between calls, so it must see the characters in file order.
 */
#include "script/ScriptText.h"

#include <limits>

namespace pellomar::script {

std::optional<std::string_view> QuotedText(std::string_view line)
{
    const auto q = line.find('"');
    // A quote in the last place would leave a text one character shorter
    // than empty; such a line does nothing.
    if (q == std::string_view::npos || q + 1 >= line.size())
        return std::nullopt;
    // For _LC "abc" the quote is at 4 and the size is 9, so 3 characters from position 5 remain:
    // abc.
    return line.substr(q + 1, line.size() - q - 2);
}

std::optional<char> QuotedChar(std::string_view line)
{
    const auto q = line.find('"');
    if (q == std::string_view::npos || q + 1 >= line.size())
        return std::nullopt;
    return line[q + 1];
}

std::optional<ClosedQuote> TextToClosingQuote(std::string_view line)
{
    const auto open = line.find('"');
    if (open == std::string_view::npos)
        return std::nullopt;
    const auto close = line.find('"', open + 1);
    if (close == std::string_view::npos)
        return std::nullopt;
    return ClosedQuote { line.substr(open + 1, close - open - 1), line.substr(close + 1) };
}

std::string_view SkipBlanks(std::string_view text)
{
    const auto first = text.find_first_not_of(kBlank);
    // An all-blank text needs its own case, because substr(npos) would throw.
    return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

std::optional<std::string_view> AfterFirstBlank(std::string_view line)
{
    const auto b = line.find(kBlank);
    if (b == std::string_view::npos)
        return std::nullopt;
    // A blank in the last place gives an empty text, not nothing, so callers must tell the two
    // apart.
    return SkipBlanks(line.substr(b + 1));
}

std::string_view UpToNul(std::string_view text)
{
    return text.substr(0, text.find('\0'));
}

std::string TranslateCaretM(std::string_view text, char replacement)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '^' && i + 1 < text.size() && text[i + 1] == 'M') {
            out.push_back(replacement);
            ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

namespace {
std::string replaceEscape(std::string_view text, char letter, char replacement)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == letter) {
            out.push_back(replacement);
            ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}
} // namespace

std::string UnescapeCompareText(std::string_view text)
{
    return replaceEscape(replaceEscape(text, 'r', '\r'), 'n', '\n');
}

std::int32_t ParseDecimal(std::string_view text)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // One above the largest int32, so that -2147483648 can still be reached. Capping at each digit
    // keeps the next multiplication by ten far inside 64 bits, however many digits follow.
    constexpr std::int64_t limit = std::int64_t(std::numeric_limits<std::int32_t>::max()) + 1;
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > limit)
            value = limit;
    }
    if (negative)
        value = -value;
    if (value > std::numeric_limits<std::int32_t>::max())
        value = std::numeric_limits<std::int32_t>::max();
    return std::int32_t(value);
}

bool HasInnerBlank(std::string_view text)
{
    const auto last = text.find_last_not_of(kBlank);
    // The last non-blank is the bound, so "80 00" and " 80" count but "80  " does not.
    return last != std::string_view::npos && text.substr(0, last).find(kBlank) != std::string_view::npos;
}

std::string UpperAscii(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    }
    return out;
}

LineClassifier::Action LineClassifier::feed(char c)
{
    switch (c) {
    case '\r':
        return Action::Skip;
    case '\x1a':
        // The state stays as it is, so read_ini can still ask inCommandLine() and run an
        // unfinished last line.
        return Action::EndOfFile;
    case '\n': {
        ++lineFeeds_;
        atLineStart_ = true;
        const bool wasCommand = inCommand_;
        inCommand_ = false;
        return wasCommand ? Action::RunLine : Action::EndOfLine;
    }
    default:
        break;
    }
    // Characters other than an underscore or semicolon leave atLineStart_ set, so "12 _LP 5"
    // yields the command "_LP 5". After a leading semicolon, an underscore no longer starts one.
    if (atLineStart_) {
        if (c == '_') {
            inCommand_ = true;
            atLineStart_ = false;
        } else if (c == ';') {
            atLineStart_ = false;
        }
    }
    return inCommand_ ? Action::Store : Action::Skip;
}

} // namespace pellomar::script

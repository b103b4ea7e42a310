#include "settings/SettingsLines.h"

#include "platform/FileNames.h"
#include "script/TextEncoding.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace pellomar {

namespace {

// One character as text mode delivers it: CR LF becomes LF.
int getTextChar(std::streambuf& buf)
{
    using Traits = std::streambuf::traits_type;
    const int c = buf.sbumpc();
    if (c == '\r' && buf.sgetc() == '\n')
        return Traits::to_int_type(char(buf.sbumpc()));
    return c;
}

void completeLine(SettingsLine& line, std::string& text, std::size_t length, int fileLine)
{
    const bool overLong = length > kMaxSettingsLineLength;
    line.counted = true;
    line.fileLine = fileLine;
    line.length = length;
    line.overLong = overLong;
    const auto eq = text.find('=');
    line.hasValue = eq != std::string::npos;
    if (line.hasValue && !overLong)
        line.value = text.substr(eq + 1);
}

} // namespace

SettingsLines ReadSettingsLines(std::istream& in)
{
    SettingsLines lines;
    std::streambuf* buf = in.rdbuf();
    if (!buf)
        return lines;

    using Traits = std::streambuf::traits_type;
    int number = 1;
    int fileLine = 1;
    std::string text;
    std::size_t length = 0; // characters of the line, including any beyond the limit
    bool ended = false;
    while (!ended && number <= kSettingsLineCount) {
        const int c = getTextChar(*buf);
        ended = c == Traits::eof();
        if (ended || c == '\n') {
            if (length > 0 && text[0] != ';' && text[0] != '[') {
                completeLine(lines[std::size_t(number)], text, length, fileLine);
                ++number;
            }
            ++fileLine;
            text.clear();
            length = 0;
            continue;
        }
        // Characters past the limit are counted, never stored.
        if (length < kMaxSettingsLineLength)
            text.push_back(char(c));
        ++length;
    }
    return lines;
}

std::optional<SettingsLines> ReadSettingsFile(const std::string& path)
{
    std::ifstream in(FilePath(path), std::ios::in | std::ios::binary);
    if (!in.is_open())
        return std::nullopt;
    // Only a file that may start with a mark is read whole to look: the
    // others are read as they come (a pipe cannot be read twice).
    const int first = in.peek();
    if (first != 0xEF && first != 0xFE && first != 0xFF)
        return ReadSettingsLines(in);
    std::ostringstream all;
    all << in.rdbuf();
    std::istringstream text(SettingsTextOf(all.str()));
    return ReadSettingsLines(text);
}

std::string SettingsTextOf(std::string bytes)
{
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0)
        bytes.erase(0, 3);
    return text::AsText(bytes);
}

std::string_view TrimLeadingSpaces(std::string_view text)
{
    const auto first = text.find_first_not_of(' ');
    return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

long ReadSettingsNumber(std::string_view text)
{
    const std::string s(text);
    return std::strtol(s.c_str(), nullptr, 10);
}

} // namespace pellomar

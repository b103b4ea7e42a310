// The settings file is read by position: what a line means is its number
// among the counted lines. Both the settings reader and the branding step
// count lines through here, so they can never disagree.
#pragma once

#include <array>
#include <cstddef>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

namespace pellomar {

inline constexpr int kSettingsLineCount = 29;
// LineBuffer holds 300 bytes: 299 characters and the terminator.
inline constexpr std::size_t kMaxSettingsLineLength = 299;

struct SettingsLine {
    // The line exists in the file (it was counted).
    bool counted = false;
    // Its line number in the file, from 1, for telling the user of it.
    int fileLine = 0;
    // Its length in characters, also when it is over-long.
    std::size_t length = 0;
    // Longer than a line may be: it keeps its number, but its setting is
    // ignored rather than read from a cut-off text.
    bool overLong = false;
    // The line holds '='; value is the text after the first one.
    bool hasValue = false;
    std::string value;

    // The value when the line can set something.
    std::optional<std::string_view> usable() const
    {
        if (!counted || overLong || !hasValue)
            return std::nullopt;
        return std::string_view(value);
    }
};

// Index = counted line number (1..29); index 0 is unused.
using SettingsLines = std::array<SettingsLine, kSettingsLineCount + 1>;

// Reads counted lines from a text in the file's own bytes: CR LF reads as
// LF, a line ends at LF or at the end, a line is counted when it is not
// empty and starts with neither ';' nor '['. Nothing after counted line 29
// is consumed.
SettingsLines ReadSettingsLines(std::istream& in);

// The text a settings file's bytes stand for: a byte-order mark is no part
// of the first line, so UTF-8 is read past it, and UTF-16 with its mark is
// read as the same text in UTF-8 would be. Other bytes stay as they are.
std::string SettingsTextOf(std::string bytes);

// The same for a file, as SettingsTextOf reads it; nothing when it cannot
// be opened.
std::optional<SettingsLines> ReadSettingsFile(const std::string& path);

// Leading spaces (only spaces) dropped.
std::string_view TrimLeadingSpaces(std::string_view text);

// A decimal number read as strtol reads it; 0 when no digit comes first.
long ReadSettingsNumber(std::string_view text);

} // namespace pellomar

// ReadSettings: the settings file, read once at start-up, by line position.
//
// Values longer than their place in the file format (19 characters for the
// short values, 17 for the loader-mode command, 199 for the script path)
// and lines longer than 299 characters are ignored, never cut short: a
// truncated command or path would be sent or opened silently wrong, while
// the default is a known state. An over-long line still takes its number.
#include "app/Application.h"
#include "settings/SettingsLines.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <functional>
#include <string>

namespace pellomar {

namespace {

constexpr std::size_t kValueLimit = 19;
constexpr std::size_t kLoaderCommandLimit = 17; // CR LF shares the buffer
constexpr std::size_t kScriptPathLimit = 199;

constexpr std::array<long, 8> kBaudRates { 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200 };

const char* const kBadBaudMessage = "Error! Baud Rate set in LoaderDefault.ini file is invalid!";

std::optional<std::string_view> shortValue(std::string_view v, std::size_t limit = kValueLimit)
{
    if (v.size() > limit)
        return std::nullopt;
    return v;
}

// The port number starts at the first digit 1..9: COM3, 3 and 03 are 3.
std::optional<int> portNumber(std::string_view v)
{
    const auto first = v.find_first_of("123456789");
    if (first == std::string_view::npos)
        return std::nullopt;
    long long n = 0;
    for (std::size_t i = first; i < v.size() && std::isdigit(static_cast<unsigned char>(v[i])); ++i) {
        n = n * 10 + (v[i] - '0');
        if (n > INT_MAX)
            return std::nullopt;
    }
    return int(n);
}

// Letters to upper case, blanks dropped, everything else kept.
std::string foldRunMode(std::string_view v)
{
    std::string folded;
    for (char c : v) {
        if (c != ' ')
            folded.push_back(char(std::toupper(static_cast<unsigned char>(c))));
    }
    return folded;
}

// One "%d" as scanf reads it: white space, optional sign, at least one
// digit. Saturates instead of overflowing; callers range-check anyway.
bool scanInt(std::string_view text, std::size_t& pos, long long& out)
{
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])))
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
        negative = text[pos++] == '-';
    const std::size_t digits = pos;
    long long n = 0;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
        if (n < 1000000000000LL)
            n = n * 10 + (text[pos] - '0');
        ++pos;
    }
    if (pos == digits)
        return false;
    out = negative ? -n : n;
    return true;
}

// "%d.%d.%d.%d", each 0..255; text after the fourth number is ignored.
std::optional<std::array<int, 4>> ipAddress(std::string_view v)
{
    std::array<int, 4> parts {};
    std::size_t pos = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            if (pos >= v.size() || v[pos] != '.')
                return std::nullopt;
            ++pos;
        }
        long long n = 0;
        if (!scanInt(v, pos, n) || n < 0 || n > 255)
            return std::nullopt;
        parts[i] = int(n);
    }
    return parts;
}

std::optional<int> portField(std::string_view v)
{
    std::size_t pos = 0;
    long long n = 0;
    if (!scanInt(v, pos, n) || n < 0 || n > 65535)
        return std::nullopt;
    return int(n);
}

// Colour codes outside 0..5 do nothing; keep far-off numbers in int range.
int colourCode(long n)
{
    return n < 0 || n > 5 ? -1 : int(n);
}

// The settings that a line too long for the file format, or a value too
// long for its field, leaves at their defaults.
void tellIgnored(
    const SettingsLines& lines, const std::string& path, const std::function<void(const std::string&)>& tell)
{
    struct Field {
        int line;
        const char* name;
        std::size_t most; // characters its value may have; 0: no limit but the line's
        bool trimmed; // leading spaces do not count
    };
    static constexpr Field kFields[] = {
        { 1, "the COM port", 0, false },
        { 2, "the baud rate", kValueLimit, false },
        { 3, "the data bits", kValueLimit, false },
        { 4, "the parity", kValueLimit, false },
        { 5, "the stop bits", kValueLimit, false },
        { 6, "the automatic run's script", kScriptPathLimit, true },
        { 7, "the script folder", 0, true },
        { 8, "the run mode", 0, false },
        { 14, "the first prompt", 0, true },
        { 15, "the second prompt", 0, true },
        { 19, "the loader-mode command", kLoaderCommandLimit, true },
        { 20, "the terminal's visibility", 0, true },
        { 21, "the terminal's background colour", 0, true },
        { 22, "the terminal's text colour", 0, true },
        { 23, "the branding", 0, true },
        { 24, "the upload word", kValueLimit, true },
        { 25, "the skip of the port search", 0, true },
        { 26, "the Ethernet address", kValueLimit, true },
        { 27, "the Ethernet port", kValueLimit, true },
    };
    for (const Field& f : kFields) {
        const SettingsLine& l = lines[std::size_t(f.line)];
        if (!l.counted)
            continue;
        const std::string where = path + " line " + std::to_string(l.fileLine) + " (settings line "
            + std::to_string(f.line) + ", " + f.name + ")";
        if (l.overLong) {
            tell(where + ": the line has " + std::to_string(l.length) + " characters, more than the "
                + std::to_string(kMaxSettingsLineLength) + " a line may have; it is ignored");
            continue;
        }
        const std::string_view v = f.trimmed ? TrimLeadingSpaces(l.value) : std::string_view(l.value);
        if (f.most > 0 && l.hasValue && v.size() > f.most)
            tell(where + ": its value has " + std::to_string(v.size()) + " characters, more than the "
                + std::to_string(f.most) + " it may have; it is ignored");
    }
}

} // namespace

void TFlashFileLoaderForm::ReadSettings()
{
    const auto file = ReadSettingsFile(SettingsPath);
    if (!file)
        return;
    const SettingsLines& lines = *file;
    if (OnSettingIgnored)
        tellIgnored(lines, SettingsPath, OnSettingIgnored);

    auto value = [&](int n) { return lines[std::size_t(n)].usable(); };
    auto trimmed = [&](int n) -> std::optional<std::string_view> {
        if (auto v = value(n))
            return TrimLeadingSpaces(*v);
        return std::nullopt;
    };

    if (auto v = value(1)) {
        if (auto port = portNumber(*v))
            ConfiguredComPort = *port;
    }

    if (auto v = value(2); v && shortValue(*v)) {
        const long rate = ReadSettingsNumber(*v);
        if (std::find(kBaudRates.begin(), kBaudRates.end(), rate) != kBaudRates.end()) {
            P.serial.setBaud(int(rate));
            ComBaudLabel.text = std::to_string(P.serial.baud());
            Changed();
        } else {
            ShowMessage(kBadBaudMessage);
        }
    }
    if (auto v = value(3); v && shortValue(*v)) {
        const long bits = ReadSettingsNumber(*v);
        if (bits >= 5 && bits <= 8)
            P.serial.setDataBits(int(bits));
    }
    if (auto v = value(4); v && shortValue(*v)) {
        const long parity = ReadSettingsNumber(*v);
        if (parity >= 0 && parity <= 4)
            P.serial.setParity(static_cast<Parity>(parity));
    }
    if (auto v = value(5); v && shortValue(*v)) {
        const long bits = ReadSettingsNumber(*v);
        if (bits == 1 || bits == 2)
            P.serial.setStopBits(int(bits));
    }

    if (auto v = trimmed(6); v && shortValue(*v, kScriptPathLimit))
        AutoScriptPath.assign(*v);
    if (auto v = trimmed(7)) {
        InitialDir.assign(*v);
        Changed();
    }
    if (auto v = value(8)) {
        if (foldRunMode(*v) == "AUTOMATIC")
            AutomaticMode = true;
    }

    // A missing line or one without '=' keeps the prompt; an empty value
    // gives the zero character.
    if (auto v = trimmed(14))
        PromptCharA = v->empty() ? '\0' : v->front();
    if (auto v = trimmed(15))
        PromptCharB = v->empty() ? '\0' : v->front();

    if (auto v = trimmed(19); v && !v->empty() && shortValue(*v, kLoaderCommandLimit))
        LoaderModeCommand = std::string(*v) + "\r\n";

    if (auto v = trimmed(20)) {
        const long shown = ReadSettingsNumber(*v);
        if ((shown == 0 && VisibleMenu.checked) || (shown == 1 && !VisibleMenu.checked))
            VisibleMenuClick();
    }
    if (auto v = trimmed(21))
        SetBackColorCode(colourCode(ReadSettingsNumber(*v)));
    if (auto v = trimmed(22))
        SetTextColorCode(colourCode(ReadSettingsNumber(*v)));
    // Line 23 is the branding, read by the splash window.

    if (auto v = trimmed(24); v && !v->empty() && shortValue(*v))
        UploadCommandWord.assign(*v);
    if (auto v = trimmed(25); v && *v == "TRUE")
        SkipStartupSearch = true;

    TClientSocketForm& enet = App.ClientSocketForm;
    bool enetChanged = false;
    if (auto v = trimmed(26); v && shortValue(*v)) {
        if (auto ip = ipAddress(*v)) {
            for (std::size_t i = 0; i < ip->size(); ++i)
                enet.IPEdit[i].text = std::to_string((*ip)[i]);
            enetChanged = true;
        }
    }
    if (auto v = trimmed(27); v && shortValue(*v)) {
        if (auto port = portField(*v)) {
            enet.PortNumberTxEdit.text = std::to_string(*port);
            enetChanged = true;
        }
    }
    if (enetChanged)
        enet.changed();
}

} // namespace pellomar

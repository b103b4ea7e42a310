#include "replay/Recording.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <set>

namespace pellomar::replay {

namespace {

struct Line {
    std::int64_t ms = 0;
    std::string_view tag;
    std::string_view text;
};

bool digits(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "    12.345 tag text": the stamp right-aligned in eight columns, then the tag.
std::optional<Line> splitLine(std::string_view s)
{
    const auto first = s.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return std::nullopt;
    s.remove_prefix(first);
    const auto dot = s.find('.');
    if (dot == std::string_view::npos || s.size() < dot + 5 || !digits(s.substr(0, dot))
        || !digits(s.substr(dot + 1, 3)) || s[dot + 4] != ' ' || dot > 12)
        return std::nullopt;
    std::int64_t seconds = 0, millis = 0;
    std::from_chars(s.data(), s.data() + dot, seconds);
    std::from_chars(s.data() + dot + 1, s.data() + dot + 4, millis);
    Line line;
    line.ms = seconds * 1000 + millis;
    s.remove_prefix(dot + 5);
    const auto gap = s.find(' ');
    line.tag = s.substr(0, gap);
    line.text = gap == std::string_view::npos ? std::string_view() : s.substr(gap + 1);
    if (line.tag.empty())
        return std::nullopt;
    return line;
}

bool startsWith(std::string_view s, std::string_view prefix)
{
    return s.substr(0, prefix.size()) == prefix;
}

std::optional<long long> leadingNumber(std::string_view s)
{
    long long v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p == s.data())
        return std::nullopt;
    return v;
}

// "COM 16 open at 38400 baud" and the other com notes: the port number.
std::optional<int> comNumberOf(std::string_view text)
{
    if (!startsWith(text, "COM "))
        return std::nullopt;
    const auto n = leadingNumber(text.substr(4));
    if (!n)
        return std::nullopt;
    return int(*n);
}

// "304000 bytes, crc32 1a2b3c4d"
bool parseDataSpan(std::string_view text, Step& step)
{
    const auto n = leadingNumber(text);
    const auto at = text.find(", crc32 ");
    if (!n || *n <= 0 || at == std::string_view::npos)
        return false;
    const std::string_view hex = text.substr(at + 8);
    std::uint32_t crc = 0;
    const auto [p, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), crc, 16);
    if (ec != std::errc() || p != hex.data() + hex.size() || hex.size() != 8)
        return false;
    step.length = std::uint64_t(*n);
    step.crc = crc;
    return true;
}

// The setup lines a replay cannot do without, and what they hold.
struct Needed {
    const char* key;
    const char* what;
};
constexpr Needed kNeeded[] = {
    { "transcript", "the transcript's format" },
    { "link", "the link" },
    { "serial", "the serial framing and baud" },
    { "unit", "the settings that decide the bytes (prompts, loader command, upload word)" },
    { "settings", "the settings file's SHA-256" },
    { "script", "the script's SHA-256" },
};

} // namespace

std::string Escape(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c >= 0x20 && c < 0x7f) {
                out.push_back(ch);
            } else {
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02x", c);
                out += hex;
            }
        }
    }
    return out;
}

std::optional<std::string> Unescape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out.push_back(text[i]);
            continue;
        }
        if (++i >= text.size())
            return std::nullopt;
        switch (text[i]) {
        case '\\':
            out.push_back('\\');
            break;
        case 'r':
            out.push_back('\r');
            break;
        case 'n':
            out.push_back('\n');
            break;
        case 't':
            out.push_back('\t');
            break;
        case 'x': {
            if (i + 2 >= text.size())
                return std::nullopt;
            unsigned v = 0;
            const auto [p, ec] = std::from_chars(text.data() + i + 1, text.data() + i + 3, v, 16);
            if (ec != std::errc() || p != text.data() + i + 3)
                return std::nullopt;
            out.push_back(static_cast<char>(v));
            i += 2;
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return out;
}

bool IsToolStep(Step::Kind kind)
{
    switch (kind) {
    case Step::Kind::ToolBytes:
    case Step::Kind::ToolData:
    case Step::Kind::ToolConnects:
    case Step::Kind::ToolCloses:
        return true;
    default:
        return false;
    }
}

ParsedRecording ParseRecording(std::string_view text)
{
    ParsedRecording result;
    std::vector<std::pair<int, Line>> lines;
    int number = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        auto end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view raw = text.substr(pos, end - pos);
        pos = end + 1;
        ++number;
        if (!raw.empty() && raw.back() == '\r')
            raw.remove_suffix(1); // a transcript that went through a Windows editor
        if (raw.find_first_not_of(' ') == std::string_view::npos)
            continue;
        const auto line = splitLine(raw);
        if (!line) {
            result.error = "line " + std::to_string(number) + " is not a transcript line";
            return result;
        }
        lines.emplace_back(number, *line);
    }

    Recording rec;
    rec.lines = number;
    for (const auto& [n, line] : lines)
        rec.endMs = std::max(rec.endMs, line.ms);
    for (const auto& [n, line] : lines) {
        if (line.tag == tag::Setup) {
            const auto gap = line.text.find(' ');
            const std::string key(line.text.substr(0, gap));
            rec.setup[key]
                = gap == std::string_view::npos ? std::string() : std::string(line.text.substr(gap + 1));
        } else if (line.tag == "run" && rec.program.empty()) {
            rec.program = std::string(line.text);
        }
    }
    std::vector<std::string> missing;
    for (const Needed& need : kNeeded)
        if (!rec.setup.count(need.key))
            missing.push_back(std::string(need.what) + " (setup " + need.key + ")");
    if (!missing.empty()) {
        std::string list;
        for (std::size_t i = 0; i < missing.size(); ++i)
            list += (i == 0 ? "" : i + 1 == missing.size() ? " and " : ", ") + missing[i];
        result.error = "it lacks " + list
            + ": it was written by an older Pellomar, or is not a whole transcript; record the run again"
              " with this version's pellomar-run --log";
        return result;
    }
    const auto format = leadingNumber(rec.setup["transcript"]);
    if (!format || *format != kTranscriptFormat) {
        result.error = "its format (setup transcript " + rec.setup["transcript"] + ") is not "
            + std::to_string(kTranscriptFormat) + ", the one this version replays";
        return result;
    }

    // Which link: the one named, or for a run that found its unit by the
    // settings file, the one on which the unit answered.
    const std::string& link = rec.setup["link"];
    if (startsWith(link, "tcp ")) {
        rec.link = LinkKind::Tcp;
    } else if (startsWith(link, "com ") || startsWith(link, "device ")) {
        rec.link = LinkKind::Serial;
        const auto at = link.rfind("(COM ");
        const auto n = startsWith(link, "com ") ? leadingNumber(std::string_view(link).substr(4))
            : at != std::string::npos           ? leadingNumber(std::string_view(link).substr(at + 5))
                                                : std::nullopt;
        if (!n || *n < 1) {
            result.error = "its link (setup link " + link + ") names no COM number";
            return result;
        }
        rec.com = int(*n);
    } else if (startsWith(link, "settings")) {
        std::set<int> heard, spoken;
        bool tcpHeard = false, tcpSpoken = false;
        int com = 0;
        for (const auto& [n, line] : lines) {
            if (line.tag == "com")
                if (const auto c = comNumberOf(line.text);
                    c && line.text.find(" open at ") != std::string_view::npos)
                    com = *c;
            if (line.tag == tag::ComReceived)
                heard.insert(com);
            if (line.tag == tag::ComSent || line.tag == tag::ComSentData)
                spoken.insert(com);
            tcpHeard = tcpHeard || line.tag == tag::TcpReceived;
            tcpSpoken = tcpSpoken || line.tag == tag::TcpSent;
        }
        if ((tcpHeard && !heard.empty()) || (!tcpHeard && heard.empty() && tcpSpoken && !spoken.empty())) {
            result.error = "the run used both a serial port and Ethernet; a replay plays one link";
            return result;
        }
        if (heard.size() > 1 || (heard.empty() && spoken.size() > 1 && !tcpSpoken)) {
            result.error = "the run heard from more than one serial port; a replay plays one";
            return result;
        }
        if (tcpHeard || (heard.empty() && spoken.empty())) {
            rec.link = LinkKind::Tcp;
        } else {
            rec.link = LinkKind::Serial;
            rec.com = heard.empty() ? *spoken.begin() : *heard.begin();
        }
    } else {
        result.error = "its link (setup link " + link + ") is none that a replay knows";
        return result;
    }

    // The steps of the replayed link.
    int com = 0;
    bool toolClosing = false;
    bool connected = false;
    std::int64_t connectingMs = 0;
    std::optional<std::size_t> refused; // the step of the refusals under way
    std::int64_t lastRefusalMs = 0;
    std::size_t phaseStart = 0; // steps at the start of the current data phase
    bool inPhase = false;
    auto add = [&](Step::Kind kind, int line, std::int64_t ms) -> Step& {
        Step s;
        s.kind = kind;
        s.line = line;
        s.ms = ms;
        rec.steps.push_back(std::move(s));
        return rec.steps.back();
    };
    for (const auto& [n, line] : lines) {
        const bool tcp = rec.link == LinkKind::Tcp;
        const bool ours = tcp || com == rec.com;
        if (line.tag == tag::TcpSent || line.tag == tag::TcpReceived || line.tag == tag::ComSent
            || line.tag == tag::ComReceived) {
            const bool tcpLine = line.tag[0] == 't';
            if (tcpLine != tcp || !ours)
                continue;
            auto bytes = Unescape(line.text);
            if (!bytes || bytes->empty()) {
                result.error = "line " + std::to_string(n) + " holds no bytes in the transcript's escapes";
                return result;
            }
            const bool sent = line.tag.back() == '>';
            add(sent ? Step::Kind::ToolBytes : Step::Kind::UnitBytes, n, line.ms).bytes = std::move(*bytes);
        } else if (line.tag == tag::TcpSentData || line.tag == tag::ComSentData) {
            if ((line.tag[0] == 't') != tcp || !ours)
                continue;
            Step& s = add(Step::Kind::ToolData, n, line.ms);
            if (!parseDataSpan(line.text, s)) {
                result.error = "line " + std::to_string(n) + " is no data summary (\"N bytes, crc32 HEX\")";
                return result;
            }
        } else if (line.tag == tag::Data) {
            if (startsWith(line.text, "begins")) {
                inPhase = true;
                phaseStart = rec.steps.size();
            } else if (startsWith(line.text, "sent ") && inPhase) {
                inPhase = false;
                const bool stopped = line.text.size() >= kLinkStoppedTaking.size()
                    && line.text.substr(line.text.size() - kLinkStoppedTaking.size()) == kLinkStoppedTaking;
                bool dropped = false;
                std::size_t lastTool = phaseStart;
                for (std::size_t i = phaseStart; i < rec.steps.size(); ++i) {
                    const auto k = rec.steps[i].kind;
                    dropped = dropped || k == Step::Kind::UnitCloses || k == Step::Kind::UnitResets
                        || k == Step::Kind::DeviceGone;
                    if (k == Step::Kind::ToolBytes || k == Step::Kind::ToolData)
                        lastTool = i + 1;
                }
                if (stopped && !dropped) {
                    Step s;
                    s.kind = Step::Kind::StopsReading;
                    s.line = n;
                    s.ms = lastTool > 0 ? rec.steps[lastTool - 1].ms : line.ms;
                    rec.steps.insert(rec.steps.begin() + std::ptrdiff_t(lastTool), s);
                }
            }
        } else if (line.tag == "tcp" && tcp) {
            const std::string_view t = line.text;
            if (startsWith(t, "connecting to ")) {
                connectingMs = line.ms;
            } else if (startsWith(t, "connected to ")) {
                if (refused) {
                    // Listen again half-way between the last refused try and this one.
                    rec.steps[*refused].untilMs = (lastRefusalMs + connectingMs) / 2;
                    refused.reset();
                }
                add(Step::Kind::ToolConnects, n, line.ms);
                connected = true;
                toolClosing = false;
            } else if (startsWith(t, "error (connect,")) {
                if (!refused) {
                    refused = rec.steps.size();
                    add(Step::Kind::Refused, n, connectingMs);
                }
                lastRefusalMs = line.ms;
            } else if (t == "closing") {
                toolClosing = connected;
            } else if (t == "closed") {
                if (connected)
                    add(toolClosing ? Step::Kind::ToolCloses : Step::Kind::UnitCloses, n, line.ms);
                connected = false;
                toolClosing = false;
            } else if (startsWith(t, "error (")) {
                if (connected && !toolClosing)
                    add(Step::Kind::UnitResets, n, line.ms);
                else if (connected)
                    add(Step::Kind::ToolCloses, n, line.ms);
                connected = false;
                toolClosing = false;
            }
        } else if (line.tag == "com" && !tcp) {
            const auto c = comNumberOf(line.text);
            if (!c)
                continue;
            const std::string_view rest = line.text.substr(line.text.find(' ', 4) + 1);
            if (startsWith(rest, "open at "))
                com = *c;
            else if (startsWith(rest, "closed: ") && *c == rec.com)
                add(Step::Kind::DeviceGone, n, line.ms);
        }
    }
    result.recording = std::move(rec);
    return result;
}

} // namespace pellomar::replay

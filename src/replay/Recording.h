// A transcript read back as a recording: what the tool sent, what the unit
// sent and what became of the link, in the order the tool saw it, each with
// its line in the transcript and its time. No I/O: text in, steps out.
//
// The transcript is the one pellomar-run --log (and the desktop tool with
// PELLOMAR_TRANSCRIPT) writes: "SECONDS.MILLIS TAG TEXT" per line. A replay
// needs its "setup" lines (the link, the framing, the settings and the script
// it ran with); a transcript written before they existed is refused.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellomar::replay {

// The tags and texts both sides of the transcript agree on.
namespace tag {
inline constexpr std::string_view Setup = "setup";
inline constexpr std::string_view Data = "data";
inline constexpr std::string_view TcpSent = "tcp>";
inline constexpr std::string_view TcpReceived = "tcp<";
inline constexpr std::string_view TcpSentData = "tcp>data";
inline constexpr std::string_view ComSent = "com>";
inline constexpr std::string_view ComReceived = "com<";
inline constexpr std::string_view ComSentData = "com>data";
} // namespace tag

// The format this version writes ("setup transcript 2"); the first was the
// transcript without its setup lines.
inline constexpr int kTranscriptFormat = 2;
// What ends a data summary whose link stopped taking the tool's bytes while
// it was still up: a unit that stopped reading.
inline constexpr std::string_view kLinkStoppedTaking = "; the link stopped taking data";

// Printable ASCII stays; backslash, CR, LF, tab and every other byte are
// escaped (\\ \r \n \t \xHH), as the transcript writes bytes.
std::string Escape(std::string_view bytes);
// The bytes of an escaped text; nothing when an escape is malformed.
std::optional<std::string> Unescape(std::string_view text);

enum class LinkKind { Tcp, Serial };

struct Step {
    enum class Kind {
        ToolBytes, // the tool sent `bytes`
        ToolData, // the tool sent `length` bytes of upload data with CRC-32 `crc`
        ToolConnects, // the tool's connection was accepted
        ToolCloses, // the tool closed its connection
        UnitBytes, // the unit sent `bytes`
        UnitCloses, // the unit closed the connection
        UnitResets, // the unit reset the connection
        DeviceGone, // the unit's serial device went away
        Refused, // from here the tool's connection attempts were refused, until `untilMs` (-1: to the end)
        StopsReading, // the unit stopped taking the tool's bytes until the link is renewed
    };
    Kind kind = Kind::ToolBytes;
    int line = 0; // in the transcript, from 1
    std::int64_t ms = 0; // recorded time since the start of the run
    std::string bytes;
    std::uint64_t length = 0;
    std::uint32_t crc = 0;
    std::int64_t untilMs = -1;
};

// Whether a step is something the tool does (the replay waits for it) or the
// unit does (the replay does it).
bool IsToolStep(Step::Kind kind);

struct Recording {
    LinkKind link = LinkKind::Tcp;
    int com = 0; // the unit's COM number on a serial link (0: not known)
    // The setup lines by their first word: "link", "serial", "unit",
    // "settings", "script", "transcript".
    std::map<std::string, std::string> setup;
    std::string program; // "pellomar-run 2.02 flash.sld", from the run line
    std::vector<Step> steps;
    int lines = 0; // lines in the transcript
    std::int64_t endMs = 0; // the time of its last line: when the run ended
};

struct ParsedRecording {
    std::optional<Recording> recording;
    std::string error; // why the text cannot be replayed
};

ParsedRecording ParseRecording(std::string_view text);

} // namespace pellomar::replay

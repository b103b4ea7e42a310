// What one unit's run tells: messages, status texts, progress, uploads and
// queries, as events. A run records them for its report; a run that is one
// unit of several sends them to its parent, one line each.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellomar::cli {

struct RunEvent {
    // "message" time caption text | "status" time text | "info" time text |
    // "error" time text | "bar" text | "endbar" |
    // "upload" time file sha256 size sent checksum address version ms reply |
    // "reply" time file reply (the unit's reply to the upload, once in; the
    // "upload" before it holds it too) |
    // "query" time query reply replyTime | "failedon" time pattern line |
    // "transcript" time why (the transcript could not be written in full) |
    // "done" time status (how the script ended) |
    // "question" time caption shown box answer answeredBy text (a box that
    // asks: `shown` is its text with the answer, as a message would say it) |
    // "line" time lineNumber text (a command line as it starts) |
    // "transfer" time phase handed onWire ms (an upload's data phase:
    // "start", "progress" at most every 100 ms, "end")
    std::string kind;
    std::vector<std::string> fields;
};

// Lines of the child protocol begin with this; anything else a child writes
// on the pipe is shown as it is.
inline constexpr std::string_view kEventMark = "@pellomar\t";

// One line, ending in '\n'; tabs, line ends and backslashes in the fields
// are escaped.
std::string EncodeEvent(const RunEvent& event);
// A line without its '\n'; nothing when it is not an event line.
std::optional<RunEvent> DecodeEvent(std::string_view line);

// A field that holds a whole number (a time, a count); 0 when it holds none.
std::int64_t EventNumber(const std::string& text);

// Milliseconds since 1970 in UTC, and as ISO 8601 ("2026-12-15T13:22:19.123Z").
std::int64_t UtcNowMs();
std::string IsoUtc(std::int64_t ms);
// The same text into out, which takes kIsoUtcSize characters (no
// terminator); usable from a stop handler.
inline constexpr std::size_t kIsoUtcSize = 24;
void IsoUtcInto(std::int64_t ms, char* out);

} // namespace pellomar::cli

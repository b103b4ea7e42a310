// What happened on each unit of a run, gathered from its events: the
// summary table at the end and the JSON report for line controllers.
#pragma once

#include "cli/RunEvent.h"
#include "cli/Sha256.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pellomar::cli {

struct TimedText {
    std::int64_t ms = 0; // UTC
    std::string kind; // "message", "status" or "error" (the runner's own lines)
    std::string caption; // messages only
    std::string text;
};

struct UploadRecord {
    std::int64_t ms = 0;
    std::string file;
    std::string sha256; // of the data bytes sent, not of the file as it is now
    std::int64_t size = 0;
    std::int64_t sent = 0;
    std::string checksum; // as in the header: hexadecimal
    std::string address;
    std::string version;
    std::int64_t dataMs = 0; // the data phase: first block to last
    // What the unit sent from the end of the data to the end of the upload's
    // prompt check: its verdict on the image.
    std::string reply;
};

struct QueryRecord {
    std::int64_t ms = 0;
    std::string query;
    std::string reply;
};

struct UnitRecord {
    std::string name;
    std::string link; // "tcp 127.0.0.1:3000", "device /dev/pts/4"
    std::string address; // tcp: the address the name resolved to
    std::optional<std::string> transcript;
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    std::optional<int> exitStatus; // unset: still running
    // How the unit's script ended (0 succeeded, 1 not), told by the unit's
    // run itself: unset when it never ran or did not get as far.
    std::optional<int> scriptStatus;
    // Why the unit's process ended without an exit of its own (a signal):
    // its last message, whatever it said before.
    std::string endCause;
    // Why its transcript could not be written in full; empty when it was.
    std::string transcriptError;
    // The first line the unit sent that matched a --fail-on pattern.
    struct FailedOn {
        std::int64_t ms = 0;
        std::string pattern;
        std::string line;
    };
    std::optional<FailedOn> failedOn;
    std::vector<TimedText> messages;
    std::vector<UploadRecord> uploads;
    std::vector<QueryRecord> queries;

    std::int64_t bytesUploaded() const;
    // The end cause, else the last message box or status text that is not
    // blank, else the runner's last line of its own.
    std::string lastMessage() const;
};

// Texts as the unit sent them need not be UTF-8: a byte that is not part of
// valid UTF-8 becomes the Latin-1 character of that value.
std::string AsUtf8(const std::string& text);

// "succeeded", "failed", "not run" (no link, unreadable input),
// "interrupted", "crashed" or "running".
std::string ResultText(const std::optional<int>& exitStatus);
// The same for a unit: one stopped by a stop request (129, 130, 143) was
// interrupted, and one whose run ended with status 2 only because its
// transcript could not be written is judged by its script.
std::string ResultText(const UnitRecord& unit);

// Adds what the event says to the record (bars and info lines add nothing).
void ApplyEvent(UnitRecord& unit, const RunEvent& event);

struct RunReport {
    std::string scriptPath;
    std::string scriptSha256;
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    // Unset: the run has not finished (the report written as it starts,
    // which stays when the run is killed outright).
    std::optional<int> exitStatus;
    std::vector<UnitRecord> units;
    std::vector<std::string> failOn; // the --fail-on patterns
};

std::string ReportJson(const RunReport& report);

// The table printed at the end of a run of several units.
std::string SummaryTable(const std::vector<UnitRecord>& units);

// Whether a report can be written to path, found out before a run starts:
// empty when it can, else why not. Creates nothing that stays.
std::string CheckReportPath(const std::string& path);

// Writes through a temporary file beside `path` and a rename, so a reader
// sees the old file or the whole new one. Empty on success, else why not.
std::string WriteFileAtomically(const std::string& path, const std::string& text);

} // namespace pellomar::cli

// --events: the run as it happens, one JSON object a line (JSON Lines),
// each written whole and at once. A view of the run's events: the runner
// hands each one here after the unit's record has taken it, so the stream
// says what the report and the table will say, as it happens. docs/events.md
// describes every event and holds the schema.
#pragma once

#include "cli/Host.h"
#include "cli/RunEvent.h"
#include "cli/RunReport.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pellomar::cli {

class EventStream {
public:
    // "-" is standard output. Nothing, and why, when path cannot be written.
    static std::unique_ptr<EventStream> Open(const std::string& path, std::string& why);
    ~EventStream();
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;

    bool onStdout() const { return onStdout_; }
    const std::string& path() const { return path_; }

    // `sha256` empty: not known when the run starts (a script from a pipe).
    void runStart(std::int64_t startMs, const std::string& script, const std::string& sha256,
        const std::vector<UnitRecord>& units);
    void unitStart(const UnitRecord& unit);
    // An event of the unit, after its record has taken it.
    void event(const UnitRecord& unit, const RunEvent& event);
    void unitEnd(const UnitRecord& unit);
    void runEnd(int exitStatus);

    // Why the stream could not be written to its end; empty while it could.
    const std::string& failure() const { return failure_; }

private:
    EventStream(host::FileHandle file, bool onStdout, std::string path);
    void write(const std::string& line);

    host::FileHandle file_;
    bool onStdout_;
    std::string path_;
    std::string failure_;
    std::int64_t runStartMs_ = 0;
};

} // namespace pellomar::cli

// --events: the run as it happens, one JSON object a line (JSON Lines),
// each written whole and at once. A view of the run's events: the runner
// hands each one here after the unit's record has taken it, so the stream
// says what the report and the table will say, as it happens. docs/events.md
// describes every event and holds the schema.
#pragma once

#include "cli/Host.h"
#include "cli/RunEvent.h"
#include "cli/RunReport.h"

#include <atomic>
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

    // One unit in this process, which a stop request ends at once: from now
    // on its unit-end and the run-end are kept ready after every event, for
    // writeStop.
    void keepStopLines() { keepStop_ = true; }
    // From the stop handler, for a run that ends with `status`: no
    // allocation, no lock. It may run on any thread: it waits for a line
    // being written, and none is written after it.
    void writeStop(int status);

private:
    EventStream(host::FileHandle file, bool onStdout, std::string path);
    // `unit`: the stop lines are made ready again; `endsUnit`: a stop from
    // now on only ends the run.
    void write(const std::string& line, const UnitRecord* unit, bool endsUnit = false);
    void prepareStop(const UnitRecord& unit);

    host::FileHandle file_;
    bool onStdout_;
    std::string path_;
    std::string failure_;
    std::int64_t runStartMs_ = 0;

    bool keepStop_ = false;
    // The lines writeStop completes: before the exit status, and between
    // it and the unit's seconds.
    static constexpr std::size_t kStopPart = 8192;
    char stopUnit_[kStopPart] = {};
    std::size_t stopUnitLength_ = 0;
    char stopRest_[kStopPart] = {};
    std::size_t stopRestLength_ = 0;
    std::int64_t stopUnitStartMs_ = 0;
    bool stopReady_ = false;
    bool stopUnitEnded_ = false;
    // The handshake of a line being written and a stop handler on another
    // thread: each sets its own flag, then looks at the other's.
    std::atomic<bool> writing_ { false };
    std::atomic<bool> stopping_ { false };
};

} // namespace pellomar::cli

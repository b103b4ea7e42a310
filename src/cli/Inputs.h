// Every input of a run checked before any unit starts: the script, the
// settings file, each unit's link (host names looked up once, two names of
// one unit refused), the logs, the report and the JUnit report; the events
// file is opened. What a unit needs comes out as
// a plan; what is wrong ends the run with exit status 2, said once.
#pragma once

#include "cli/EventStream.h"
#include "cli/RunOptions.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pellomar::cli {

struct PlannedUnit {
    UnitEntry entry;
    std::string address; // TCP: the numeric address the host resolved to
    std::string notRun; // why this unit of several cannot run (a name that does not resolve)
    std::optional<std::string> logPath;
};

struct RunPlan {
    // The script every unit reads: the one given, or for several units and
    // a script that can be read only once, the copy read from it here.
    std::string script;
    // The SHA-256 of a script read here; empty when the report hashes the
    // file itself, or the bytes the one unit's run reads.
    std::string scriptSha256;
    bool scriptIsFile = true; // can be read again (not a pipe)
    std::optional<std::string> settings;
    bool gang = false; // several units, or a units file
    std::vector<PlannedUnit> units; // empty: one unit that the settings file finds
    // --events, open (made or emptied) before any unit starts.
    std::shared_ptr<EventStream> events;
};

// Files read here for several units: removed when the run ends.
class SharedInputs {
public:
    SharedInputs() = default;
    SharedInputs(const SharedInputs&) = delete;
    SharedInputs& operator=(const SharedInputs&) = delete;
    ~SharedInputs();
    // The path every unit reads; `hash`, when given, gets the SHA-256 of its
    // bytes. Empty and `why` set when it cannot be read.
    std::string share(const std::string& path, const std::string& name, std::string* hash, std::string& why);

private:
    std::string folder_;
    std::vector<std::string> files_;
};

// The plan, or nothing after the reason was printed on stderr.
std::optional<RunPlan> CheckInputs(const RunOptions& options, SharedInputs& shared);

} // namespace pellomar::cli

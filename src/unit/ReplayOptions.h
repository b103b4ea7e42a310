// The replay's options of pellomar-unit (--replay FILE, --replay-speed F,
// --replay-go-on), parsed apart from the unit's own: a replaying unit does
// what the recording says, so only the options of its links and its log
// go with them.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pellomar::unit {

struct ReplayRequest {
    std::string transcript;
    double speed = 1.0;
    bool goOn = false;
};

struct ReplayParse {
    std::optional<ReplayRequest> replay; // none: no --replay
    std::vector<std::string> rest; // the other arguments, in order
    std::string error; // not empty: a usage error
};

// args without the program name.
ReplayParse takeReplayOptions(const std::vector<std::string>& args);

std::string replayUsage();

// Exit statuses of a replay, besides 0 (every step as recorded), 1 (cannot
// start, a transcript that cannot be replayed among them) and 2 (usage).
inline constexpr int kReplayDiverged = 3;

} // namespace pellomar::unit

// What the unit sends, seen line by line as it arrives on the link (the
// runner's tap, beside the transcript), for two things the engine does not
// look at: lines that match a --fail-on pattern, and the upload's reply,
// the unit's own verdict on an image.
#pragma once

#include "cli/LinePattern.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellomar::cli {

// Empty when pattern is one --fail-on takes, else why not.
std::string FailOnPatternProblem(const std::string& pattern);

class UnitLines {
public:
    // Lines end at CR or LF and are matched without them; a longer line than
    // this is matched in pieces of this many bytes.
    static constexpr std::size_t kLongestLine = 4096;
    // An upload's reply keeps at most this much (a unit that floods after
    // the data is cut here).
    static constexpr std::size_t kLongestReply = 65536;

    // The patterns are ones FailOnPatternProblem accepted.
    explicit UnitLines(const std::vector<std::string>& patterns);

    struct Match {
        std::string pattern;
        std::string line;
    };
    // Called once, for the first line that matches.
    std::function<void(const Match&)> OnMatch;

    // Bytes the unit sent, in order, in pieces of any size.
    void received(std::string_view bytes);
    // The end of a script line: the line the unit has not ended yet is
    // matched as it stands, so that what it said before its prompt counts.
    void lineOfScriptEnded();
    const std::optional<Match>& match() const { return match_; }

    // The reply of an upload: what comes from begin to end.
    void beginReply();
    bool inReply() const { return inReply_; }
    std::string endReply();

private:
    void check(std::string_view line);

    std::vector<std::pair<std::string, LinePattern>> patterns_;
    std::string partial_;
    std::optional<Match> match_;
    bool inReply_ = false;
    std::string reply_;
};

} // namespace pellomar::cli

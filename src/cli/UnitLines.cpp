#include "cli/UnitLines.h"

namespace pellomar::cli {

std::string FailOnPatternProblem(const std::string& pattern)
{
    if (pattern.empty())
        return "an empty pattern would match every line";
    std::string why;
    if (!LinePattern::Compile(pattern, why))
        return why;
    return {};
}

UnitLines::UnitLines(const std::vector<std::string>& patterns)
{
    for (const std::string& p : patterns) {
        std::string why;
        if (auto compiled = LinePattern::Compile(p, why))
            patterns_.emplace_back(p, std::move(*compiled));
    }
}

void UnitLines::received(std::string_view bytes)
{
    if (inReply_ && reply_.size() < kLongestReply)
        reply_.append(bytes.substr(0, kLongestReply - reply_.size()));
    // Nothing to look for once a line matched, or without patterns.
    if (patterns_.empty() || match_)
        return;
    for (const char c : bytes) {
        if (match_)
            return;
        if (c == '\r' || c == '\n') {
            if (!partial_.empty())
                check(partial_);
            partial_.clear();
            continue;
        }
        partial_.push_back(c);
        if (partial_.size() == kLongestLine) {
            check(partial_);
            partial_.clear();
        }
    }
}

void UnitLines::lineOfScriptEnded()
{
    if (!partial_.empty() && !patterns_.empty() && !match_)
        check(partial_);
}

void UnitLines::check(std::string_view line)
{
    for (const auto& [text, pattern] : patterns_) {
        if (pattern.search(line)) {
            match_ = Match { text, std::string(line) };
            if (OnMatch)
                OnMatch(*match_);
            return;
        }
    }
}

void UnitLines::beginReply()
{
    inReply_ = true;
    reply_.clear();
}

std::string UnitLines::endReply()
{
    inReply_ = false;
    return std::move(reply_);
}

} // namespace pellomar::cli

#include "unit/ReplayOptions.h"

#include <algorithm>
#include <charconv>
#include <set>

namespace pellomar::unit {

namespace {

// The unit's options that still mean something when the recording decides
// what the unit does: where it is reached, and its log.
const std::set<std::string> kLinkOptions = { "--port", "--listen", "--link", "--log" };
const std::set<std::string> kLinkFlags = { "--pty", "--no-tcp", "--help", "--version" };

std::optional<double> speedOf(const std::string& text)
{
    double v = 0;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || p != text.data() + text.size() || !(v >= 0.01 && v <= 100))
        return std::nullopt;
    return v;
}

} // namespace

std::string replayUsage()
{
    return R"(
Replay (the unit's side of a recorded run; docs/replay.md):
  --replay TRANSCRIPT     play what the unit did in a transcript of pellomar-run
                          --log (or PELLOMAR_TRANSCRIPT), on TCP or a pty as the
                          run's link was; exit 0 when the tool did as recorded,
                          3 when it did not ("replay: line N: expected ..., got ...")
  --replay-speed F        play the unit's recorded delays F times as fast (0.01 to 100)
  --replay-go-on          after a difference, go on from the next line of the recording
)";
}

ReplayParse takeReplayOptions(const std::vector<std::string>& args)
{
    ReplayParse r;
    ReplayRequest request;
    bool replay = false;
    std::vector<std::string> others; // option names not of the replay, for the check below
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool hasValue = false;
        if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            hasValue = true;
        }
        const bool valued = name == "--replay" || name == "--replay-speed";
        if (valued && !hasValue) {
            if (i + 1 >= args.size()) {
                r.error = name + " needs a value";
                return r;
            }
            value = args[++i];
        }
        if (name == "--replay") {
            if (value.empty()) {
                r.error = "--replay needs a transcript";
                return r;
            }
            request.transcript = value;
            replay = true;
        } else if (name == "--replay-speed") {
            const auto speed = speedOf(value);
            if (!speed) {
                r.error = "--replay-speed must be a number from 0.01 to 100";
                return r;
            }
            request.speed = *speed;
        } else if (name == "--replay-go-on") {
            if (hasValue) {
                r.error = "--replay-go-on takes no value";
                return r;
            }
            request.goOn = true;
        } else {
            r.rest.push_back(args[i]);
            if (name.rfind("--", 0) == 0) {
                others.push_back(name);
                // The value of a unit option that takes one is no option name.
                if (!hasValue && kLinkOptions.count(name) && i + 1 < args.size())
                    r.rest.push_back(args[++i]);
            }
        }
    }
    const bool replayOnly = request.speed != 1.0 || request.goOn;
    if (!replay) {
        if (replayOnly)
            r.error = "--replay-speed and --replay-go-on need --replay";
        return r;
    }
    for (const std::string& name : others) {
        if (!kLinkOptions.count(name) && !kLinkFlags.count(name)) {
            r.error = name + " cannot go with --replay: the recording decides what the unit does";
            return r;
        }
    }
    r.replay = request;
    return r;
}

} // namespace pellomar::unit

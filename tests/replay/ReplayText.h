// Transcripts written by hand for the replay's tests, line by line as the
// runner writes them.
#pragma once

#include "replay/Recording.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace pellomar::test {

inline std::string TranscriptLine(std::int64_t ms, const std::string& tag, const std::string& text)
{
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%8lld.%03lld ", static_cast<long long>(ms / 1000),
        static_cast<long long>(ms % 1000));
    return stamp + tag + " " + text + "\n";
}

// The run line and every setup line, for a link as the runner names it.
inline std::string TranscriptHead(const std::string& link = "tcp 127.0.0.1:3000")
{
    return TranscriptLine(0, "run", "pellomar-run 2.02 flash.sld")
        + TranscriptLine(0, "setup", "transcript 2") + TranscriptLine(0, "setup", "link " + link)
        + TranscriptLine(0, "setup", "serial 38400 baud, 8 data bits, parity none, 1 stop bit")
        + TranscriptLine(
            0, "setup", "unit prompts # and >, loader command \"LOADR\\r\\n\", upload word \"LF\"")
        + TranscriptLine(0, "setup", "settings none: the built-in defaults")
        + TranscriptLine(0, "setup",
            "script flash.sld, 52 bytes, sha256 "
            "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
}

// Lines of the head above: the first line after it is this plus one.
inline constexpr int kHeadLines = 7;

} // namespace pellomar::test

#include "cli/JUnitReport.h"

#include "cli/Transcript.h"

#include <algorithm>
#include <cstdio>

namespace pellomar::cli {

namespace {

// Text as XML 1.0 takes it: UTF-8, the five special characters as
// references, line ends kept as references (a parser would otherwise fold
// CR and, in attributes, every line end), and the characters XML cannot
// hold at all (control characters, U+FFFE, U+FFFF) written as \xHH.
std::string xml(const std::string& raw, bool attribute)
{
    const std::string text = AsUtf8(raw);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '&':
            out += "&amp;";
            continue;
        case '<':
            out += "&lt;";
            continue;
        case '>':
            out += "&gt;";
            continue;
        case '"':
            out += attribute ? "&quot;" : "\"";
            continue;
        case '\r':
            out += "&#13;";
            continue;
        case '\n':
            out += attribute ? "&#10;" : "\n";
            continue;
        case '\t':
            out += attribute ? "&#9;" : "\t";
            continue;
        default:
            break;
        }
        if (u < 0x20) {
            out += EscapeBytes(std::string_view(&c, 1));
        } else if (u == 0xef && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xbf
            && (static_cast<unsigned char>(text[i + 2]) & 0xfe) == 0xbe) {
            out += static_cast<unsigned char>(text[i + 2]) == 0xbe ? "\\uFFFE" : "\\uFFFF";
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string attr(const std::string& text)
{
    return "\"" + xml(text, true) + "\"";
}

std::string seconds(std::int64_t ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", double(std::max<std::int64_t>(ms, 0)) / 1000.0);
    return text;
}

// Failures and errors as CI systems count them: a unit whose script failed
// is a failure; one that was not run, was stopped or whose process died is
// an error, as a test that could not run to its end.
enum class Outcome { Passed, Failure, Error };

Outcome outcomeOf(const UnitRecord& u)
{
    if (u.exitStatus && *u.exitStatus == 0)
        return Outcome::Passed;
    if (u.exitStatus && *u.exitStatus == 1)
        return Outcome::Failure;
    return Outcome::Error;
}

// The unit's messages, uploads and queries in the order they came, one a
// line, and where its transcript is.
std::string unitOutput(const UnitRecord& u)
{
    struct Line {
        std::int64_t ms;
        std::string text;
    };
    std::vector<Line> lines;
    for (const TimedText& m : u.messages) {
        if (m.kind == "message")
            lines.push_back({ m.ms, m.caption + ": " + m.text });
        else if (m.kind == "status" && m.text.find_first_not_of(' ') != std::string::npos)
            lines.push_back({ m.ms, "status: " + m.text });
        else if (m.kind == "status")
            continue; // the status line blanked
        else
            lines.push_back({ m.ms, m.text });
    }
    for (const UploadRecord& up : u.uploads) {
        lines.push_back({ up.ms,
            "upload " + up.file + ": " + std::to_string(up.sent) + " of " + std::to_string(up.size)
                + " bytes to " + up.address + ", checksum " + up.checksum + ", version " + up.version + ", "
                + seconds(up.dataMs) + " s" });
    }
    for (const QueryRecord& q : u.queries)
        lines.push_back({ q.ms, "query " + q.query + " -> " + q.reply });
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.ms < b.ms; });
    std::string out
        = "transcript: " + (u.transcript ? *u.transcript : std::string("none (run without --log)")) + "\n";
    for (const Line& l : lines)
        out += IsoUtc(l.ms) + " " + l.text + "\n";
    return out;
}

} // namespace

std::string JUnitXml(const RunReport& r)
{
    int failures = 0, errors = 0;
    for (const UnitRecord& u : r.units) {
        const Outcome o = outcomeOf(u);
        failures += o == Outcome::Failure;
        errors += o == Outcome::Error;
    }
    const std::string counts = " tests=\"" + std::to_string(r.units.size()) + "\" failures=\""
        + std::to_string(failures) + "\" errors=\"" + std::to_string(errors) + "\"";
    const std::string time = seconds(r.endMs - r.startMs);
    // The Ant form of a time stamp (no zone): the run's start in UTC.
    const std::string timestamp = IsoUtc(r.startMs).substr(0, 19);

    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    x += "<testsuites name=\"pellomar-run\"" + counts + " time=\"" + time + "\">\n";
    x += "  <testsuite name=" + attr(r.scriptPath) + counts + " skipped=\"0\" time=\"" + time
        + "\" timestamp=\"" + timestamp + "\">\n";
    x += "    <properties>\n";
    const std::pair<const char*, std::string> properties[] = {
        { "tool", "pellomar-run " PELLOMAR_VERSION_TEXT },
        { "script", r.scriptPath },
        { "script.sha256", r.scriptSha256 },
        { "start", IsoUtc(r.startMs) },
        { "end", IsoUtc(r.endMs) },
        { "exitStatus", r.exitStatus ? std::to_string(*r.exitStatus) : std::string("running") },
    };
    for (const auto& [name, value] : properties)
        x += "      <property name=\"" + std::string(name) + "\" value=" + attr(value) + "/>\n";
    x += "    </properties>\n";
    for (const UnitRecord& u : r.units) {
        x += "    <testcase name=" + attr(u.name) + " classname=" + attr(u.link) + " time=\""
            + seconds(u.endMs - u.startMs) + "\">\n";
        const Outcome o = outcomeOf(u);
        if (o != Outcome::Passed) {
            const std::string status = u.exitStatus ? "exit status " + std::to_string(*u.exitStatus)
                                                    : std::string("no exit status");
            const std::string result = ResultText(u);
            const std::string last = u.lastMessage();
            const char* tag = o == Outcome::Failure ? "failure" : "error";
            x += "      <" + std::string(tag) + " type=" + attr(result) + " message=" + attr(last) + ">"
                + xml(result + ", " + status + ": " + last, false) + "</" + tag + ">\n";
        }
        x += "      <system-out>" + xml(unitOutput(u), false) + "</system-out>\n";
        x += "    </testcase>\n";
    }
    x += "  </testsuite>\n</testsuites>\n";
    return x;
}

std::string WriteJUnitFile(const std::string& path, const RunReport& report)
{
    return WriteFileAtomically(path, JUnitXml(report));
}

} // namespace pellomar::cli

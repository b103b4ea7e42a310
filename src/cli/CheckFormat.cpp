#include "cli/CheckFormat.h"

#include "cli/RunReport.h"

#include <nlohmann/json.hpp>

namespace pellomar::cli {

namespace {

bool isError(const script::CheckFinding& f)
{
    return f.severity == script::CheckFinding::Severity::Error;
}

std::string gitHubEscaped(std::string_view text, bool property)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '%':
            out += "%25";
            break;
        case '\r':
            out += "%0D";
            break;
        case '\n':
            out += "%0A";
            break;
        case ':':
            out += property ? "%3A" : ":";
            break;
        case ',':
            out += property ? "%2C" : ",";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

} // namespace

std::string GitHubMessage(std::string_view text)
{
    return gitHubEscaped(text, false);
}

std::string GitHubProperty(std::string_view text)
{
    return gitHubEscaped(text, true);
}

std::string FindingLine(const std::string& format, const FileFinding& f)
{
    const char* severity = isError(f.finding) ? "error" : "warning";
    const std::string line = std::to_string(f.finding.line);
    if (format == "github")
        return "::" + std::string(severity) + " file=" + GitHubProperty(f.file) + ",line=" + line
            + "::" + GitHubMessage(f.finding.message) + "\n";
    return f.file + ":" + line + ": " + severity + ": " + f.finding.message + "\n";
}

std::string FindingsJson(const std::vector<FileFinding>& findings)
{
    // One finding a line, so that the array reads well in a log too.
    std::string out = "[";
    for (std::size_t i = 0; i < findings.size(); ++i) {
        const FileFinding& f = findings[i];
        nlohmann::ordered_json j;
        j["file"] = AsUtf8(f.file);
        j["line"] = f.finding.line;
        j["severity"] = isError(f.finding) ? "error" : "warning";
        j["message"] = AsUtf8(f.finding.message);
        out += (i == 0 ? "\n  " : ",\n  ")
            + j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    }
    return out + (findings.empty() ? "]\n" : "\n]\n");
}

} // namespace pellomar::cli

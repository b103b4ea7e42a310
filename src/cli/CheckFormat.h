// How --check tells its findings: "gnu" (FILE:LINE: error: message, which
// editors and CI problem matchers read), "github" (workflow commands, so
// that GitHub Actions annotates the lines) or "json" (one array).
#pragma once

#include "script/ScriptCheck.h"

#include <string>
#include <string_view>
#include <vector>

namespace pellomar::cli {

struct FileFinding {
    std::string file;
    script::CheckFinding finding;
};

// One line, with its line end, for "gnu" and "github".
std::string FindingLine(const std::string& format, const FileFinding& f);
// The "json" form of every finding of a check, with its line end.
std::string FindingsJson(const std::vector<FileFinding>& findings);

// GitHub's escapes: in a command's message '%', CR and LF; in a property
// also ':' and ','.
std::string GitHubMessage(std::string_view text);
std::string GitHubProperty(std::string_view text);

} // namespace pellomar::cli

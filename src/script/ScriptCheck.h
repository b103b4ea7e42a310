// A static check of a script file: what would silently do nothing or go
// wrong when it runs. Text in, findings out; nothing is sent, opened or run,
// except that the caller may say whether an upload file exists.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pellomar::script {

struct CheckFinding {
    enum class Severity { Warning, Error };
    long long line = 0; // from 1
    Severity severity = Severity::Error;
    std::string message;
};

struct CheckOptions {
    // Whether the file of an _LF line can be opened; unset: not checked.
    std::function<bool(const std::string& path)> fileExists;
};

// Findings in line order. Errors are what the run would get wrong or ignore;
// warnings are legal but likely not what was meant.
std::vector<CheckFinding> CheckScript(std::string_view text, const CheckOptions& options = {});

bool HasErrors(const std::vector<CheckFinding>& findings);

} // namespace pellomar::script

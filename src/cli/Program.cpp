#include "cli/Program.h"

#include "cli/CheckFormat.h"
#include "cli/Gang.h"
#include "cli/Host.h"
#include "cli/Inputs.h"
#include "cli/ListPorts.h"
#include "cli/RunOptions.h"
#include "cli/UnitRun.h"
#include "platform/FileNames.h"
#include "script/ScriptCheck.h"
#include "script/TextEncoding.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace pellomar::cli {

namespace {

std::optional<std::string> readWholeFile(const std::string& path)
{
    std::ifstream in(FilePath(path), std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return text.str();
}

// Prints the findings of --check in the form asked for; the exit status of
// the check.
int checkScripts(const RunOptions& options)
{
    script::CheckOptions check;
    check.fileExists = [](const std::string& path) {
        int error = 0;
        return host::KindOf(path, error) != host::Kind::Missing && host::CanRead(path).empty();
    };
    const bool json = options.format == "json";
    std::vector<FileFinding> all;
    int status = kExitSuccess;
    for (const std::string& file : options.scripts) {
        std::optional<std::string> text;
        std::string why;
        if (file == kStandardInput) {
            const std::string input = host::StandardInputName(why);
            if (!input.empty()) {
                text = readWholeFile(input);
                if (!text)
                    why = "read error";
            }
        } else if (why = host::CanRead(file); why.empty()) {
            text = readWholeFile(file);
            if (!text)
                why = "read error";
        }
        if (!text) {
            host::WriteText(stderr, "pellomar-run: Error opening file " + file + " for read. " + why + "\n");
            status = kExitUsage;
            continue;
        }
        // Checked as the run reads it: UTF-16 with its mark as its text.
        const auto findings = script::CheckScript(text::AsText(*text), check);
        int errors = 0, warnings = 0;
        for (const auto& f : findings) {
            (f.severity == script::CheckFinding::Severity::Error ? errors : warnings)++;
            if (json)
                all.push_back({ file, f });
            else
                host::WriteText(stdout, FindingLine(options.format, { file, f }));
        }
        // The json form is the array alone.
        if (!options.quiet && !json) {
            if (findings.empty())
                host::WriteText(stdout, file + ": no problems found\n");
            else
                host::WriteText(stdout,
                    file + ": " + std::to_string(errors) + (errors == 1 ? " error, " : " errors, ")
                        + std::to_string(warnings) + (warnings == 1 ? " warning\n" : " warnings\n"));
        }
        if (errors > 0 && status == kExitSuccess)
            status = kExitScriptFailed;
    }
    if (json) {
        const std::string text = FindingsJson(all);
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
    std::fflush(stdout);
    return status;
}

} // namespace

int Main(int argc, char** argv)
{
    // 1. The options.
    const ParsedOptions parsed = ParseRunOptions(std::vector<std::string>(argv, argv + argc));
    if (!parsed.error.empty()) {
        host::WriteText(stderr, "pellomar-run: " + parsed.error + "\nTry pellomar-run --help.\n");
        return kExitUsage;
    }
    const RunOptions& o = parsed.options;
    if (o.help) {
        std::fputs(RunUsage().c_str(), stdout);
        return kExitSuccess;
    }
    if (o.version) {
        std::printf("pellomar-run %s\n", PELLOMAR_VERSION_TEXT);
        return kExitSuccess;
    }
    if (o.check)
        return checkScripts(o);
    if (o.listPorts)
        return ListPorts(o.jsonFormat);
    // A unit of several never outlives the run that started it, however
    // that run ends (killed outright included).
    if (o.childParent && !host::TieToParent(*o.childParent))
        return kExitInterrupted;

    // 2. Every input, before any unit starts.
    SharedInputs shared;
    const std::optional<RunPlan> plan = CheckInputs(o, shared);
    if (!plan)
        return kExitUsage;

    // 3. Several units as child processes, or one here.
    if (plan->gang)
        return RunGang(o, *plan, host::ProgramPath(argc > 0 ? argv[0] : nullptr));
    RunUnit(o, *plan, argc, argv);
}

} // namespace pellomar::cli

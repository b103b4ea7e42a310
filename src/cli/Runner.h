// pellomar-run: the engine on the Qt adapters with a console front end.
#pragma once

#include "cli/RunOptions.h"

#include <string>

namespace pellomar {
class Application;
}

namespace pellomar::cli {

class Console;

// The whole program; returns only for the statuses decided before a run
// (help, usage errors, --check). A run ends the process itself.
int RunProgram(int argc, char** argv);

// Prints the findings of --check; the exit status of the check.
int CheckScripts(const RunOptions& options);

// Settings, link and the script on an application whose platform is ready;
// tcpAddress is the numeric address of --tcp's host. The exit status.
int RunScript(Application& app, const RunOptions& options, const std::string& tcpAddress, Console& console);

} // namespace pellomar::cli

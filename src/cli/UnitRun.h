// One unit's run in this process: the engine on this system's adapters with
// a console front end, as the desktop tool's script button runs a script.
#pragma once

#include "cli/Inputs.h"

namespace pellomar::cli {

// Ends the process with the run's exit status.
[[noreturn]] void RunUnit(const RunOptions& options, const RunPlan& plan, int& argc, char** argv);

} // namespace pellomar::cli

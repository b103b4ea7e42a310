// Several units at once: this process starts itself once per unit (each
// child runs one unit in its own engine and reports over a pipe, one event
// per line), shows every child's lines with the unit's name, keeps one
// progress line per unit on a terminal, and ends with a summary table and
// the report, also when the run is stopped.
#pragma once

#include "cli/Inputs.h"

#include <string>

namespace pellomar::cli {

// `program` is this program's file; the exit status of the whole run.
int RunGang(const RunOptions& options, const RunPlan& plan, const std::string& program);

} // namespace pellomar::cli

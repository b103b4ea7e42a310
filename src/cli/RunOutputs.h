// The end of a run's outputs for other programs, the same for one unit and
// for several: once the report is written, the JUnit report, and what
// became of the events; the events' run-end follows.
#pragma once

#include "cli/EventStream.h"
#include "cli/RunOptions.h"
#include "cli/RunReport.h"

#include <functional>
#include <string>

namespace pellomar::cli {

// `status` is the run's exit status so far; the result is the one to end
// with: 2 when a file could not be written, unless the run was stopped.
// `say` shows a line of the runner's own.
int FinishOutputs(const RunOptions& options, const RunReport& report, EventStream* events, int status,
    bool stopped, const std::function<void(const std::string&)>& say);

} // namespace pellomar::cli

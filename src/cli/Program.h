// pellomar-run from top to bottom: options, then every input checked before
// any unit starts, then one unit in this process or several as child
// processes, then the summary and the report.
#pragma once

namespace pellomar::cli {

// The exit status; a run of one unit ends the process itself.
int Main(int argc, char** argv);

} // namespace pellomar::cli

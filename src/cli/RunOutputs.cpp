#include "cli/RunOutputs.h"

#include "cli/JUnitReport.h"

namespace pellomar::cli {

int FinishOutputs(const RunOptions& o, const RunReport& report, EventStream* events, int status, bool stopped,
    const std::function<void(const std::string&)>& say)
{
    if (o.junitFile) {
        if (const std::string why = WriteJUnitFile(*o.junitFile, report); !why.empty()) {
            say("pellomar-run: cannot write JUnit report " + *o.junitFile + ": " + why);
            if (!stopped)
                status = kExitUsage;
        }
    }
    // A reader that went away misses the rest, and the run went on: told
    // once, at the end.
    if (events && !events->failure().empty()) {
        say("pellomar-run: cannot write events " + events->path() + ": " + events->failure());
        if (!stopped)
            status = kExitUsage;
    }
    return status;
}

} // namespace pellomar::cli

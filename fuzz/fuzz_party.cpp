// The unit as the fuzzed party: a fixed, realistic script (loader entry, a
// query with its branches, two uploads, a unit restart and _WP) against a
// unit whose behaviour the fuzzer's bytes decide, on either link. The first
// byte chooses the set-up:
//   bit 0  the Ethernet link (otherwise the serial port, COM1)
//   bit 1  the unit starts in its loader mode
//   bit 2  the unit ignores the loader-mode command
//   bit 3  the unit echoes on Ethernet too
// Every later byte is read by the unit as it receives (FuzzedUnit.h). The
// same oracles hold as for the script target, and every run must end by
// itself within the bounds of its waits.
#include "FuzzSupport.h"
#include "Harness.h"

#include <algorithm>

using namespace pellomar;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::AnchorArtifactPrefix(argc, argv);
    fuzz::RunFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0 || size > fuzz::kMaxInput)
        return 0;
    const fuzz::RunRecord record = fuzz::RunPartyInput(data, size);

    fuzz::ReportAndCheck(record);
    // The unit cannot hold a run for ever: every wait has its bound, a unit
    // that restarts is given 60 s to come back, and the operator cancels
    // after 60 s; 300 s of virtual time are far beyond all of them. The one
    // wait without a bound is _WP on a live link: a unit that keeps its link
    // up and never shows its prompt holds it for as long as it likes.
    const bool waitedForPrompt = std::any_of(
        record.lines.begin(), record.lines.end(), [](const fuzz::LineRun& l) { return l.line == "_WP"; });
    FUZZ_CHECK(!record.cutOff || waitedForPrompt);
    return 0;
}

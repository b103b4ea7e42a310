// The script reader, every command included, against the simulated unit in
// virtual time, with the oracles on what the unit received (Harness.h). The
// first byte chooses the set-up:
//   bit 0  the Ethernet link (otherwise the serial port, COM1)
//   bit 1  the unit starts in its loader mode
//   bit 2  the unit ignores the loader-mode command
// The rest is the script file. The run's folder holds a.bin (300 bytes),
// big.bin (4500 bytes) and empty.bin for the upload commands to name.
// PELLOMAR_FUZZ_VERBOSE=1 tells how each run ended, =2 shows its lines and
// wire too.
#include "FuzzSupport.h"
#include "Harness.h"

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
    const fuzz::RunRecord record = fuzz::RunScriptInput(data, size);

    fuzz::ReportAndCheck(record);
    return 0;
}

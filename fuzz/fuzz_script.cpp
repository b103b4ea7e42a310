// The script reader, every command included, against the simulated unit in
// virtual time. The first byte chooses the set-up:
//   bit 0  the Ethernet link (otherwise the serial port, COM1)
//   bit 1  the unit starts in its loader mode
//   bit 2  the unit ignores the loader-mode command
// The rest is the script file. The run's folder holds a.bin (300 bytes) and
// empty.bin for the upload commands to name.
#include "FuzzSupport.h"
#include "support/Rig.h"
#include "support/TempDir.h"
#include "support/UnitPeer.h"

#include <string>

using namespace pellomar;
using namespace pellomar::test;

namespace {

// Past this the run is asked to stop as the operator's cancel would; past
// the hard bound it is cut off (long _DY and _LP pauses, _WP without end).
constexpr std::int64_t kSoftLimitMs = 60'000;
constexpr std::int64_t kHardLimitMs = 90'000;

std::string uploadFile()
{
    std::string bytes(300, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 + 1); // every byte value a few times, CR and prompts too
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::AnchorArtifactPrefix(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0 || size > fuzz::kMaxInput)
        return 0;
    fuzz::Input in(data, size);
    const std::uint8_t setup = in.byte();

    TempDir dir; // the working folder for the run's relative paths
    dir.write("a.bin", uploadFile());
    dir.write("empty.bin", "");
    const std::string_view text = in.rest();
    const auto script = dir.write("run.sld", text);

    unit::UnitConfig cfg;
    cfg.startInLoader = setup & 2;
    cfg.ignoreLoaderCommand = setup & 4;
    UnitPeer unit(cfg);
    Rig rig;
    TFlashFileLoaderForm& M = rig.main();
    fuzz::Deadline deadline(
        rig.loop, kSoftLimitMs, kHardLimitMs, [&] { rig.progress().CancelRequested = 1; });

    try {
        if (setup & 1) {
            unit.model.setEcho(false);
            rig.socket.listen("127.0.0.1", 3000, &unit);
            M.SetAwaitedPrompt(M.PromptCharB);
            rig.enet().ConnectButtonClick();
        } else {
            rig.serial.addPort(1, &unit);
            rig.serial.setComNumber(1);
            rig.serial.open();
            M.SetAwaitedPrompt(M.PromptCharB);
        }
        M.ScriptFilePath = script.string();
        const int result = M.read_ini();
        FUZZ_CHECK(result == 0 || result == 1);
        // A run that ended hands the buttons back.
        FUZZ_CHECK(M.PickButton.enabled);
    } catch (const fuzz::TimeUp&) {
    } catch (const ProcessExit&) {
    }
    // Replaying a corpus with this set shows how each run ended, and lists
    // the inputs that never end by themselves.
    if (std::getenv("PELLOMAR_FUZZ_VERBOSE")) {
        std::fprintf(stderr, "%s after %lld ms, %zu boxes, %zu images\n",
            deadline.expired ? "cut off" : "ended", static_cast<long long>(rig.loop.now()),
            rig.op.boxes.size(), unit.model.images().size());
        for (const auto& box : rig.op.boxes)
            std::fprintf(stderr, "  box: %s\n", box.text.c_str());
    }

    FUZZ_CHECK(M.ReceiveLength >= 0 && M.ReceiveLength <= 1000);
    FUZZ_CHECK(M.ReceiveBuffer[1000] == 0);
    FUZZ_CHECK(M.ScriptColumn >= 0 && M.ScriptColumn <= kMaxCommandLine);
    return 0;
}

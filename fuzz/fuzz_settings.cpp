// The settings file: the counted-line reader, ReadSettings and the branding
// step, on a LoaderDefault.ini made of the input.
#include "FuzzSupport.h"
#include "settings/SettingsLines.h"
#include "support/Rig.h"

#include <algorithm>
#include <array>
#include <sstream>

using namespace pellomar;
using namespace pellomar::test;

namespace {

bool isNumberUpTo(const std::string& text, int most)
{
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), digit))
        return false;
    return std::stoi(text) <= most;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > fuzz::kMaxInput)
        return 0;
    static const fuzz::ScratchFolder folder;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto path = folder.write("LoaderDefault.ini", text);

    // The file and the text of its bytes as a stream are read alike.
    std::istringstream stream(SettingsTextOf(text));
    const SettingsLines fromStream = ReadSettingsLines(stream);
    const auto fromFile = ReadSettingsFile(path.string());
    FUZZ_CHECK(fromFile.has_value());
    for (std::size_t n = 0; n < fromStream.size(); ++n) {
        const SettingsLine& a = fromStream[n];
        const SettingsLine& b = (*fromFile)[n];
        FUZZ_CHECK(a.counted == b.counted && a.overLong == b.overLong && a.hasValue == b.hasValue);
        FUZZ_CHECK(a.value == b.value);
        FUZZ_CHECK(a.counted || !a.hasValue);
        FUZZ_CHECK(a.value.size() <= kMaxSettingsLineLength);
    }
    FUZZ_CHECK(!fromStream[0].counted);

    Rig rig;
    TFlashFileLoaderForm& M = rig.main();
    M.SettingsPath = path.string();
    fuzz::Deadline deadline(rig.loop, 10'000, 20'000);
    try {
        M.ReadSettings();
        rig.app.SplashForm.ApplyBranding();
    } catch (const fuzz::TimeUp&) {
        FUZZ_CHECK(!"reading the settings took 20 s of virtual time");
    }

    // Whatever the file says, the values the run relies on stay usable.
    static constexpr std::array<int, 8> kBauds { 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200 };
    FUZZ_CHECK(std::find(kBauds.begin(), kBauds.end(), rig.serial.baud()) != kBauds.end());
    FUZZ_CHECK(M.ComBaudLabel.text == std::to_string(rig.serial.baud()));
    FUZZ_CHECK(rig.serial.dataBits() >= 5 && rig.serial.dataBits() <= 8);
    FUZZ_CHECK(rig.serial.stopBits() == 1 || rig.serial.stopBits() == 2);
    FUZZ_CHECK(M.ConfiguredComPort >= 0);
    FUZZ_CHECK(M.LoaderModeCommand.size() >= 3 && M.LoaderModeCommand.size() <= 19);
    FUZZ_CHECK(M.LoaderModeCommand.substr(M.LoaderModeCommand.size() - 2) == "\r\n");
    FUZZ_CHECK(!M.UploadCommandWord.empty() && M.UploadCommandWord.size() <= 19);
    FUZZ_CHECK(M.AutoScriptPath.size() <= 199);
    for (const Control& part : rig.enet().IPEdit)
        FUZZ_CHECK(isNumberUpTo(part.text, 255));
    FUZZ_CHECK(isNumberUpTo(rig.enet().PortNumberTxEdit.text, 65535));
    FUZZ_CHECK(!rig.main().Caption.empty());
    return 0;
}

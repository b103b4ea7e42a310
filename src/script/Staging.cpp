// Upload staging: the chain _LF -> _LA -> _LV -> _LD, and the values the
// upload uses (_LC, _LP, _LT).
#include "app/Application.h"
#include "app/MainForm.h"
#include "script/Commands.h"
#include "script/ScriptText.h"

#include <cstdint>
#include <limits>
#include <utility>

namespace pellomar::script {

namespace {

// Capacities of the fields the upload header is built from.
constexpr std::size_t kMaxPath = 299;
constexpr std::size_t kMaxAddress = 49;
constexpr std::size_t kMaxVersion = 89;

// A value that does not fit its field is refused rather than cut short, and
// the refusal stops the run as a failing line does: nothing of that file may
// go out, neither with a header of other fields nor plainly by the _LD that
// follows.
void Refuse(TFlashFileLoaderForm& f, std::string message)
{
    f.UploadFileOpened = false;
    f.UploadAddressSet = false;
    f.UploadVersionSet = false;
    f.MessageText = std::move(message);
    f.ShowMessage(f.MessageText);
}

bool Fits(TFlashFileLoaderForm& f, std::string_view value, std::size_t capacity, const char* what)
{
    if (value.size() <= capacity)
        return true;
    Refuse(f,
        std::string("Error! ") + what + " is longer than " + std::to_string(capacity)
            + " characters. Cannot upload file.");
    return false;
}

} // namespace

int Commands::LF(TFlashFileLoaderForm& f, std::string_view line)
{
    const auto arg = AfterFirstBlank(line);
    if (!arg)
        return 1;
    const std::string_view path = UpToNul(*arg);
    if (!Fits(f, path, kMaxPath, "File path")) {
        // The values outlive the run: a later _LD must not send the previous file.
        f.UploadFilePath.clear();
        return 0;
    }
    f.UploadFilePath.assign(path);
    if (CanOpenForReading(f.UploadFilePath)) {
        f.UploadFileOpened = true;
    } else {
        f.MessageText = "Error! Unable to open file " + f.UploadFilePath + ". Cannot upload file.";
        f.ShowMessage(f.MessageText);
    }
    return 1;
}

int Commands::LA(TFlashFileLoaderForm& f, std::string_view line)
{
    if (!f.UploadFileOpened)
        return 1;
    f.UploadFileOpened = false;
    const auto arg = AfterFirstBlank(line);
    if (!arg)
        return 1;
    const std::string_view address = UpToNul(*arg);
    if (!Fits(f, address, kMaxAddress, "Load address"))
        return 0;
    if (HasInnerBlank(address)) {
        // The header's fields are separated by blanks: the unit would read
        // the rest of such an address as the size and take the wrong bytes
        // as the image. Trailing blanks read as one separator and may stay.
        Refuse(f, "Error! Load address " + std::string(address) + " contains a blank. Cannot upload file.");
        return 0;
    }
    f.LoadAddressText.assign(address);
    if (f.get_file_checksum())
        f.UploadAddressSet = true;
    return 1;
}

int Commands::LV(TFlashFileLoaderForm& f, std::string_view line)
{
    if (!f.UploadAddressSet)
        return 1;
    f.UploadAddressSet = false;
    const auto arg = AfterFirstBlank(line);
    if (!arg)
        return 1;
    const std::string_view version = UpToNul(*arg);
    if (!Fits(f, version, kMaxVersion, "Version text"))
        return 0;
    f.VersionText = UpperAscii(version);
    if (f.VersionText == "DATE")
        f.get_date();
    f.UploadVersionSet = true;
    return 1;
}

int Commands::LD(TFlashFileLoaderForm& f, std::string_view)
{
    f.P.loop.pump();
    if (f.UploadVersionSet) {
        if (f.UploadWithHeader() == 0)
            return 0;
    } else {
        f.PlainFileSend();
    }
    f.P.loop.pump();
    return 1;
}

int Commands::LC(TFlashFileLoaderForm& f, std::string_view line)
{
    if (const auto quoted = QuotedText(line))
        f.UploadCommandWord.assign(UpToNul(*quoted));
    return 1;
}

int Commands::LP(TFlashFileLoaderForm& f, std::string_view line)
{
    const auto rest = AfterFirstBlank(line);
    if (!rest)
        return 1;
    const std::int32_t seconds = ParseDecimal(*rest);
    // A negative pause means nothing sensible; it leaves the pause as it is.
    if (seconds > 0) {
        constexpr std::int32_t most = std::numeric_limits<std::int32_t>::max() / 1000;
        f.PostUploadPause = seconds > most ? std::numeric_limits<std::int32_t>::max() : seconds * 1000;
    }
    return 1;
}

int Commands::LT(TFlashFileLoaderForm& f, std::string_view line)
{
    const auto rest = AfterFirstBlank(line);
    if (!rest)
        return 1;
    const std::string_view text = UpToNul(*rest);
    f.KeepTerminalDuringUpload = text.empty() ? 0 : std::uint8_t(text.front());
    return 1;
}

} // namespace pellomar::script

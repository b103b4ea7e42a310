// Upload staging: the chain _LF -> _LA -> _LV -> _LD, and the values the
// upload uses (_LC, _LP, _LT).
#include "app/Application.h"
#include "app/MainForm.h"
#include "script/Commands.h"
#include "script/ScriptText.h"

#include <cstdint>
#include <limits>

namespace pellomar::script {

namespace {

// Capacities of the fields the upload header is built from.
constexpr std::size_t kMaxPath = 299;
constexpr std::size_t kMaxAddress = 49;
constexpr std::size_t kMaxVersion = 89;

// A value that does not fit its field is refused rather than cut short, and
// the chain must be run again, so nothing uploads with a shortened field.
bool Fits(TFlashFileLoaderForm& f, std::string_view value, std::size_t capacity, const char* what)
{
    if (value.size() <= capacity)
        return true;
    f.UploadFileOpened = false;
    f.UploadAddressSet = false;
    f.UploadVersionSet = false;
    f.MessageText = std::string("Error! ") + what + " is longer than " + std::to_string(capacity)
        + " characters. Cannot upload file.";
    f.ShowMessage(f.MessageText);
    return false;
}

} // namespace

int Commands::LF(TFlashFileLoaderForm& f, std::string_view line)
{
    const auto rest = AfterFirstBlank(line);
    if (!rest)
        return 1;
    if (!Fits(f, *rest, kMaxPath, "File path")) {
        // A later plain send must not go out with the previous file.
        f.UploadFilePath.clear();
        return 1;
    }
    f.UploadFilePath.assign(*rest);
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
    const auto rest = AfterFirstBlank(line);
    if (!rest)
        return 1;
    if (!Fits(f, *rest, kMaxAddress, "Load address"))
        return 1;
    f.LoadAddressText.assign(*rest);
    if (f.get_file_checksum())
        f.UploadAddressSet = true;
    return 1;
}

int Commands::LV(TFlashFileLoaderForm& f, std::string_view line)
{
    if (!f.UploadAddressSet)
        return 1;
    f.UploadAddressSet = false;
    const auto rest = AfterFirstBlank(line);
    if (!rest)
        return 1;
    if (!Fits(f, *rest, kMaxVersion, "Version text"))
        return 1;
    f.VersionText = UpperAscii(*rest);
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
        f.UploadCommandWord.assign(*quoted);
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
    f.KeepTerminalDuringUpload = rest->empty() ? 0 : std::uint8_t(rest->front());
    return 1;
}

} // namespace pellomar::script

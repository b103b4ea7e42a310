#include "cli/TranscriptSetup.h"

#include "app/Application.h"
#include "cli/Sha256.h"
#include "platform/FileNames.h"
#include "replay/Recording.h"

#include <fstream>

namespace pellomar::cli {

namespace {

const char* parityName(Parity p)
{
    switch (p) {
    case Parity::None:
        return "none";
    case Parity::Odd:
        return "odd";
    case Parity::Even:
        return "even";
    case Parity::Mark:
        return "mark";
    case Parity::Space:
        return "space";
    }
    return "unknown";
}

// Bytes of a file that can be read, or -1.
long long fileSize(const std::string& path)
{
    std::ifstream in(FilePath(path), std::ios::binary | std::ios::ate);
    if (!in)
        return -1;
    return static_cast<long long>(in.tellg());
}

std::string quotedEscaped(const std::string& text)
{
    return "\"" + replay::Escape(text) + "\"";
}

} // namespace

void WriteSetupLines(Transcript& log, const Application& app, const std::string& link)
{
    const auto& M = app.FlashFileLoaderForm;
    const SerialPort& serial = app.P.serial;
    log.note(replay::tag::Setup, "transcript " + std::to_string(replay::kTranscriptFormat));
    log.note(replay::tag::Setup, "link " + link);
    log.note(replay::tag::Setup,
        "serial " + std::to_string(serial.baud()) + " baud, " + std::to_string(serial.dataBits())
            + " data bits, parity " + parityName(serial.parity()) + ", " + std::to_string(serial.stopBits())
            + " stop bit" + (serial.stopBits() == 1 ? "" : "s"));
    log.note(replay::tag::Setup,
        std::string("unit prompts ") + M.PromptCharA + " and " + M.PromptCharB + ", loader command "
            + quotedEscaped(M.LoaderModeCommand) + ", upload word " + quotedEscaped(M.UploadCommandWord));
    const std::string sha = Sha256OfFile(M.SettingsPath);
    log.note(replay::tag::Setup,
        sha.empty() ? "settings none: the built-in defaults (no " + M.SettingsPath + ")"
                    : "settings " + M.SettingsPath + ", " + std::to_string(fileSize(M.SettingsPath))
                + " bytes, sha256 " + sha);
}

void WriteScriptLine(Transcript& log, const std::string& path)
{
    const std::string sha = Sha256OfFile(path);
    if (sha.empty())
        log.note(replay::tag::Setup, "script " + path + ", unreadable");
    else
        log.note(replay::tag::Setup,
            "script " + path + ", " + std::to_string(fileSize(path)) + " bytes, sha256 " + sha);
}

void WriteScriptReadLine(
    Transcript& log, const std::string& path, std::uint64_t bytes, const std::string& sha256)
{
    log.note(replay::tag::Setup,
        "script " + path + ", " + std::to_string(bytes) + " bytes as read, sha256 " + sha256);
}

DataPhaseWatch::DataPhaseWatch(Transcript& log, const Application& app)
    : log_(log)
    , app_(app)
{
}

void DataPhaseWatch::changed()
{
    const bool shown = app_.ProgressForm.Visible;
    if (shown == shown_)
        return;
    shown_ = shown;
    if (shown) {
        log_.beginData(app_.FlashFileLoaderForm.FileSize);
        return;
    }
    // A serial port that still holds the file's bytes: the unit stopped taking them.
    const SerialPort& serial = app_.P.serial;
    if (serial.isOpen() && serial.OutputPending())
        log_.linkStopped(true);
    log_.endData();
}

} // namespace pellomar::cli

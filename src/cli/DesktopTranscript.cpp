#include "cli/DesktopTranscript.h"

#include "app/Application.h"
#include "cli/Host.h"
#include "platform/FileNames.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace pellomar::cli {

namespace {

constexpr const char* kTranscriptVariable = "PELLOMAR_TRANSCRIPT";
constexpr std::string_view kScriptStarts = "Reading script file. Please wait....";

// In a folder: a file of this start's own, named by the time. Names go by
// the rule of every file the tools open (FileNames.h).
std::string transcriptPath(const std::string& named)
{
    std::error_code ec;
    if (!std::filesystem::is_directory(FilePath(named), ec))
        return named;
    const std::time_t now = std::time(nullptr);
    std::tm local {};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::filesystem::path folder = FilePath(named);
    std::string name = std::string("pellomar-") + stamp + ".log";
    for (int n = 2; std::filesystem::exists(folder / name, ec); ++n)
        name = std::string("pellomar-") + stamp + "-" + std::to_string(n) + ".log";
    return FileNameText(folder / name);
}

} // namespace

std::unique_ptr<DesktopTranscript> DesktopTranscript::FromEnvironment(
    EventLoop& loop, SerialPort& serial, ClientSocket& socket, Operator& op, std::string& error)
{
    const char* named = std::getenv(kTranscriptVariable);
    if (!named || !*named)
        return nullptr;
    const std::string path = transcriptPath(named);
    // As the runner's transcript: under a fresh name renamed over its place,
    // so that a link planted there is replaced, never written through.
    std::string why;
    std::FILE* file = host::ReplaceFileForWriting(path, why);
    if (!file) {
        error = "cannot write the transcript " + path + ": " + why;
        return nullptr;
    }
    // Whole lines reach the file at once, so a tool that ends at once keeps them.
    std::setvbuf(file, nullptr, _IOLBF, 1024);
    return std::unique_ptr<DesktopTranscript>(new DesktopTranscript(loop, serial, socket, op, file, path));
}

DesktopTranscript::DesktopTranscript(EventLoop& loop, SerialPort& serial, ClientSocket& socket, Operator& op,
    std::FILE* file, std::string path)
    : file_(file)
    , path_(std::move(path))
    , log_(loop)
    , serial_(loop, serial, log_)
    , socket_(socket, log_)
    , op_(op, log_)
{
    log_.setSink([this](std::string_view line) {
        if (!writeError_.empty())
            return;
        errno = 0;
        const bool written = std::fwrite(line.data(), 1, line.size(), file_) == line.size()
            && std::fputc('\n', file_) != EOF;
        if (!written || std::ferror(file_))
            writeFailed(errno);
    });
    log_.note("run", "pellomar " PELLOMAR_VERSION_TEXT);
}

DesktopTranscript::~DesktopTranscript()
{
    log_.setSink(nullptr);
    errno = 0;
    if (std::fclose(file_) != 0 && writeError_.empty())
        writeFailed(errno);
}

// Said once; nothing more is written to the file, and the run goes on.
void DesktopTranscript::writeFailed(int error)
{
    writeError_ = std::strerror(error != 0 ? error : EIO);
    const std::string text
        = "cannot write the transcript " + path_ + ": " + writeError_ + "; the transcript is incomplete";
    if (OnWriteFailed)
        OnWriteFailed(text);
    else
        std::fprintf(stderr, "pellomar: %s\n", text.c_str());
}

void DesktopTranscript::attach(Application& app)
{
    auto& M = app.FlashFileLoaderForm;
    dataPhase_ = std::make_unique<DataPhaseWatch>(log_, app);
    auto render = M.OnViewChanged;
    M.OnViewChanged = [this, &app, render] {
        const std::string& status = app.FlashFileLoaderForm.StatusText;
        if (status != lastStatus_) {
            lastStatus_ = status;
            if (status == kScriptStarts)
                scriptStarts(app);
            log_.note("status", status);
        }
        if (render)
            render();
    };
    auto progress = app.ProgressForm.OnChanged;
    app.ProgressForm.OnChanged = [this, progress] {
        dataPhase_->changed();
        if (progress)
            progress();
    };
}

// The setup lines as they stand when a script starts: its link is the one
// open then (or the settings' way of finding one).
void DesktopTranscript::scriptStarts(const Application& app)
{
    const auto& M = app.FlashFileLoaderForm;
    std::string link = "settings";
    if (serial_.isOpen())
        link = "com " + std::to_string(serial_.comNumber());
    else if (socket_.Active())
        link = "tcp " + socket_.Address + ":" + std::to_string(socket_.Port);
    log_.note("run", "script " + M.ScriptFilePath);
    WriteSetupLines(log_, app, link);
    WriteScriptLine(log_, M.ScriptFilePath);
}

void DesktopTranscript::LoggingOperator::ShowMessage(const std::string& caption, const std::string& text)
{
    log_.note("msg", caption + ": " + text);
    inner_.ShowMessage(caption, text);
}

bool DesktopTranscript::LoggingOperator::AskYesNo(const std::string& caption, const std::string& text)
{
    const bool yes = inner_.AskYesNo(caption, text);
    log_.note("msg", caption + ": " + text + (yes ? " (Yes)" : " (No)"));
    return yes;
}

void DesktopTranscript::LoggingOperator::AskYesNoLater(
    const std::string& caption, const std::string& text, std::function<void(bool yes)> answered)
{
    log_.note("msg", caption + ": " + text);
    inner_.AskYesNoLater(caption, text, std::move(answered));
}

bool DesktopTranscript::LoggingOperator::AskOkCancel(const std::string& caption, const std::string& text)
{
    const bool ok = inner_.AskOkCancel(caption, text);
    log_.note("msg", caption + ": " + text + (ok ? " (OK)" : " (Cancel)"));
    return ok;
}

} // namespace pellomar::cli

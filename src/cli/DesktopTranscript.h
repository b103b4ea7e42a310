// The desktop tool's transcript: with PELLOMAR_TRANSCRIPT set, pellomar (on
// Linux and on Windows) writes the transcript that pellomar-run --log writes
// (docs/replay.md): every byte both ways, the link's events, status texts and
// message boxes, and before each script run the setup lines a replay needs.
// The variable names a file (replaced at each start) or a folder, in which
// each start of the tool writes pellomar-YYYYMMDD-HHMMSS.log of its own.
#pragma once

#include "cli/Transcript.h"
#include "cli/TranscriptSetup.h"
#include "platform/Operator.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace pellomar {
class Application;
}

namespace pellomar::cli {

class DesktopTranscript {
public:
    // Nothing when the variable is unset or empty, or when its file cannot
    // be written (then `error` says why, for the operator). A transcript
    // that cannot be written in full later (a full disk) is said once
    // through OnWriteFailed, and the tool goes on without it: a box would
    // hold an automatic run up.
    static std::unique_ptr<DesktopTranscript> FromEnvironment(
        EventLoop& loop, SerialPort& serial, ClientSocket& socket, Operator& op, std::string& error);
    ~DesktopTranscript();

    // What the platform of the tool is built from instead of its own.
    SerialPort& serial() { return serial_; }
    ClientSocket& socket() { return socket_; }
    Operator& op() { return op_; }
    const std::string& path() const { return path_; }
    // The text for the operator when a line could not be written; stderr
    // when unset.
    std::function<void(const std::string& text)> OnWriteFailed;
    const std::string& writeError() const { return writeError_; }

    // Watches the application: call it once the windows are made and before
    // the tool starts (it chains to the views' own handlers).
    void attach(Application& app);

private:
    class LoggingOperator : public Operator {
    public:
        LoggingOperator(Operator& inner, Transcript& log)
            : inner_(inner)
            , log_(log)
        {
        }
        void ShowMessage(const std::string& caption, const std::string& text) override;
        bool AskYesNo(const std::string& caption, const std::string& text) override;
        void AskYesNoLater(const std::string& caption, const std::string& text,
            std::function<void(bool yes)> answered) override;
        bool AskOkCancel(const std::string& caption, const std::string& text) override;
        std::optional<std::string> ChooseOpenFile(
            const std::string& initialDir, const std::string& filter) override
        {
            return inner_.ChooseOpenFile(initialDir, filter);
        }
        std::optional<Font> ChooseFont(const Font& current) override { return inner_.ChooseFont(current); }
        void SetCursor(Cursor c) override { inner_.SetCursor(c); }
        std::optional<std::string> LocalIPv4() override { return inner_.LocalIPv4(); }

    private:
        Operator& inner_;
        Transcript& log_;
    };

    DesktopTranscript(EventLoop& loop, SerialPort& serial, ClientSocket& socket, Operator& op,
        std::FILE* file, std::string path);
    void scriptStarts(const Application& app);
    void writeFailed(int error);

    std::FILE* file_;
    std::string path_;
    Transcript log_;
    LoggingSerialPort serial_;
    LoggingClientSocket socket_;
    LoggingOperator op_;
    std::unique_ptr<DataPhaseWatch> dataPhase_;
    std::string lastStatus_;
    std::string writeError_; // why the file broke; empty while it is whole
};

} // namespace pellomar::cli

// The script reader: picks the command lines out of a script file and runs
// each as soon as its line end has been read; decides when a run stops.
#include "app/Application.h"
#include "app/MainForm.h"
#include "platform/FileNames.h"
#include "script/ScriptText.h"
#include "script/TextEncoding.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>

namespace pellomar {

namespace {

// The open dialog starts in the current folder. On Windows current_path()
// already has the drive form ("C:\dir"); elsewhere the path is used as is.
std::string CurrentFolderForDialog()
{
    std::error_code ec;
    const auto dir = std::filesystem::current_path(ec);
    return ec ? std::string() : FileNameText(dir);
}

// Reads a file in blocks, but drops what it has read ahead whenever a
// command has run (`reread`): the line after a command is read only once
// that command has returned, so a script changed during a run is read as it
// stands then, never half from an earlier block.
//
// Anything else (a pipe, a FIFO, a terminal) cannot be read again: it is read
// through the stream's own buffer, one character at a time. The stream asks
// the system for a bufferful but takes what the writer has written so far,
// never waiting for more, so a line runs as soon as it is complete.
class CharReader {
public:
    using Sink = std::function<void(std::string_view bytes)>;

    // `consumed` sees every byte the run takes, once, in order.
    CharReader(const std::string& path, Sink consumed)
        : consumed_(std::move(consumed))
    {
        std::error_code ec;
        seekable_ = std::filesystem::is_regular_file(FilePath(path), ec);
        f_ = OpenFile(path, "rb");
        // The stream's own buffer would keep stale bytes past a seek.
        if (f_ && seekable_ && std::setvbuf(f_, nullptr, _IONBF, 0) != 0)
            close();
    }
    ~CharReader() { close(); }
    CharReader(const CharReader&) = delete;
    CharReader& operator=(const CharReader&) = delete;

    bool isOpen() const { return f_ != nullptr; }
    // False at the end of the file. A file that starts with a UTF-16
    // byte-order mark gives the UTF-8 of its text.
    bool next(char& c)
    {
        if (!started_) {
            started_ = true;
            char first, second;
            if (nextByte(first)) {
                if (nextByte(second)) {
                    const char mark[2] = { first, second };
                    const text::Encoding e = text::EncodingOf(std::string_view(mark, 2));
                    if (e != text::Encoding::Bytes)
                        decoder_.emplace(e == text::Encoding::Utf16BigEndian);
                    else
                        unread(second);
                }
                if (!decoder_)
                    decoded_.push_back(first);
            }
        }
        if (decoder_) {
            while (decodedAt_ == decoded_.size()) {
                decoded_.clear();
                decodedAt_ = 0;
                char b;
                if (!nextByte(b)) {
                    decoder_->finish(decoded_);
                    if (decoded_.empty())
                        return false;
                    break;
                }
                decoder_->feed(static_cast<std::uint8_t>(b), decoded_);
            }
        } else if (decodedAt_ == decoded_.size()) {
            return nextByte(c);
        }
        c = decoded_[decodedAt_++];
        return true;
    }
    // Forgets the bytes read ahead; the next one comes from the file as it
    // is now. A stream that cannot seek back keeps them.
    void reread()
    {
        // Called after a line end: nothing of a character is left half read.
        rawReread();
    }
    void close()
    {
        passTaken();
        if (f_)
            std::fclose(f_);
        f_ = nullptr;
        pos_ = len_ = 0;
    }

private:
    // One byte of the file as it is.
    bool nextByte(char& c)
    {
        if (!seekable_) {
            const int ch = f_ ? std::getc(f_) : EOF;
            if (ch == EOF)
                return false;
            c = char(ch);
        } else {
            if (pos_ == len_) {
                if (!f_)
                    return false;
                len_ = std::fread(buf_, 1, want_, f_);
                want_ = sizeof buf_;
                pos_ = 0;
                if (len_ == 0)
                    return false;
            }
            c = buf_[pos_++];
        }
        if (consumed_)
            taken_.push_back(c);
        return true;
    }
    // The byte just read goes back, to be read again.
    void unread(char c)
    {
        if (consumed_ && !taken_.empty())
            taken_.pop_back();
        if (!seekable_)
            std::ungetc(static_cast<unsigned char>(c), f_);
        else
            --pos_;
    }
    void rawReread()
    {
        passTaken();
        if (!f_ || !seekable_)
            return;
        const std::size_t ahead = len_ - pos_;
        if (ahead == 0) {
            // The end a short block met may have moved on since. A seek in
            // place forgets it everywhere (the Windows C runtime keeps its
            // own mark on the handle, which clearerr leaves); a pipe cannot
            // seek, and clearerr is enough there.
            std::clearerr(f_);
            std::fseek(f_, 0, SEEK_CUR);
            return;
        }
        if (std::fseek(f_, -static_cast<long>(ahead), SEEK_CUR) == 0) {
            pos_ = len_ = 0;
            // No more than was there: a read that asks past the end of the
            // file asks again to be told it is the end.
            want_ = ahead;
        }
    }

    void passTaken()
    {
        if (!taken_.empty()) {
            consumed_(taken_);
            taken_.clear();
        }
    }

    std::FILE* f_ = nullptr;
    bool seekable_ = false;
    Sink consumed_;
    std::string taken_;
    // Small: what was read ahead is read again after every command.
    char buf_[512];
    std::size_t want_ = sizeof buf_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    bool started_ = false;
    std::optional<text::Utf16Decoder> decoder_;
    // Characters decoded (or the first byte, read to look for a mark) and
    // not yet taken.
    std::string decoded_;
    std::size_t decodedAt_ = 0;
};

} // namespace

void TFlashFileLoaderForm::ClearScriptLines()
{
    ScriptRow = 0;
    ScriptColumn = 0;
    ScriptLines.clear();
}

int TFlashFileLoaderForm::read_ini()
{
    using Action = script::LineClassifier::Action;

    disable_btns();
    FinishRequested = false;
    ScriptLineNumber = 0;
    ShowStatus("Reading script file. Please wait....");
    P.loop.pump();

    CharReader file(ScriptFilePath, OnScriptBytes);
    if (!file.isOpen()) {
        MessageText = "Error opening file " + ScriptFilePath + " for read.";
        ShowMessage(MessageText);
        ShowStatus(" ");
        enable_btns();
        return 0;
    }
    const bool ethernetAtStart = SocketConnected();
    const bool serialAtStart = SerialOpen();
    const int& cancelRequested = App.ProgressForm.CancelRequested;

    auto stopped = [&] {
        file.close();
        ShowStatus(" ");
        enable_btns();
        return 0;
    };
    // Runs the gathered line; false when the run must end (result in `result`).
    enum class After { GoOn, Finish, Stop };
    // The serial device went away during the line before: only a _WP, which
    // waits for a unit that resets, may come next.
    bool deviceLost = false;
    auto communicationsLost = [&] {
        ShowMessage("Error! Communications lost.");
        return After::Stop;
    };
    auto runGathered = [&]() -> After {
        if (ScriptLines.size() <= std::size_t(ScriptRow))
            ScriptLines.resize(std::size_t(ScriptRow) + 1);
        std::string& row = ScriptLines[std::size_t(ScriptRow)];
        row.resize(std::size_t(ScriptColumn));
        if (deviceLost) {
            if (row.compare(0, 3, "_WP") != 0)
                return communicationsLost();
            deviceLost = false;
        }
        if (RunScriptLine() == 0)
            return After::Stop;
        if (ethernetAtStart && !SocketConnected()) {
            ShowMessage("Exiting script");
            return After::Stop;
        }
        // The same for a serial device that went away: what the lines after
        // this one send would reach nobody, unless the next one is a _WP
        // for a unit that resets. A line that failed for it has said so
        // already and stops through CancelRequested.
        if (serialAtStart && SerialDeviceGone && !SerialOpen() && !cancelRequested) {
            if (FinishRequested)
                return communicationsLost();
            deviceLost = true;
        }
        if (StopAfterLine && StopAfterLine())
            App.ProgressForm.CancelRequested = 1;
        P.loop.pump();
        file.reread();
        return FinishRequested ? After::Finish : After::GoOn;
    };

    script::LineClassifier lines;
    bool ended = false;
    char c;
    while (!ended && !cancelRequested) {
        const bool got = file.next(c);
        const Action action = got ? lines.feed(c) : Action::EndOfFile;
        switch (action) {
        case Action::Skip:
        case Action::EndOfLine:
            break;
        case Action::Store:
            if (ScriptColumn >= kMaxCommandLine) {
                // A shortened line would run as a different command.
                ShowMessage("Error! Script line " + std::to_string(lines.lineNumber()) + " is longer than "
                    + std::to_string(kMaxCommandLine) + " characters. Exiting script");
                ScriptColumn = 0;
                return stopped();
            }
            if (ScriptLines.size() <= std::size_t(ScriptRow))
                ScriptLines.resize(std::size_t(ScriptRow) + 1);
            {
                // The character goes to position ScriptColumn and the text ends after it.
                std::string& row = ScriptLines[std::size_t(ScriptRow)];
                row.resize(std::size_t(ScriptColumn));
                row.push_back(c);
            }
            ++ScriptColumn;
            break;
        case Action::RunLine:
            // The line feed that ends it has been counted.
            ScriptLineNumber = lines.lineNumber() - 1;
            switch (runGathered()) {
            case After::Stop:
                return stopped();
            case After::Finish:
                ended = true;
                break;
            case After::GoOn:
                break;
            }
            break;
        case Action::EndOfFile:
            // A last command line without a line end runs like any other.
            if (lines.inCommandLine()) {
                ScriptLineNumber = lines.lineNumber();
                switch (runGathered()) {
                case After::Stop:
                    return stopped();
                case After::Finish:
                case After::GoOn:
                    break;
                }
            }
            ended = true;
            break;
        }
    }
    if (deviceLost && !cancelRequested) {
        communicationsLost();
        return stopped();
    }

    file.close();
    ShowStatus(cancelRequested ? "Script file reading terminated by user/error(s)."
                               : "SUCCESS. Reading script file complete");
    enable_btns();
    return 1;
}

void TFlashFileLoaderForm::PickButtonClick()
{
    InitialDir = CurrentFolderForDialog();
    const auto chosen = P.op.ChooseOpenFile(InitialDir, kScriptFilter);
    if (!chosen)
        return;
    // No keep-alive line end may reach the unit during the run.
    CCHECKTimer1->setEnabled(false);
    KeepAliveEnabled = 0;
    P.op.SetCursor(Cursor::Hourglass);
    ClearScriptLines();
    ScriptFilePath = *chosen;
    InitialDir.clear();
    App.ProgressForm.CancelRequested = 0;
    read_ini();
    P.terminal.setFocus();
    P.op.SetCursor(Cursor::Arrow);
    CCHECKTimer1->setEnabled(true);
    KeepAliveEnabled = 1;
}

} // namespace pellomar

// File upload: the upload with header (prompt check, header line, blocks
// with the progress window, prompt check after) and the plain send.
#include "app/Application.h"
#include "app/MainForm.h"
#include "platform/FileNames.h"
#include "script/Commands.h"

#include <array>
#include <cstdio>
#include <optional>

namespace pellomar {

namespace {

constexpr std::int32_t kHeaderBlock = 2000;
constexpr std::int32_t kPlainBlock = 4000;
constexpr std::string_view kCarriageReturn = "\r";

class BinaryFile {
public:
    explicit BinaryFile(const std::string& path)
        : f_(OpenFile(path, "rb"))
    {
        // Blocks go straight from the file into the caller's block, one
        // system call each, with no stream buffer to fill and copy from.
        if (f_)
            std::setvbuf(f_, nullptr, _IONBF, 0);
    }
    ~BinaryFile() { close(); }
    BinaryFile(const BinaryFile&) = delete;
    BinaryFile& operator=(const BinaryFile&) = delete;

    bool isOpen() const { return f_ != nullptr; }
    // False when the file ends (or fails) before n bytes were read.
    bool readExactly(std::uint8_t* dest, std::int32_t n)
    {
        if (n <= 0)
            return true;
        return f_ && std::fread(dest, 1, std::size_t(n), f_) == std::size_t(n);
    }
    void close()
    {
        if (f_)
            std::fclose(f_);
        f_ = nullptr;
    }

private:
    std::FILE* f_;
};

// The link the data of one file goes to. The rest of a file never goes to
// another link, nor into a new connection after a reconnect: the unit there
// has not seen the beginning.
struct LinkIdentity {
    enum class Kind { None, Serial, Ethernet } kind = Kind::None;
    int generation = 0;

    static LinkIdentity Of(const TFlashFileLoaderForm& f)
    {
        if (f.SerialOpen())
            return { Kind::Serial, 0 };
        if (f.SocketConnected())
            return { Kind::Ethernet, f.EthernetConnectionGeneration };
        return {};
    }
    bool operator==(const LinkIdentity&) const = default;
};

class BlockSender {
public:
    BlockSender(TFlashFileLoaderForm& f, BinaryFile& file, LinkIdentity link)
        : f_(f)
        , file_(file)
        , link_(link)
    {
    }

    enum class Pump { No, BeforeSend };

    // Read n bytes, (pump,) send them. False when the transfer must stop: the
    // file ended early (never padded with stale bytes) or the link changed.
    // Both ask for the stop through CancelRequested.
    bool readAndSend(std::int32_t n, Pump pump = Pump::BeforeSend)
    {
        if (!file_.readExactly(buffer_.data(), n))
            return cancel();
        if (pump == Pump::BeforeSend)
            f_.P.loop.pump();
        if (!(LinkIdentity::Of(f_) == link_))
            return cancel();
        f_.SendByte(n, buffer_.data());
        for (std::int32_t i = 0; i < n; ++i)
            sum_ += buffer_[std::size_t(i)];
        if (!(LinkIdentity::Of(f_) == link_))
            return cancel();
        return true;
    }

    // The 16-bit byte sum of what went to the link, as the header's is.
    std::uint32_t sentChecksum() const { return sum_ & 0xFFFFu; }

private:
    bool cancel()
    {
        f_.App.ProgressForm.CancelRequested = 1;
        return false;
    }

    TFlashFileLoaderForm& f_;
    BinaryFile& file_;
    LinkIdentity link_;
    std::array<std::uint8_t, 4096> buffer_ {};
    std::uint32_t sum_ = 0;
};

bool OnEthernetLink(const TFlashFileLoaderForm& f)
{
    return !f.SerialOpen() && f.SocketConnected();
}

// A file that cannot be read uploads nothing: the run stops after this line
// rather than going on to report success.
void ShowOpenError(TFlashFileLoaderForm& f)
{
    f.MessageText = "Error opening " + f.UploadFilePath + ".\r";
    f.ShowMessage(f.MessageText);
    f.App.ProgressForm.CancelRequested = 1;
}

void ShowCancelled(TFlashFileLoaderForm& f)
{
    f.MessageText
        = "Upload cancelled/incomplete!!! Upload for " + f.UploadFilePath + " section was incomplete.";
    f.ShowMessage(f.MessageText);
}

std::string HexLower(std::uint32_t value)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    do {
        out.insert(out.begin(), digits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return out;
}

// The file read during the transfer is not the one the header announced:
// it was rewritten while it went out.
void FailChangedDuringUpload(TFlashFileLoaderForm& f)
{
    f.MessageText = "Error! File " + f.UploadFilePath
        + " changed during the upload: the bytes sent do not match the checksum of the header. Upload "
          "unsuccessful. Exiting script.";
    f.ShowMessage(f.MessageText);
    f.App.ProgressForm.CancelRequested = 1;
}

void FailPromptCheckAfterUpload(TFlashFileLoaderForm& f)
{
    f.ShowMessage("Error! Unable to receive prompt after upload. Upload unsuccessful. Exiting script.");
    if (!f.SerialOpen() && !f.SocketConnected())
        f.ShowMessage("Error! Communications lost.");
    f.App.ProgressForm.CancelRequested = 1;
}

void PromptCheckAfterUpload(TFlashFileLoaderForm& f)
{
    auto& loop = f.P.loop;
    f.SetAwaitedPrompt(f.PromptCharB);
    f.PromptWaitTicks = 120;
    if (OnEthernetLink(f)) {
        f.CommandTimer->setInterval(14000);
        loop.sleep(700);
        loop.pump();
    }
    bool answered = f.SendCOMCmd_GetPrompt(kCarriageReturn);
    if (!answered) {
        loop.sleep(500);
        if (OnEthernetLink(f))
            loop.sleep(2000);
        loop.pump();
        answered = f.SendCOMCmd_GetPrompt(kCarriageReturn);
    }
    if (!answered) {
        if (OnEthernetLink(f))
            loop.sleep(2000);
        f.PromptWaitTicks = 400;
        answered = f.SendCOMCmd_GetPrompt(kCarriageReturn);
        f.PromptWaitTicks = 400;
    }
    if (!answered)
        FailPromptCheckAfterUpload(f);
    f.CommandTimer->setInterval(14000);
}

// The block transfer of UploadButtonClick. `link` is the link the header
// went out on, when there was one.
void TransferWithProgress(TFlashFileLoaderForm& f, std::optional<LinkIdentity> link)
{
    auto& loop = f.P.loop;
    auto& progress = f.App.ProgressForm;
    // Where the file goes: the header's link, or the one open now.
    const LinkIdentity target = link.value_or(LinkIdentity::Of(f));

    f.SetUploadIdle(false);
    if (!BinaryFile(f.UploadFilePath).isOpen()) {
        f.SetUploadStreaming(false);
        ShowOpenError(f);
        f.SetUploadIdle(true);
        return;
    }
    f.UploadBlockCount = f.FileSize / kHeaderBlock;
    const std::int32_t rest = f.FileSize - kHeaderBlock * f.UploadBlockCount;
    BinaryFile file(f.UploadFilePath);
    if (!file.isOpen()) {
        f.SetUploadStreaming(false);
        ShowOpenError(f);
        f.SetUploadIdle(true);
        return;
    }

    f.ConfigMenu.visible = false;
    f.Ethernet1.visible = false;
    f.Changed();
    // A header that flow control still holds would be dropped by the flush
    // below, and the file would follow without it: send none of the file.
    const bool headerHeld = link && f.SerialOpen() && f.P.serial.OutputPending();
    if (f.SerialOpen()) {
        f.P.serial.FlushInBuffer();
        f.P.serial.FlushOutBuffer();
        f.P.serial.ProcessCommunications();
    }
    const bool terminalOff = f.KeepTerminalDuringUpload == 0;
    if (terminalOff)
        f.P.terminal.setEnabled(false);
    progress.ShowProgressForm(f.UploadBlockCount);
    loop.sleep(100);
    if (headerHeld) {
        f.ShowMessage("Error! Output Buffer never empties. Check RS232 connection. Cancel upload.");
        progress.CancelRequested = 1;
    }

    BlockSender sender(f, file, target);
    if (progress.CancelRequested) {
        // nothing of the file goes out
    } else if (f.UploadBlockCount <= 0) {
        if (sender.readAndSend(rest > 0 ? rest : 0))
            progress.StepIt();
    } else {
        for (std::int32_t i = 0; i < f.UploadBlockCount && !progress.CancelRequested; ++i) {
            if (!sender.readAndSend(kHeaderBlock))
                break;
            progress.StepIt();
            if (f.SerialOpen())
                f.P.serial.ProcessCommunications();
            loop.pump();
        }
        if (!progress.CancelRequested && rest > 0 && sender.readAndSend(rest)) {
            progress.StepIt();
            loop.pump();
        }
    }

    // A file rewritten in place during the transfer keeps its size: only
    // the sum of what was sent tells. Said once the unit has had its say.
    const bool changedUnderway
        = link && !progress.CancelRequested && sender.sentChecksum() != (f.FileChecksum & 0xFFFFu);
    file.close();
    f.SetUploadStreaming(false);
    progress.HideProgressForm();
    f.ConfigMenu.visible = true;
    f.Ethernet1.visible = true;
    f.Changed();
    f.SetUploadIdle(true);

    if (progress.CancelRequested) {
        loop.sleep(500);
        loop.pump();
        ShowCancelled(f);
    } else {
        loop.sleep(f.PostUploadPause);
    }
    loop.pump();
    if (terminalOff)
        f.P.terminal.setEnabled(true);
    if (f.SerialOpen() || f.SocketConnected())
        PromptCheckAfterUpload(f);
    else if (target.kind != LinkIdentity::Kind::None)
        // The link the file went to is gone (a serial device that went away
        // closes its port by itself): nobody can confirm the image, so the
        // check fails as one that got no prompt, rather than being skipped.
        FailPromptCheckAfterUpload(f);
    if (changedUnderway)
        FailChangedDuringUpload(f);
    loop.pump();
    loop.pump();
    if (f.SocketConnected())
        f.SetTryEnetAgainFlag(false);
}

} // namespace

namespace script {
bool CanOpenForReading(const std::string& path)
{
    return BinaryFile(path).isOpen();
}
} // namespace script

int TFlashFileLoaderForm::UploadWithHeader()
{
    auto& loop = P.loop;
    PromptWaitTicks = 130;
    bool answered = SendCOMCmd_GetPrompt(kCarriageReturn);
    if (!answered) {
        SetAwaitedPrompt(PromptCharB);
        answered = SendCOMCmd_GetPrompt(kCarriageReturn);
    }
    if (!answered) {
        ShowMessage("Error! Unable to receive prompt before upload.... Exiting script.");
        PromptWaitTicks = 400;
        return 0;
    }
    loop.pump();
    PromptWaitTicks = 400;

    // The header announces the size and checksum that _LA measured. A file
    // rewritten since would go out under a checksum the unit finds wrong,
    // or cut to the old size: it is not announced at all.
    const script::FileMeasure now = script::MeasureFile(UploadFilePath);
    if (now.outcome == script::FileMeasure::Outcome::CannotOpen) {
        ShowOpenError(*this);
        return 0;
    }
    if (now.outcome != script::FileMeasure::Outcome::Measured || now.size != FileSize
        || now.checksum != (FileChecksum & 0xFFFFu)) {
        MessageText = "Error! File " + UploadFilePath
            + " changed after its checksum and size were computed. Cannot upload file.";
        ShowMessage(MessageText);
        return 0;
    }

    CommandText = UploadCommandWord + ' ' + LoadAddressText + ' ' + std::to_string(FileSize) + ' '
        + HexLower(FileChecksum) + ' ' + VersionText + '\r';
    loop.pump();
    const LinkIdentity headerLink = LinkIdentity::Of(*this);
    SetUploadStreaming(true);
    SendCommand();

    loop.sleep(3000);
    loop.pump();
    loop.sleep(1000);
    loop.pump();

    TransferWithProgress(*this, headerLink);
    SetUploadStreaming(false);
    UploadVersionSet = false;
    return 1;
}

void TFlashFileLoaderForm::UploadButtonClick()
{
    TransferWithProgress(*this, std::nullopt);
}

void TFlashFileLoaderForm::PlainFileSend()
{
    BinaryFile file(UploadFilePath);
    if (!file.isOpen()) {
        ShowOpenError(*this);
        return;
    }
    get_file_checksum();
    if (FileSize <= 0)
        return;

    BlockSender sender(*this, file, LinkIdentity::Of(*this));
    SetUploadStreaming(true);
    bool complete = true;
    if (FileSize <= kPlainBlock) {
        complete = sender.readAndSend(FileSize, BlockSender::Pump::No);
    } else {
        const std::int32_t blocks = FileSize / kPlainBlock;
        const std::int32_t rest = FileSize - kPlainBlock * blocks;
        for (std::int32_t i = 0; i < blocks && complete; ++i) {
            complete = sender.readAndSend(kPlainBlock, BlockSender::Pump::No);
            if (complete)
                P.loop.pump();
        }
        complete = complete && sender.readAndSend(rest);
    }
    SetUploadStreaming(false);
    file.close();
    if (!complete)
        ShowCancelled(*this);
}

} // namespace pellomar

// Moving bytes to and from the unit over the active link, collecting its
// answer until the prompt, and the timers that bound the waits.
#include "app/Application.h"

#include <algorithm>
#include <vector>

namespace pellomar {

namespace {
// ReceiveBuffer holds 1000 bytes and a terminator; DisplayBuffer 999 and one.
constexpr int kReceiveCapacity = 1000;
constexpr int kDisplayCapacity = 999;
// A socket that refuses a block this many steps in a row is not taking data.
constexpr int kSocketSendSteps = 15000;
constexpr const char* kSocketSendStalledMessage
    = "Error! Ethernet connection does not take data. Check Ethernet connection. Cancel upload.";
} // namespace

bool TFlashFileLoaderForm::SerialOpen() const
{
    return P.serial.isOpen();
}

bool TFlashFileLoaderForm::SocketConnected() const
{
    return P.socket.Active();
}

void TFlashFileLoaderForm::SetAwaitedPrompt(char c)
{
    AwaitedPromptChar = c;
}

void TFlashFileLoaderForm::SendString(std::string_view text)
{
    if (SerialOpen()) {
        if (P.serial.OutBuffFree() > int(text.size()))
            P.serial.PutString(text);
        else
            ShowMessage("Error! Communications Port Output Buffer Overflow");
    } else if (SocketConnected()) {
        P.socket.SendText(text);
    }
}

void TFlashFileLoaderForm::SendByte(std::int32_t count, const std::uint8_t* data)
{
    auto cancel = [this](const char* text) {
        ShowMessage(text);
        App.ProgressForm.CancelRequested = 1;
    };
    if (count < 0)
        count = 0;

    if (SerialOpen()) {
        const auto free = static_cast<std::uint16_t>(P.serial.OutBuffFree());
        if (free < count) {
            cancel("Error! Communications Port Output Buffer Overflow. Cancel upload.");
            return;
        }
        const int errorsBefore = P.serial.ErrorCount();
        CommandTimer->setEnabled(true);
        P.serial.PutBlock(data, count);
        CommandTimer->setEnabled(false);

        // A device that goes away while the block drains has taken it with
        // it: no count of steps will bring it back. The port may learn of it
        // before the event that closes it.
        auto lost = [&] {
            if (SerialOpen() && P.serial.ErrorCount() == errorsBefore)
                return false;
            cancel("Error! Communications lost.");
            return true;
        };
        for (int steps = 0; P.serial.OutputPending();) {
            P.loop.pump();
            if (lost())
                return;
            steps += P.loop.idle(15000 - steps);
            if (steps == 15000) {
                cancel("Error! Output Buffer never empties. Check RS232 connection. Cancel upload.");
                return;
            }
        }
        for (int steps = 0; !P.serial.CTS();) {
            if (lost())
                return;
            P.loop.pump();
            steps += P.loop.idle(5000 - steps);
            if (steps == 5000) {
                cancel("Error! CTS line not set. Check RS232 connection. Cancel upload.");
                return;
            }
        }
        if (lost())
            return;
        P.serial.FlushOutBuffer();
    } else if (SocketConnected()) {
        // A block never goes into a connection made after it was handed
        // over: the unit there has not seen what came before it.
        const int generation = EthernetConnectionGeneration;
        auto linkLost = [&] {
            if (SocketConnected() && EthernetConnectionGeneration == generation)
                return false;
            App.ProgressForm.CancelRequested = 1;
            return true;
        };
        P.loop.sleep(1);
        P.loop.pump();
        if (linkLost())
            return;
        // A unit that stays connected but stops reading would keep the
        // block refused for ever: give up after as many steps as the serial
        // link waits for its output buffer to drain.
        for (int steps = 0; P.socket.SendBuf(data, count) == -1;) {
            steps += P.loop.idle(kSocketSendSteps - steps);
            P.loop.pump();
            if (linkLost())
                return;
            if (steps == kSocketSendSteps) {
                cancel(kSocketSendStalledMessage);
                return;
            }
        }
        P.loop.pump();
        P.loop.sleep(1);
        P.loop.pump();
    }
}

void TFlashFileLoaderForm::SendCommand()
{
    if (SerialOpen() || SocketConnected())
        SendString(CommandText);
}

void TFlashFileLoaderForm::SendCommandAndWait(std::int32_t steps)
{
    const bool socketAtStart = SocketConnected();
    if (!SerialOpen() && !socketAtStart)
        return;
    const int generation = EthernetConnectionGeneration;

    WaitingForPrompt = 0;
    TimedOut = 0;
    ReceiveBuffer[0] = 0;
    // A stale index from an earlier wait that never saw its prompt would
    // store this answer behind the zeroed first byte and lose it.
    ReceiveLength = 0;

    if (SerialOpen())
        P.serial.FlushInBuffer();
    CommandTimer->setEnabled(true);
    SendString(CommandText);
    P.loop.sleep(200);
    if (SerialOpen())
        P.serial.FlushInBuffer();
    SendString(SerialOpen() ? "\r" : "\r\n");

    WaitingForPrompt = 1;
    int count = 0;
    while (WaitingForPrompt == 1 && TimedOut == 0) {
        if (socketAtStart && !SocketConnected()) {
            WaitingForPrompt = 0;
            TimedOut = 1;
            break;
        }
        P.loop.pump();
        // A bound of 0 or less never ends the wait by itself.
        if (steps <= 0) {
            P.loop.idle(1 << 30);
            continue;
        }
        count += P.loop.idle(steps - count);
        if (count == steps) {
            WaitingForPrompt = 0;
            TimedOut = 1;
            break;
        }
    }
    CommandTimer->setEnabled(false);
    // The command timer's reconnect ends the wait, and the new connection's
    // own prompt check may see a prompt meanwhile: neither answers the
    // command sent on the connection that is gone.
    if (socketAtStart && EthernetConnectionGeneration != generation)
        TimedOut = 1;
}

bool TFlashFileLoaderForm::SendCOMCmd_GetPrompt(std::string_view text)
{
    if (SerialOpen()) {
        P.serial.FlushInBuffer();
        SendString(text);
        const char prompt[1] = { AwaitedPromptChar };
        const bool found = P.serial.WaitForString(
            std::string_view(prompt, 1), ProbingPrompt == 1 ? 8 : PromptWaitTicks, true, false);
        P.serial.FlushInBuffer();
        P.serial.FlushOutBuffer();
        return found;
    }

    // Without a link a try connects over Ethernet, but never for a unit whose
    // serial device went away: the address in the dialog is not where it is.
    if (!SocketConnected() && !SerialDeviceGone)
        App.ClientSocketForm.ConnectButtonClick();
    if (!SocketConnected())
        return false;

    CommandText.assign(text);
    MinPromptOffset = 0;
    SendCommandAndWait(ProbingPrompt == 1 ? 280 : 6000);
    P.loop.pump();
    P.loop.sleep(100);
    P.loop.pump();
    const bool result = TimedOut != 1;
    P.loop.pump();
    return result;
}

void TFlashFileLoaderForm::collectReceived(const std::uint8_t* data, int n, bool serialLink)
{
    auto isPrompt = [&](std::uint8_t b) {
        const char c = static_cast<char>(b);
        if (serialLink)
            return c == PromptCharA || c == PromptCharB;
        return c == AwaitedPromptChar;
    };
    if (n <= 0 || WaitingForPrompt != 1)
        return;
    // What an answer is must not depend on how the link cut it into
    // blocks: one byte at a time collects what one block does. So a
    // prompt's place is counted in the answer, not in a buffer that a
    // block restarted, and a full buffer keeps the newest bytes (the
    // prompt and the text just before it) instead of starting over.
    // ReceiveLength stops counting at the buffer's size, past every
    // offset a wait asks for.
    const int before = std::clamp(ReceiveLength, 0, kReceiveCapacity);
    bool found = false;
    for (int i = 0; i < n && !found; ++i)
        found = isPrompt(data[i]) && before + i >= MinPromptOffset;

    int length;
    if (n >= kReceiveCapacity) {
        std::copy(data + (n - kReceiveCapacity), data + n, ReceiveBuffer.begin());
        length = kReceiveCapacity;
    } else {
        const int kept = std::min(before, kReceiveCapacity - n);
        if (before > kept)
            std::copy(ReceiveBuffer.begin() + (before - kept), ReceiveBuffer.begin() + before,
                ReceiveBuffer.begin());
        std::copy(data, data + n, ReceiveBuffer.begin() + kept);
        length = kept + n;
    }
    if (found) {
        // The block's last byte makes way for the terminator: the prompt
        // itself when it came last.
        ReceiveBuffer[std::size_t(length - 1)] = 0;
        ReceiveLength = 0;
        WaitingForPrompt = 0;
        return;
    }
    // Ended here, so that nothing of an earlier, longer answer reads as
    // part of this one.
    ReceiveBuffer[std::size_t(length)] = 0;
    ReceiveLength = length;
}

void TFlashFileLoaderForm::ApdComPort1TriggerAvail(int count)
{
    if (WaitingForPrompt != 1 || count <= 0)
        return;
    std::vector<std::uint8_t> block(static_cast<std::size_t>(count));
    const int got = P.serial.GetBlock(block.data(), count);
    collectReceived(block.data(), got, true);
}

void TFlashFileLoaderForm::ClientSocket1Read()
{
    const int waiting = P.socket.ReceiveLength();
    if (waiting <= 0)
        return;

    if (WaitingForPrompt == 1) {
        std::vector<std::uint8_t> block(static_cast<std::size_t>(waiting));
        const int got = SocketConnected() ? P.socket.ReceiveBuf(block.data(), waiting) : 0;
        collectReceived(block.data(), got, false);
        return;
    }

    if (!SocketConnected())
        return;
    // Shown in pieces of what DisplayBuffer holds; each piece is written
    // once, followed by its backspace pairs.
    std::uint8_t piece[kDisplayCapacity];
    for (int left = waiting; left > 0;) {
        const int got = P.socket.ReceiveBuf(piece, std::min(left, kDisplayCapacity));
        if (got <= 0)
            break;
        left -= got;
        const auto* text = reinterpret_cast<const char*>(piece);
        const auto end = std::find(text, text + got, '\0');
        P.terminal.WriteString(std::string_view(text, std::size_t(end - text)));
        for (int i = 0; i < got; ++i) {
            if (piece[i] == 8) {
                P.terminal.WriteChar(' ');
                P.terminal.WriteChar('\b');
            }
        }
    }
}

void TFlashFileLoaderForm::CommandTimerTimer()
{
    CommandTimer->setEnabled(false);
    if (SocketConnected() && !TryEnetAgainFlag) {
        SetTryEnetAgainFlag(true);
        ClientSocketTryAgain(0);
        return;
    }
    App.ProgressForm.CancelRequested = 1;
    MessageText
        = "Timeout error! Connection failure! Please check RS232/Ethernet connection. Exiting script.";
    ShowMessage(MessageText);
    TimedOut = 1;
    P.loop.pump();
}

void TFlashFileLoaderForm::CCHECKTimer1Timer()
{
    // Inside an upload a keep-alive would land in the unit's file data.
    if (SocketConnected() && ProbingPrompt == 0 && KeepAliveEnabled == 1 && !UploadStreaming)
        SendString("\r\n");
}

} // namespace pellomar

#include "platform/win32/Win32SerialPort.h"

#include "platform/win32/ComPorts.h"
#include "platform/win32/ErrorText.h"
#include "platform/win32/WinHeaders.h"

#include <algorithm>

namespace pellomar {

namespace {

constexpr int kLineSampleMs = 100;
// RTS drops when the driver's input queue holds this many bytes and rises
// again when it is down to kRtsOnAt.
constexpr int kRtsOffAt = 7000;
constexpr int kRtsOnAt = 400;

HANDLE h(void* p)
{
    return static_cast<HANDLE>(p);
}

BYTE toDcb(Parity p)
{
    switch (p) {
    case Parity::Odd:
        return ODDPARITY;
    case Parity::Even:
        return EVENPARITY;
    case Parity::Mark:
        return MARKPARITY;
    case Parity::Space:
        return SPACEPARITY;
    case Parity::None:
        break;
    }
    return NOPARITY;
}

} // namespace

// One overlapped operation and the bytes it works on; it must stay where it
// is until the operation has completed.
struct Win32SerialPort::Io {
    OVERLAPPED ov {};
    std::string bytes;

    Io() { ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    ~Io()
    {
        if (ov.hEvent)
            CloseHandle(ov.hEvent);
    }
    Io(const Io&) = delete;
    Io& operator=(const Io&) = delete;
};

Win32SerialPort::Win32SerialPort(Win32EventLoop& loop)
    : SerialPort(loop)
    , win_(loop)
    , handle_(INVALID_HANDLE_VALUE)
{
    pollId_ = win_.addPoll([this] { poll(); });
}

Win32SerialPort::~Win32SerialPort()
{
    win_.removePoll(pollId_);
    close();
}

bool Win32SerialPort::isOpen() const
{
    return handle_ != INVALID_HANDLE_VALUE;
}

bool Win32SerialPort::setComNumber(int n)
{
    const bool wasOpen = isOpen();
    if (wasOpen)
        close();
    comNumber_ = n;
    return wasOpen ? open() : true;
}

bool Win32SerialPort::open()
{
    if (isOpen())
        return true;
    if (comNumber_ < 1) {
        lastError_ = "no port number";
        return false;
    }
    const HANDLE port = CreateFileW(comPortPath(comNumber_).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
        OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        lastError_ = windowsErrorText(GetLastError());
        return false;
    }
    handle_ = port;
    failure_.clear();
    pinsUnsupported_ = false;
    SetupComm(port, kInBufferSize, kOutBufferSize);
    // Reads return at once with what the driver holds; writes wait for CTS
    // as long as it takes (the link bounds its waits itself).
    COMMTIMEOUTS timeouts {};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    SetCommTimeouts(port, &timeouts);
    applySettings();

    // What the other side sent before we opened still reaches us, partly a
    // moment later: let it settle, then drop it.
    PurgeComm(port, PURGE_RXCLEAR | PURGE_TXCLEAR);
    Sleep(5);
    PurgeComm(port, PURGE_RXCLEAR);
    DWORD errors = 0;
    ClearCommError(port, &errors, nullptr);
    in_.clear();
    inAt_ = 0;
    received_ = sent_ = 0;
    lastError_.clear();
    return true;
}

// The same COM number: Windows gives an adapter that comes back the number
// it had. A name without a serial device behind it (under wine, a COM port
// whose device has not come back) opens, but has no line state: that is not
// the device back yet.
bool Win32SerialPort::ReopenSameDevice()
{
    if (isOpen())
        return true;
    if (!open())
        return false;
    DCB state {};
    state.DCBlength = sizeof state;
    if (!GetCommState(h(handle_), &state)) {
        close();
        lastError_ = "no serial device behind COM" + std::to_string(comNumber_);
        return false;
    }
    return true;
}

void Win32SerialPort::close()
{
    if (!isOpen())
        return;
    const HANDLE port = h(handle_);
    // Nothing may still write into our buffers once they are gone.
    CancelIo(port);
    DWORD n = 0;
    for (auto& w : writes_)
        GetOverlappedResult(port, &w->ov, &n, TRUE);
    writes_.clear();
    CloseHandle(port);
    handle_ = INVALID_HANDLE_VALUE;
    in_.clear();
    inAt_ = 0;
}

void Win32SerialPort::deviceGone(const std::string& why)
{
    ++errors_;
    if (isOpen()) {
        close();
        lastError_ = why;
        if (auto handler = OnDeviceGone)
            handler(why);
    }
}

void Win32SerialPort::applySettings()
{
    if (!isOpen())
        return;
    DCB dcb {};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(h(handle_), &dcb)) {
        // Some drivers cannot report; a whole DCB of our own serves as well.
        dcb = DCB {};
        dcb.DCBlength = sizeof dcb;
    }
    dcb.BaudRate = static_cast<DWORD>(baud_);
    dcb.ByteSize = static_cast<BYTE>(std::clamp(dataBits_, 5, 8));
    dcb.Parity = toDcb(parity_);
    dcb.fParity = parity_ != Parity::None;
    dcb.StopBits = stopBits_ == 2 ? TWOSTOPBITS : ONESTOPBIT;
    dcb.fBinary = TRUE;
    // Hardware flow control: RTS follows the input queue, output needs CTS.
    dcb.fOutxCtsFlow = TRUE;
    dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    dcb.XoffLim = static_cast<WORD>(kInBufferSize - kRtsOffAt);
    dcb.XonLim = static_cast<WORD>(kRtsOnAt);
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    if (!SetCommState(h(handle_), &dcb)) {
        ++errors_;
        lastError_ = windowsErrorText(GetLastError());
    }
}

void Win32SerialPort::setBaud(int baud)
{
    baud_ = baud;
    applySettings();
}

void Win32SerialPort::setDataBits(int bits)
{
    dataBits_ = bits;
    applySettings();
}

void Win32SerialPort::setParity(Parity p)
{
    parity_ = p;
    applySettings();
}

void Win32SerialPort::setStopBits(int bits)
{
    stopBits_ = bits;
    applySettings();
}

void Win32SerialPort::poll()
{
    if (!isOpen())
        return;
    reapWrites();
    if (!failure_.empty()) {
        deviceGone(failure_);
        return;
    }
    readAvailable();
    if (monitoring_ && loop_.now() - lastSample_ >= kLineSampleMs)
        sampleLines();
}

void Win32SerialPort::readAvailable()
{
    while (isOpen()) {
        DWORD errors = 0;
        COMSTAT status {};
        if (!ClearCommError(h(handle_), &errors, &status)) {
            deviceGone("device went away: " + windowsErrorText(GetLastError()));
            return;
        }
        if (status.cbInQue == 0)
            return;
        Io read;
        read.bytes.resize(status.cbInQue);
        DWORD got = 0;
        if (!ReadFile(h(handle_), read.bytes.data(), status.cbInQue, &got, &read.ov)) {
            const DWORD e = GetLastError();
            // The timeouts make the read return at once; a pending one is
            // waited for so that its buffer outlives it.
            if (e != ERROR_IO_PENDING || !GetOverlappedResult(h(handle_), &read.ov, &got, TRUE)) {
                deviceGone("device went away: " + windowsErrorText(GetLastError()));
                return;
            }
        }
        if (got == 0)
            return;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(read.bytes.data());
        received_ += got;
        if (auto tap = OnDataTap)
            tap(bytes, got);
        in_.erase(0, inAt_);
        inAt_ = 0;
        in_.append(read.bytes.data(), got);
        // A full buffer keeps the newest bytes.
        if (in_.size() > std::size_t(kInBufferSize))
            inAt_ = in_.size() - std::size_t(kInBufferSize);
        if (auto trigger = OnTriggerAvail)
            trigger(static_cast<int>(std::min<std::size_t>(got, in_.size() - inAt_)));
    }
}

void Win32SerialPort::reapWrites() const
{
    while (!writes_.empty() && isOpen()) {
        Io& w = *writes_.front();
        DWORD n = 0;
        if (!GetOverlappedResult(h(handle_), &w.ov, &n, FALSE)) {
            const DWORD e = GetLastError();
            if (e == ERROR_IO_INCOMPLETE)
                return;
            if (failure_.empty()) {
                failure_ = "device went away: " + windowsErrorText(e);
                ++errors_;
            }
        }
        writes_.pop_front();
    }
}

bool Win32SerialPort::PutString(std::string_view text)
{
    return PutBlock(reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<int>(text.size()));
}

bool Win32SerialPort::PutBlock(const std::uint8_t* data, int count)
{
    if (!isOpen() || count < 0 || count > OutBuffFree())
        return false;
    if (count == 0)
        return true;
    auto w = std::make_unique<Io>();
    w->bytes.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(count));
    DWORD n = 0;
    const std::int64_t at = loop_.now();
    bool handed = WriteFile(h(handle_), w->bytes.data(), static_cast<DWORD>(count), &n, &w->ov) != 0;
    if (!handed) {
        const DWORD e = GetLastError();
        if (e == ERROR_IO_PENDING) {
            handed = true;
            writes_.push_back(std::move(w));
        } else {
            deviceGone("device went away: " + windowsErrorText(e));
            return false;
        }
    }
    sent_ += count;
    if (auto tap = OnSentTap)
        tap(data, static_cast<std::size_t>(count), at);
    return handed;
}

int Win32SerialPort::GetBlock(std::uint8_t* dest, int count)
{
    const int n = std::clamp(count, 0, InBuffUsed());
    std::copy_n(in_.data() + inAt_, n, dest);
    inAt_ += static_cast<std::size_t>(n);
    return n;
}

void Win32SerialPort::WaitForInput(int ms)
{
    if (!isOpen() || ms <= 0) {
        SerialPort::WaitForInput(ms);
        return;
    }
    // A look at the driver's queue every millisecond: WaitCommEvent would
    // wake us sooner on a real port, but under wine it ends at once on a
    // pseudo-terminal, whose modem lines cannot be read.
    const std::int64_t end = loop_.now() + ms;
    const int before = InBuffUsed();
    for (;;) {
        poll();
        if (!isOpen() || InBuffUsed() != before || loop_.now() >= end)
            return;
        Sleep(1);
    }
}

int Win32SerialPort::driverOutQueue() const
{
    DWORD errors = 0;
    COMSTAT status {};
    if (!isOpen() || !ClearCommError(h(handle_), &errors, &status))
        return 0;
    return static_cast<int>(status.cbOutQue);
}

int Win32SerialPort::OutBuffUsed() const
{
    if (!isOpen())
        return 0;
    reapWrites();
    std::size_t writing = 0;
    for (const auto& w : writes_)
        writing += w->bytes.size();
    // A driver counts its pending writes in its queue, or not: the larger
    // of the two is what is still on its way.
    return std::max(static_cast<int>(std::min<std::size_t>(writing, 1 << 30)), driverOutQueue());
}

bool Win32SerialPort::OutputPending() const
{
    if (!isOpen())
        return false;
    reapWrites();
    return !writes_.empty() || driverOutQueue() > 0;
}

int Win32SerialPort::OutBuffFree() const
{
    return std::max(0, kOutBufferSize - OutBuffUsed());
}

void Win32SerialPort::FlushInBuffer()
{
    in_.clear();
    inAt_ = 0;
    if (isOpen())
        PurgeComm(h(handle_), PURGE_RXCLEAR);
}

void Win32SerialPort::ProcessCommunications()
{
    // The driver moves the bytes by itself; here only its news is taken.
    reapWrites();
    if (!failure_.empty() && isOpen())
        deviceGone(failure_);
}

bool Win32SerialPort::readPins(bool& cts, bool& dcd) const
{
    if (!isOpen() || pinsUnsupported_)
        return false;
    DWORD status = 0;
    if (!GetCommModemStatus(h(handle_), &status)) {
        pinsUnsupported_ = true;
        return false;
    }
    cts = (status & MS_CTS_ON) != 0;
    dcd = (status & MS_RLSD_ON) != 0;
    return true;
}

bool Win32SerialPort::CTS() const
{
    if (!isOpen())
        return false;
    bool cts = true, dcd = false;
    readPins(cts, dcd);
    return cts;
}

bool Win32SerialPort::IsPortAvailable(int n) const
{
    return comPortExists(n);
}

void Win32SerialPort::setMonitoring(bool on)
{
    if (on == monitoring_)
        return;
    monitoring_ = on;
    if (on) {
        received_ = sent_ = 0;
        lastSample_ = loop_.now();
    }
}

void Win32SerialPort::sampleLines()
{
    lastSample_ = loop_.now();
    LineStates now;
    if (isOpen()) {
        now.cts = true; // what a line without modem signals reads as
        readPins(now.cts, now.dcd);
        now.rxd = received_ > 0;
        now.txd = sent_ > 0;
    }
    received_ = sent_ = 0;
    const bool changed
        = now.cts != lines_.cts || now.dcd != lines_.dcd || now.rxd != lines_.rxd || now.txd != lines_.txd;
    lines_ = now;
    if (changed) {
        if (auto handler = OnLinesChanged)
            handler();
    }
}

} // namespace pellomar

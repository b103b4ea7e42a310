#include "cli/Transcript.h"

#include "replay/Recording.h"

#include <algorithm>
#include <cstdio>

namespace pellomar::cli {

namespace {

const char* socketErrorName(SocketError kind)
{
    switch (kind) {
    case SocketError::General:
        return "general";
    case SocketError::Connect:
        return "connect";
    case SocketError::Send:
        return "send";
    case SocketError::Receive:
        return "receive";
    case SocketError::Disconnect:
        return "disconnect";
    }
    return "unknown";
}

} // namespace

std::string EscapeBytes(std::string_view bytes)
{
    return replay::Escape(bytes);
}

Transcript::Transcript(const EventLoop& loop)
    : loop_(loop)
    , start_(loop.now())
{
}

void Transcript::note(std::string_view what, std::string_view text)
{
    noteAt(loop_.now(), what, text);
}

void Transcript::noteAt(std::int64_t at, std::string_view what, std::string_view text)
{
    if (!sink_)
        return;
    flushData();
    writeLine(at, what, text);
}

void Transcript::writeLine(std::int64_t at, std::string_view what, std::string_view text)
{
    const std::int64_t ms = at - start_;
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%8lld.%03lld ", static_cast<long long>(ms / 1000),
        static_cast<long long>(ms % 1000));
    std::string line = stamp;
    line += what;
    line += ' ';
    line += text;
    sink_(line);
}

void Transcript::handedBytes(const std::uint8_t* data, std::size_t n)
{
    handed_ += std::int64_t(n);
    if (auto observer = OnHanded)
        observer(std::string_view(reinterpret_cast<const char*>(data), n));
}

void Transcript::receivedBytes(const std::uint8_t* data, std::size_t n)
{
    if (auto observer = OnReceived)
        observer(std::string_view(reinterpret_cast<const char*>(data), n));
}

void Transcript::bytes(std::string_view what, const std::uint8_t* data, std::size_t count)
{
    bytes(what, data, count, loop_.now());
}

void Transcript::bytes(std::string_view what, const std::uint8_t* data, std::size_t count, std::int64_t at)
{
    if (!sink_)
        return;
    const auto* text = reinterpret_cast<const char*>(data);
    std::size_t shown = count;
    const bool sent = !what.empty() && what.back() == '>';
    if (data_.active && sent) {
        std::uint32_t sum = data_.sum;
        for (std::size_t i = 0; i < count; ++i)
            sum += data[i];
        data_.sum = sum & 0xFFFF;
        data_.crc.add(data, count);
        const std::uint64_t before = data_.sent;
        data_.sent += count;
        shown = before >= kShownDataBytes ? 0 : std::size_t(std::min<std::uint64_t>(count, kShownDataBytes - before));
    }
    for (std::size_t done = 0; done < shown; done += kBytesPerLine) {
        const std::size_t n = std::min(kBytesPerLine, shown - done);
        noteAt(at, what, EscapeBytes(std::string_view(text + done, n)));
    }
    if (shown < count) {
        if (data_.pending > 0 && data_.tag != std::string(what) + "data")
            flushData();
        data_.tag = std::string(what) + "data";
        data_.pending += count - shown;
        data_.pendingCrc.add(data + shown, count - shown);
        data_.pendingAt = at;
    }
}

void Transcript::flushData()
{
    if (data_.pending == 0)
        return;
    char text[64];
    std::snprintf(text, sizeof text, "%llu bytes, crc32 %08x", static_cast<unsigned long long>(data_.pending),
        unsigned(data_.pendingCrc.value()));
    data_.pending = 0;
    data_.pendingCrc.reset();
    writeLine(data_.pendingAt, data_.tag, text);
}

void Transcript::beginData(std::int64_t total)
{
    if (data_.active)
        endData();
    data_ = DataPhase {};
    data_.total = total;
    note("data", "begins: " + std::to_string(total) + " bytes");
    data_.active = true;
}

void Transcript::endData()
{
    if (!data_.active)
        return;
    flushData();
    data_.active = false;
    char text[160];
    std::snprintf(text, sizeof text, "sent %llu of %lld bytes, sum16 %04x, crc32 %08x",
        static_cast<unsigned long long>(data_.sent), static_cast<long long>(data_.total), unsigned(data_.sum),
        unsigned(data_.crc.value()));
    note("data", std::string(text) + (data_.stopped ? std::string(replay::kLinkStoppedTaking) : ""));
    data_.stopped = false;
}

// ---- serial -----------------------------------------------------------------

LoggingSerialPort::LoggingSerialPort(EventLoop& loop, SerialPort& inner, Transcript& log)
    : SerialPort(loop)
    , inner_(inner)
    , log_(log)
{
    inner_.OnDataTap = [this](const std::uint8_t* data, std::size_t n) {
        log_.bytes("com<", data, n);
        log_.receivedBytes(data, n);
        if (auto tap = OnDataTap)
            tap(data, n);
    };
    inner_.OnTriggerAvail = [this](int count) {
        if (auto handler = OnTriggerAvail)
            handler(count);
    };
    inner_.OnLinesChanged = [this] {
        if (auto handler = OnLinesChanged)
            handler();
    };
    inner_.OnDeviceGone = [this](const std::string& why) {
        log_.linkStopped(false);
        const std::string device = inner_.deviceName();
        log_.note("com",
            "COM " + std::to_string(inner_.comNumber()) + " closed: " + why
                + (device.empty() ? "" : " (" + device + ")"));
        goneAt_ = loop_.now();
        waitLogged_ = false;
        if (auto handler = OnDeviceGone)
            handler(why);
    };
    inner_.OnSentTap = [this](const std::uint8_t* data, std::size_t n, std::int64_t at) {
        log_.bytes("com>", data, n, at);
        if (auto tap = OnSentTap)
            tap(data, n, at);
    };
    inner_.OnNote = [this](const std::string& text) {
        log_.note("com", text);
        if (auto handler = OnNote)
            handler(text);
    };
}

LoggingSerialPort::~LoggingSerialPort()
{
    inner_.OnDataTap = nullptr;
    inner_.OnTriggerAvail = nullptr;
    inner_.OnLinesChanged = nullptr;
    inner_.OnDeviceGone = nullptr;
    inner_.OnSentTap = nullptr;
    inner_.OnNote = nullptr;
}

bool LoggingSerialPort::setComNumber(int n)
{
    const bool ok = inner_.setComNumber(n);
    if (!ok)
        log_.note("com", "reopening as COM " + std::to_string(n) + " failed: " + inner_.lastError());
    return ok;
}

bool LoggingSerialPort::open()
{
    const int n = inner_.comNumber();
    const bool ok = inner_.open();
    log_.note("com",
        ok ? "COM " + std::to_string(n) + " open at " + std::to_string(inner_.baud()) + " baud"
           : "COM " + std::to_string(n) + " cannot be opened: " + inner_.lastError());
    return ok;
}

bool LoggingSerialPort::ReopenSameDevice()
{
    const std::string com = "COM " + std::to_string(inner_.comNumber());
    const bool ok = inner_.ReopenSameDevice();
    if (ok && goneAt_ >= 0) {
        char away[32];
        std::snprintf(away, sizeof away, "%.3f", double(loop_.now() - goneAt_) / 1000.0);
        log_.note("com",
            com + " back after " + away + " s: " + inner_.deviceName() + " open at "
                + std::to_string(inner_.baud()) + " baud");
        goneAt_ = -1;
    } else if (!ok && !waitLogged_) {
        log_.note("com", com + " waiting for its device to come back: " + inner_.lastError());
        waitLogged_ = true;
    }
    return ok;
}

void LoggingSerialPort::close()
{
    if (inner_.isOpen())
        log_.note("com", "COM " + std::to_string(inner_.comNumber()) + " closed");
    inner_.close();
}

bool LoggingSerialPort::PutString(std::string_view text)
{
    return PutBlock(reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<int>(text.size()));
}

// Sent bytes are logged by the port's tap, stamped when the operating system
// took them, so that the transcript shows the timing on the wire.
bool LoggingSerialPort::PutBlock(const std::uint8_t* data, int count)
{
    const bool ok = inner_.PutBlock(data, count);
    if (ok)
        log_.handedBytes(data, std::size_t(count));
    else
        log_.note("com", "output refused (" + std::to_string(count) + " bytes)");
    return ok;
}

// ---- TCP ----------------------------------------------------------------------

LoggingClientSocket::LoggingClientSocket(ClientSocket& inner, Transcript& log)
    : inner_(inner)
    , log_(log)
{
    inner_.OnConnect = [this] {
        log_.note("tcp", "connected to " + inner_.Address + ":" + std::to_string(inner_.Port));
        if (auto handler = OnConnect)
            handler();
    };
    inner_.OnRead = [this] {
        if (auto handler = OnRead)
            handler();
    };
    inner_.OnDisconnect = [this] {
        log_.linkStopped(false);
        log_.note("tcp", "closed");
        if (auto handler = OnDisconnect)
            handler();
    };
    inner_.OnError = [this](SocketError kind, int& code) {
        log_.linkStopped(false);
        log_.note("tcp", std::string("error (") + socketErrorName(kind) + ", " + std::to_string(code) + ")");
        if (auto handler = OnError)
            handler(kind, code);
    };
}

LoggingClientSocket::~LoggingClientSocket()
{
    inner_.OnConnect = nullptr;
    inner_.OnRead = nullptr;
    inner_.OnDisconnect = nullptr;
    inner_.OnError = nullptr;
}

void LoggingClientSocket::Open()
{
    // The engine sets these on the socket it knows; the real one needs them.
    inner_.Address = AddressOverride.empty() ? Address : AddressOverride;
    inner_.Port = Port;
    inner_.Tag = Tag;
    log_.note("tcp", "connecting to " + inner_.Address + ":" + std::to_string(Port));
    inner_.Open();
}

void LoggingClientSocket::Close()
{
    if (inner_.Active())
        log_.note("tcp", "closing");
    inner_.Close();
}

int LoggingClientSocket::SendText(std::string_view text)
{
    return SendBuf(reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<int>(text.size()));
}

int LoggingClientSocket::SendBuf(const std::uint8_t* data, int count)
{
    const int taken = inner_.SendBuf(data, count);
    // A connection that stays up and takes nothing: a unit that stopped reading.
    if (taken < 0 && inner_.Active() && log_.inData())
        log_.linkStopped(true);
    if (taken > 0) {
        log_.linkStopped(false);
        log_.handedBytes(data, std::size_t(taken));
        log_.bytes("tcp>", data, static_cast<std::size_t>(taken));
    }
    return taken;
}

int LoggingClientSocket::ReceiveBuf(std::uint8_t* dest, int count)
{
    const int got = inner_.ReceiveBuf(dest, count);
    if (got > 0) {
        log_.bytes("tcp<", dest, static_cast<std::size_t>(got));
        log_.receivedBytes(dest, static_cast<std::size_t>(got));
    }
    return got;
}

} // namespace pellomar::cli

#include "cli/Transcript.h"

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
    std::string out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c >= 0x20 && c < 0x7f) {
                out.push_back(ch);
            } else {
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02x", c);
                out += hex;
            }
        }
    }
    return out;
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
    for (std::size_t done = 0; done < count; done += kBytesPerLine) {
        const std::size_t n = std::min(kBytesPerLine, count - done);
        noteAt(at, what, EscapeBytes(std::string_view(text + done, n)));
    }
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
        log_.note("com", "COM " + std::to_string(inner_.comNumber()) + " closed: " + why);
        if (auto handler = OnDeviceGone)
            handler(why);
    };
    inner_.OnSentTap = [this](const std::uint8_t* data, std::size_t n, std::int64_t at) {
        log_.bytes("com>", data, n, at);
        if (auto tap = OnSentTap)
            tap(data, n, at);
    };
}

LoggingSerialPort::~LoggingSerialPort()
{
    inner_.OnDataTap = nullptr;
    inner_.OnTriggerAvail = nullptr;
    inner_.OnLinesChanged = nullptr;
    inner_.OnDeviceGone = nullptr;
    inner_.OnSentTap = nullptr;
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
        log_.note("tcp", "closed");
        if (auto handler = OnDisconnect)
            handler();
    };
    inner_.OnError = [this](SocketError kind, int& code) {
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
    if (taken > 0) {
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

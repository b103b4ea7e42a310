// The real sides on Windows (under wine): the Win32 serial adapter on a COM
// port that wine maps to a pseudo-terminal, and the Win32 socket adapter on
// a loopback connection. The far ends, the device and the server, are
// played on the Linux side by far_ends.py, reached over a loopback control
// connection named in PELLOMAR_DEVICE_CONTROL.
#include "contract/NetworkSides.h"
#include "contract/Sides.h"
#include "platform/net/NetworkSerialPort.h"
#include "platform/win32/Win32ClientSocket.h"
#include "platform/win32/Win32EventLoop.h"
#include "platform/win32/Win32NetworkStream.h"
#include "platform/win32/Win32SerialPort.h"
#include "platform/win32/WinHeaders.h"
#include "support/ControlLine_win.h"

#include <cstdlib>
#include <stdexcept>

namespace pellomar::test {

namespace {

// The COM number that the build's wine prefix maps to the helper's link.
constexpr int kCom = 7;

std::string toHex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex.empty() ? "-" : hex;
}

std::string fromHex(const std::string& hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// The control connection to the device helper.
class DeviceControl {
public:
    bool ready() const { return line_.ready(); }
    // The answer's text after "OK", or throws.
    std::string ask(const std::string& request)
    {
        if (!ready())
            throw std::runtime_error("no device helper (PELLOMAR_DEVICE_CONTROL)");
        const std::string reply = line_.exchange(request);
        if (reply.rfind("OK", 0) != 0)
            throw std::runtime_error("device helper: " + request + ": " + reply);
        return reply.size() > 3 ? reply.substr(3) : std::string();
    }

private:
    ControlLine line_ { "PELLOMAR_DEVICE_CONTROL" };
};

class Win32SerialSide : public SerialSide {
public:
    Win32SerialSide()
    {
        if (control_.ready())
            pty_ = control_.ask("OPEN");
    }
    ~Win32SerialSide() override { port_.close(); }
    EventLoop& loop() override { return loop_; }
    SerialPort& port() override { return port_; }
    bool openPort() override { return !pty_.empty() && port_.setComNumber(kCom) && port_.open(); }
    std::string peerReceived() override
    {
        const std::string hex = control_.ask("RECEIVED");
        return fromHex(hex);
    }
    void peerSend(const std::string& bytes) override { control_.ask("SEND " + toHex(bytes)); }
    void setEcho(bool on) override { control_.ask(on ? "ECHO 1" : "ECHO 0"); }
    void answerCarriageReturn(const std::string& answer, int delayMs) override
    {
        control_.ask("ANSWER " + std::to_string(delayMs) + " " + toHex(answer));
    }
    void peerGoesAway() override { control_.ask("GOAWAY"); }
    void peerComesBack() override { pty_ = control_.ask("OPEN"); }
    bool peerLine(int& baud, bool& rtsCts) override
    {
        const std::string line = control_.ask("LINE");
        const auto blank = line.find(' ');
        if (blank == std::string::npos)
            return false;
        baud = std::atoi(line.substr(0, blank).c_str());
        rtsCts = line.substr(blank + 1) == "1";
        return baud > 0;
    }

private:
    DeviceControl control_;
    std::string pty_;
    Win32EventLoop loop_;
    Win32SerialPort port_ { loop_ };
};

// A server on 127.0.0.1 on the Linux side, driven through the control
// connection; it takes bytes whether or not the engine's loop runs.
class Win32SocketSide : public SocketSide {
public:
    Win32SocketSide()
    {
        if (control_.ready())
            port_ = std::atoi(control_.ask("LISTEN").c_str());
        socket_.OnConnect = [this] { ++connects; };
        socket_.OnDisconnect = [this] { ++disconnects; };
        socket_.OnError = [this](SocketError, int& code) {
            ++errors;
            code = 0;
        };
    }
    ~Win32SocketSide() override
    {
        socket_.OnDisconnect = nullptr;
        socket_.Close();
    }
    EventLoop& loop() override { return loop_; }
    ClientSocket& socket() override { return socket_; }
    bool connect() override
    {
        if (port_ == 0)
            return false;
        socket_.Address = "127.0.0.1";
        socket_.Port = port_;
        socket_.Open();
        if (!pumpUntil(
                loop_, [this] { return connects == 1; }, 2000))
            return false;
        control_.ask("ACCEPT");
        return true;
    }
    std::string peerReceived() override { return fromHex(control_.ask("PEERRECEIVED")); }
    void peerSend(const std::string& bytes) override { control_.ask("PEERSEND " + toHex(bytes)); }
    void peerClose() override { control_.ask("PEERCLOSE"); }
    void peerReset() override { control_.ask("PEERRESET"); }

private:
    DeviceControl control_;
    Win32EventLoop loop_;
    Win32ClientSocket socket_ { loop_ };
    int port_ = 0;
};

// The network port on Winsock, against ser2net on the Linux side exporting
// a pseudo-terminal that far_ends.py owns.
class Win32NetworkSide : public NetworkSide {
public:
    explicit Win32NetworkSide(bool rfc2217)
        : rfc2217_(rfc2217)
    {
        if (control_.ready())
            url_ = std::string(rfc2217 ? "rfc2217" : "socket")
                + "://127.0.0.1:" + control_.ask(rfc2217 ? "EXPORT rfc2217" : "EXPORT raw");
        port_.OnNote = [this](const std::string& t) { notes_.push_back(t); };
    }
    ~Win32NetworkSide() override { port_.close(); }
    EventLoop& loop() override { return loop_; }
    SerialPort& port() override { return port_; }
    bool openPort() override { return !url_.empty() && port_.setComNumber(kCom) && port_.open(); }
    std::string peerReceived() override { return fromHex(control_.ask("RECEIVED")); }
    void peerSend(const std::string& bytes) override { control_.ask("SEND " + toHex(bytes)); }
    void setEcho(bool on) override { control_.ask(on ? "ECHO 1" : "ECHO 0"); }
    void answerCarriageReturn(const std::string& answer, int delayMs) override
    {
        control_.ask("ANSWER " + std::to_string(delayMs) + " " + toHex(answer));
    }
    void peerGoesAway() override { control_.ask("GOAWAY"); }
    bool controls() const override { return rfc2217_; }
    int exportedBaud() override { return rfc2217_ ? std::atoi(control_.ask("BAUD").c_str()) : -1; }
    std::optional<Rfc2217Station> station() override { return std::nullopt; }
    std::vector<std::string> notes() const override { return notes_; }

private:
    bool rfc2217_;
    DeviceControl control_;
    std::string url_;
    std::vector<std::string> notes_;
    Win32EventLoop loop_;
    NetworkSerialPort port_ { loop_, Win32NetworkStream::maker(loop_),
        [this](int n) { return n == kCom ? std::optional<std::string>(url_) : std::nullopt; } };
};

} // namespace

std::vector<NetworkSideMaker> NetworkSides()
{
    return { { "Ser2netRaw",
                 [] { return std::unique_ptr<NetworkSide>(std::make_unique<Win32NetworkSide>(false)); } },
        { "Ser2netRfc2217",
            [] { return std::unique_ptr<NetworkSide>(std::make_unique<Win32NetworkSide>(true)); } } };
}

SideMaker RealSides()
{
    return { "Win32", [] { return std::make_unique<Win32SerialSide>(); },
        [] { return std::make_unique<Win32SocketSide>(); } };
}

} // namespace pellomar::test

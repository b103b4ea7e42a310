// A serial port on another machine, exported over TCP (ser2net, a device
// server, a board farm), as the engine's SerialPort: the COM number names
// it through a network port name (rfc2217://, socket://, see
// NetworkPortName.h). One class for every system, over the socket seam of
// NetworkStream.h.
//
// What a TCP send took is not what the unit got: the exporting station has
// buffers of its own, and the line behind it runs at its baud rate. Output
// therefore counts as pending (OutBuffUsed, OutputPending) until the line,
// at the port's rate and framing, can have carried it since it was handed
// over, or for as long as the connection has not sent it yet (the station
// does not take it), whichever is longer. So the drain wait of each block, the start of the
// pause after an upload and the rate shown mean here what they mean on a
// local port.
//
// rfc2217:// speaks telnet with the COM-PORT-OPTION (TelnetCodec): baud
// rate, data bits, parity and stop bits on open and on every change,
// RTS/CTS flow control, PURGE-DATA for the flushes, CTS and DCD from the
// server's NOTIFY-MODEMSTATE. A server that refuses COM-PORT-OPTION leaves
// a telnet port without control; one that says nothing in telnet is taken
// as raw TCP. Both are said through OnNote. socket:// moves the bytes as
// they are.
//
// Received bytes are read when the stream says so (from pump()), passed to
// the tap, kept in kInBufferSize bytes (the newest, when more arrive) and
// announced by OnTriggerAvail. A connection that ends is a device that went
// away: the port closes itself and says so through OnDeviceGone.
#pragma once

#include "platform/SerialPort.h"
#include "platform/net/NetworkPortName.h"
#include "platform/net/NetworkStream.h"
#include "platform/net/TelnetCodec.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace pellomar {

class Timer;

class NetworkSerialPort : public SerialPort {
public:
    // `nameFor` gives the network port name of a COM number (nothing when
    // the number names none); by default PELLOMAR_COM<n>.
    using NameFor = std::function<std::optional<std::string>(int n)>;
    NetworkSerialPort(EventLoop& loop, NetworkStreamMaker makeStream, NameFor nameFor = {});
    ~NetworkSerialPort() override;

    // Bounds of the waits of this port, in milliseconds.
    static constexpr int kConnectMs = 3000;
    static constexpr int kProbeConnectMs = 1000;
    static constexpr int kNegotiationMs = 2000;
    static constexpr int kAnswerWaitMs = 1000;
    // How long a flush waits for the server's purge, so that what the
    // device sends after the flush is not purged there.
    static constexpr int kPurgeWaitMs = 500;
    // A raw export opens its device when the connection comes: what the
    // device says before that is lost, as before a local port's open.
    static constexpr int kRawSettleMs = 100;

    bool setComNumber(int n) override;
    int comNumber() const override { return comNumber_; }
    bool open() override;
    void close() override;
    bool isOpen() const override { return stream_ != nullptr; }
    std::string lastError() const override { return lastError_; }
    std::string deviceName() const override { return where_; }

    void setBaud(int baud) override;
    int baud() const override { return baud_; }
    void setDataBits(int bits) override;
    int dataBits() const override { return dataBits_; }
    void setParity(Parity p) override;
    Parity parity() const override { return parity_; }
    void setStopBits(int bits) override;
    int stopBits() const override { return stopBits_; }

    bool PutString(std::string_view text) override;
    bool PutBlock(const std::uint8_t* data, int count) override;
    int GetBlock(std::uint8_t* dest, int count) override;
    void WaitForInput(int ms) override;
    int InBuffUsed() const override { return static_cast<int>(in_.size() - inAt_); }
    int OutBuffFree() const override;
    int OutBuffUsed() const override;
    void FlushInBuffer() override;
    void FlushOutBuffer() override;
    void ProcessCommunications() override;
    int ErrorCount() const override { return errors_; }
    // From NOTIFY-MODEMSTATE once the server has shown that it reads the
    // lines; on before that, and on a port without control (raw), as on a
    // local port without modem lines.
    bool CTS() const override;

    bool IsPortAvailable(int n) const override;

    void setMonitoring(bool on) override;
    bool monitoring() const override { return monitoring_; }
    LineStates lineStates() const override { return lines_; }

    // Whether COM n is a network port (its name may still be malformed).
    bool names(int n) const { return nameFor_(n).has_value(); }
    // The line's rate as the model uses it: characters per second.
    double charactersPerSecond() const;

private:
    enum class Mode { Raw, Telnet, TelnetControl };

    std::optional<NetworkPortName> target(int n, std::string& why) const;
    // What follows the connect: the telnet negotiation or a raw port's
    // settling; false when the connection ended meanwhile.
    bool negotiate(const NetworkPortName& name);
    std::string resolved(const std::string& host, std::string& why) const;
    void onReadable();
    // Reads what has come; with deliver, passes data on as events.
    void readAvailable(bool deliver);
    void takeOutput(const TelnetCodec::Output& out, bool deliver);
    void takeEvent(const TelnetCodec::Event& e);
    void sendRaw(const std::string& bytes);
    void moveOutput();
    void request(TelnetCodec::Command command, std::uint32_t value);
    void applySettings();
    void gone(const std::string& why);
    void note(const std::string& text);
    void expireRequests();
    // Output the line cannot have carried yet, in characters.
    int linePending() const;
    void sampleLines();

    NetworkStreamMaker makeStream_;
    NameFor nameFor_;
    std::unique_ptr<NetworkStream> stream_;
    mutable std::unique_ptr<NetworkStream> probe_;
    mutable std::map<std::string, std::string> addresses_; // host -> numeric, looked up once
    std::string where_; // "rfc2217://127.0.0.1:2000" of the open port
    Mode mode_ = Mode::Raw;
    TelnetCodec codec_;
    int comNumber_ = 0;
    std::string lastError_;
    int baud_ = 38400;
    int dataBits_ = 8;
    Parity parity_ = Parity::None;
    int stopBits_ = 1;
    std::string in_;
    std::size_t inAt_ = 0;
    std::string out_; // bytes for the connection that it has not taken yet
    // When the line is done with what it was handed, in microseconds of the
    // loop's clock.
    std::int64_t lineBusyUntilUs_ = 0;
    int errors_ = 0;
    // While open() runs, a connection that ends fails the open; it is no
    // device that went away.
    bool opening_ = false;
    // A flush waits for its purge's answer while the server gives them.
    bool purgeAnswers_ = true;
    bool awaitingPurge_ = false;
    // The server's modem lines: known once it reported a line on or a change.
    bool linesKnown_ = false;
    std::uint8_t modemState_ = 0;
    bool monitoring_ = false;
    std::unique_ptr<Timer> monitor_;
    LineStates lines_;
    std::int64_t received_ = 0; // since the last line sample
    std::int64_t sent_ = 0;
};

} // namespace pellomar

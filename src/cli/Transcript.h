// The runner's transcript: every byte sent and received on either link,
// every message and status, one time-stamped line each, through one
// replaceable sink. The links are logged by decorators of the platform
// interfaces, so the engine does not know that it is being watched.
#pragma once

#include "platform/ClientSocket.h"
#include "platform/EventLoop.h"
#include "platform/SerialPort.h"
#include "replay/Crc32.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace pellomar::cli {

// Printable ASCII stays; backslash, CR, LF, tab and every other byte are
// escaped (\\ \r \n \t \xHH).
std::string EscapeBytes(std::string_view bytes);

class Transcript {
public:
    using Sink = std::function<void(std::string_view line)>;

    // Time stamps count from the moment of construction on this loop.
    explicit Transcript(const EventLoop& loop);

    // Nothing is written while there is no sink.
    void setSink(Sink sink) { sink_ = std::move(sink); }
    bool enabled() const { return static_cast<bool>(sink_); }

    // "  12.345 <what> <text>": what is a short tag such as "tcp>", "msg".
    void note(std::string_view what, std::string_view text);
    // The same, stamped with the loop's time at (for bytes that passed then).
    void noteAt(std::int64_t at, std::string_view what, std::string_view text);
    // Bytes, escaped, in lines of at most kBytesPerLine bytes each.
    void bytes(std::string_view what, const std::uint8_t* data, std::size_t count);
    void bytes(std::string_view what, const std::uint8_t* data, std::size_t count, std::int64_t at);

    static constexpr std::size_t kBytesPerLine = 64;

    // Bytes the links took from the engine, on either link: what an upload
    // handed over, whether or not the transcript is written. Counted, and
    // shown to OnHanded.
    void handedBytes(const std::uint8_t* data, std::size_t n);
    std::int64_t handed() const { return handed_; }
    std::function<void(std::string_view bytes)> OnHanded;
    // Bytes the unit sent, on either link, as they arrive.
    void receivedBytes(const std::uint8_t* data, std::size_t n);
    std::function<void(std::string_view bytes)> OnReceived;

    // An upload's data phase (while its progress window is up). The first
    // kShownDataBytes bytes sent are written as bytes; the rest is kept by
    // length and CRC-32, a "tcp>data N bytes, crc32 HEX" line before each
    // other line, so that the order of the two directions stays. The phase
    // begins with "data begins: N bytes" and ends with "data sent K of N
    // bytes, sum16 S, crc32 C", and "; the link stopped taking data" when it
    // did while still up. A replay compares the data by these.
    void beginData(std::int64_t total);
    void endData();
    bool inData() const { return data_.active; }
    // The link, still up, stopped taking the tool's bytes (or took some again).
    void linkStopped(bool stopped) { data_.stopped = stopped; }

    static constexpr std::size_t kShownDataBytes = 4096;

private:
    void writeLine(std::int64_t at, std::string_view what, std::string_view text);
    void flushData();

    const EventLoop& loop_;
    std::int64_t start_;
    Sink sink_;
    std::int64_t handed_ = 0;

    struct DataPhase {
        bool active = false;
        bool stopped = false;
        std::int64_t total = 0;
        std::uint64_t sent = 0; // in the phase
        std::uint32_t sum = 0; // 16-bit byte sum of those
        replay::Crc32 crc; // of those
        // Sent and not yet written: counted, checksummed, written as one line.
        std::string tag;
        std::uint64_t pending = 0;
        replay::Crc32 pendingCrc;
        std::int64_t pendingAt = 0;
    } data_;
};

// A serial port that writes what passes through it to a transcript and
// otherwise does what the port it wraps does.
class LoggingSerialPort : public SerialPort {
public:
    LoggingSerialPort(EventLoop& loop, SerialPort& inner, Transcript& log);
    ~LoggingSerialPort() override;

    bool setComNumber(int n) override;
    int comNumber() const override { return inner_.comNumber(); }
    bool open() override;
    // Logs the wait for a device that went away: its first try, and its
    // return with how long it was away.
    bool ReopenSameDevice() override;
    std::string deviceName() const override { return inner_.deviceName(); }
    void close() override;
    bool isOpen() const override { return inner_.isOpen(); }
    std::string lastError() const override { return inner_.lastError(); }

    void setBaud(int baud) override { inner_.setBaud(baud); }
    int baud() const override { return inner_.baud(); }
    void setDataBits(int bits) override { inner_.setDataBits(bits); }
    int dataBits() const override { return inner_.dataBits(); }
    void setParity(Parity p) override { inner_.setParity(p); }
    Parity parity() const override { return inner_.parity(); }
    void setStopBits(int bits) override { inner_.setStopBits(bits); }
    int stopBits() const override { return inner_.stopBits(); }

    bool PutString(std::string_view text) override;
    bool PutBlock(const std::uint8_t* data, int count) override;
    int GetBlock(std::uint8_t* dest, int count) override { return inner_.GetBlock(dest, count); }
    void WaitForInput(int ms) override { inner_.WaitForInput(ms); }
    int InBuffUsed() const override { return inner_.InBuffUsed(); }
    int OutBuffFree() const override { return inner_.OutBuffFree(); }
    int OutBuffUsed() const override { return inner_.OutBuffUsed(); }
    bool OutputPending() const override { return inner_.OutputPending(); }
    void FlushInBuffer() override { inner_.FlushInBuffer(); }
    void FlushOutBuffer() override { inner_.FlushOutBuffer(); }
    void ProcessCommunications() override { inner_.ProcessCommunications(); }
    int ErrorCount() const override { return inner_.ErrorCount(); }
    bool CTS() const override { return inner_.CTS(); }
    bool IsPortAvailable(int n) const override { return inner_.IsPortAvailable(n); }
    void setMonitoring(bool on) override { inner_.setMonitoring(on); }
    bool monitoring() const override { return inner_.monitoring(); }
    LineStates lineStates() const override { return inner_.lineStates(); }

private:
    SerialPort& inner_;
    Transcript& log_;
    std::int64_t goneAt_ = -1; // when the device went, while it is away
    bool waitLogged_ = false;
};

// A client socket that writes what passes through it to a transcript.
class LoggingClientSocket : public ClientSocket {
public:
    LoggingClientSocket(ClientSocket& inner, Transcript& log);
    ~LoggingClientSocket() override;

    void Open() override;
    bool Active() const override { return inner_.Active(); }
    void Close() override;
    int SendText(std::string_view text) override;
    int SendBuf(const std::uint8_t* data, int count) override;
    int ReceiveLength() const override { return inner_.ReceiveLength(); }
    int ReceiveBuf(std::uint8_t* dest, int count) override;
    int ErrorCount() const override { return inner_.ErrorCount(); }

    // Dialled instead of the engine's address when set: an IPv6 address,
    // which the Ethernet dialog's four fields cannot hold.
    std::string AddressOverride;

private:
    ClientSocket& inner_;
    Transcript& log_;
};

} // namespace pellomar::cli

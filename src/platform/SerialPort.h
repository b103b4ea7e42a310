// The serial port as the link needs it: numbered COM ports, buffered output
// with hardware flow control, a buffered input with a receive event, and a
// tap through which the terminal view sees every received byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace pellomar {

class EventLoop;

enum class Parity { None = 0, Odd = 1, Even = 2, Mark = 3, Space = 4 };

struct LineStates {
    bool cts = false;
    bool dcd = false;
    bool rxd = false; // activity since the last look
    bool txd = false; // activity since the last look
};

class SerialPort {
public:
    static constexpr int kInBufferSize = 8192;
    static constexpr int kOutBufferSize = 4096;
    static constexpr int kTickMs = 55;

    explicit SerialPort(EventLoop& loop)
        : loop_(loop)
    {
    }
    virtual ~SerialPort() = default;

    // COM numbers 1..16; 0 means none. Setting the number of an open port
    // closes it and opens the new one; false when that reopening failed.
    virtual bool setComNumber(int n) = 0;
    virtual int comNumber() const = 0;
    virtual bool open() = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Why the last open failed, for messages and logs.
    virtual std::string lastError() const = 0;
    // After the device went away: opens the same device again, with the
    // framing and flow control it had, wherever it came back (a stable path,
    // the same USB identity under another name, the same COM number). False
    // while it is not back.
    virtual bool ReopenSameDevice() { return open(); }
    // What the port has open, or had open last ("/dev/ttyACM0", "COM3"),
    // for logs; empty when it cannot tell.
    virtual std::string deviceName() const { return {}; }

    virtual void setBaud(int baud) = 0;
    virtual int baud() const = 0;
    virtual void setDataBits(int bits) = 0;
    virtual int dataBits() const = 0;
    virtual void setParity(Parity p) = 0;
    virtual Parity parity() const = 0;
    virtual void setStopBits(int bits) = 0;
    virtual int stopBits() const = 0;

    // Hand bytes over for output; false (nothing taken) when they do not
    // fit. From here on they are on their way to the device, as with a
    // driver that sends in the background: a sleep never holds them back.
    virtual bool PutString(std::string_view text) = 0;
    virtual bool PutBlock(const std::uint8_t* data, int count) = 0;
    // Take up to count received bytes from the input buffer.
    virtual int GetBlock(std::uint8_t* dest, int count) = 0;
    virtual int InBuffUsed() const = 0;
    virtual int OutBuffFree() const = 0;
    virtual int OutBuffUsed() const = 0;
    // Whether any output is still on its way: OutBuffUsed() > 0, which a port
    // may answer without asking the driver while it still holds bytes itself.
    virtual bool OutputPending() const { return OutBuffUsed() > 0; }
    virtual void FlushInBuffer() = 0;
    virtual void FlushOutBuffer() = 0;
    // Move queued bytes along without waiting for the event loop.
    virtual void ProcessCommunications() = 0;
    // Device errors so far (a failed write or read, the device going away);
    // callers compare counts around an exchange.
    virtual int ErrorCount() const { return 0; }
    virtual bool CTS() const = 0;

    // Whether COM number n exists on this machine (also when another program
    // holds it). Never true for 0.
    virtual bool IsPortAvailable(int n) const = 0;

    // Line lights: while monitoring is on, OnLinesChanged fires when a state
    // in lineStates() changes.
    virtual void setMonitoring(bool on) = 0;
    virtual bool monitoring() const = 0;
    virtual LineStates lineStates() const = 0;

    // Read received characters one at a time until text has arrived or
    // ticks of 55 ms have passed; with yield, pump between reads. What it
    // reads is consumed.
    virtual bool WaitForString(std::string_view text, int ticks, bool yield, bool ignoreCase);

    // Sleep up to ms, or less once received bytes have come in; those are
    // then delivered as pump() would. A port without a way to wait on its
    // input just sleeps.
    virtual void WaitForInput(int ms);

    // Received-bytes event with the count of newly arrived bytes; delivered
    // from pump().
    std::function<void(int count)> OnTriggerAvail;
    // Every received byte, as it arrives, before OnTriggerAvail.
    std::function<void(const std::uint8_t* data, std::size_t count)> OnDataTap;
    std::function<void()> OnLinesChanged;
    // The device went away and the port closed itself; fired once, with the
    // close, and the reason. A close asked for by close() fires nothing.
    std::function<void(const std::string& why)> OnDeviceGone;
    // Bytes as they are handed to the operating system, with the loop's time
    // of that moment; called on the engine's thread, at once or from pump()
    // for bytes the driver took later.
    std::function<void(const std::uint8_t* data, std::size_t count, std::int64_t at)> OnSentTap;
    // What a port has to tell the transcript beyond bytes (a network port's
    // negotiation and the control requests its server did not answer).
    std::function<void(const std::string& text)> OnNote;

protected:
    EventLoop& loop_;
};

} // namespace pellomar

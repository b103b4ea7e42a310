// The serial port on a Win32 COM port (\\.\COMn), with overlapped I/O and no
// thread of ours: the driver sends and receives in the background, and the
// engine's thread looks at it only in its own calls and in pump().
//
// Output is written at hand-over (WriteFile), so it is on its way at once,
// whatever the engine's thread does next; what the driver still holds is its
// queue (ClearCommError) or the part of a write that has not completed. Input
// is read at pump(): each pump takes what the driver's queue holds, passes
// it to the tap, keeps up to kInBufferSize bytes (the newest, when more
// arrive) and raises OnTriggerAvail. A device that goes away fails the
// driver's calls (ClearCommError, a read or a write): the port counts an
// error and closes at that pump.
#pragma once

#include "platform/SerialPort.h"
#include "platform/win32/Win32EventLoop.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

namespace pellomar {

class Win32SerialPort : public SerialPort {
public:
    explicit Win32SerialPort(Win32EventLoop& loop);
    ~Win32SerialPort() override;
    Win32SerialPort(const Win32SerialPort&) = delete;
    Win32SerialPort& operator=(const Win32SerialPort&) = delete;

    bool setComNumber(int n) override;
    int comNumber() const override { return comNumber_; }
    bool open() override;
    bool ReopenSameDevice() override;
    std::string deviceName() const override { return "COM" + std::to_string(comNumber_); }
    void close() override;
    bool isOpen() const override;
    std::string lastError() const override { return lastError_; }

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
    bool OutputPending() const override;
    void FlushInBuffer() override;
    // Bytes handed over are with the driver already and stay on their way.
    void FlushOutBuffer() override { }
    void ProcessCommunications() override;
    int ErrorCount() const override { return errors_; }
    // On when the port has no modem lines to read (a pseudo-terminal under
    // wine, some virtual ports).
    bool CTS() const override;

    bool IsPortAvailable(int n) const override;

    void setMonitoring(bool on) override;
    bool monitoring() const override { return monitoring_; }
    LineStates lineStates() const override { return lines_; }

private:
    struct Io;

    void poll();
    void applySettings();
    // Completed writes leave the list; a failed one marks the device gone.
    void reapWrites() const;
    void readAvailable();
    void deviceGone(const std::string& why);
    int driverOutQueue() const;
    void sampleLines();
    bool readPins(bool& cts, bool& dcd) const;

    Win32EventLoop& win_;
    int pollId_ = 0;
    void* handle_; // INVALID_HANDLE_VALUE while closed
    mutable std::deque<std::unique_ptr<Io>> writes_;
    mutable std::string failure_; // why the device failed, found outside a pump
    int comNumber_ = 0;
    std::string lastError_;
    int baud_ = 38400;
    int dataBits_ = 8;
    Parity parity_ = Parity::None;
    int stopBits_ = 1;
    std::string in_;
    std::size_t inAt_ = 0;
    mutable int errors_ = 0;
    mutable bool pinsUnsupported_ = false;
    bool monitoring_ = false;
    std::int64_t lastSample_ = 0;
    LineStates lines_;
    std::int64_t received_ = 0; // since the last line sample
    std::int64_t sent_ = 0;
};

} // namespace pellomar

// The serial port on QSerialPort. COM numbers become devices through
// ComPortNames.h. Received bytes go to the tap first, then into an input
// buffer of kInBufferSize bytes; when more arrive than it holds, the oldest
// are dropped (the terminal view saw them through the tap already). Output
// goes to the driver at once through SerialWriter; what the driver cannot
// take yet is counted in kOutBufferSize together with what the driver holds.
#pragma once

#include "platform/SerialPort.h"
#include "platform/qt/ComPortNames.h"
#include "platform/qt/SerialWriter.h"

#include <QSerialPort>
#include <QTimer>
#include <optional>
#include <string>

namespace pellomar {

class QtSerialPort : public SerialPort {
public:
    explicit QtSerialPort(EventLoop& loop);
    ~QtSerialPort() override;

    bool setComNumber(int n) override;
    int comNumber() const override { return comNumber_; }
    bool open() override;
    bool ReopenSameDevice() override;
    std::string deviceName() const override { return openedPath_; }
    void close() override;
    bool isOpen() const override { return port_.isOpen(); }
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
    void FlushOutBuffer() override;
    void ProcessCommunications() override;
    // A failed write counts from the moment the writer knows, before the
    // event that closes the port.
    int ErrorCount() const override;
    // On when the line cannot be read (a pseudo-terminal has no modem lines).
    bool CTS() const override;

    bool IsPortAvailable(int n) const override;

    void setMonitoring(bool on) override;
    bool monitoring() const override { return monitor_.isActive(); }
    LineStates lineStates() const override { return lines_; }

private:
    bool openDevice(const ComDevice& device);
    void applySettings();
    void onReadyRead();
    void onError(QSerialPort::SerialPortError error);
    // Passes what the driver took to OnSentTap; closes a port whose device
    // failed under the writer.
    void takeHanded();
    void deviceGone(const std::string& why);
    void sampleLines();
    // CTS and DCD, or nothing when the device has no modem lines.
    bool readPins(bool& cts, bool& dcd) const;

    mutable QSerialPort port_;
    QTimer monitor_;
    int comNumber_ = 0;
    // The device last opened, to be found again when it comes back.
    std::optional<RememberedDevice> remembered_;
    std::string openedPath_; // as given: QSerialPort shortens /dev/ names
    std::string lastError_;
    int baud_ = 38400;
    int dataBits_ = 8;
    Parity parity_ = Parity::None;
    int stopBits_ = 1;
    // Received bytes from inAt_ on; the waits take them one at a time, so
    // taking one must not move the rest.
    std::string in_;
    std::size_t inAt_ = 0;
    SerialWriter writer_;
    int errors_ = 0;
    mutable bool pinsUnsupported_ = false;
    LineStates lines_;
    qint64 received_ = 0; // since the last line sample
    qint64 sent_ = 0;
};

} // namespace pellomar

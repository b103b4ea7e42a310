// The engine's one serial port over two: COM numbers that name a network
// port (PELLOMAR_COM<n>=rfc2217://..., socket://...) go to the network port,
// every other number to this system's local port. Settings reach both, so
// that the port a number picks has them; the events of whichever is in use
// come out here.
#pragma once

#include "platform/SerialPort.h"
#include "platform/net/NetworkSerialPort.h"

namespace pellomar {

class RoutedSerialPort : public SerialPort {
public:
    RoutedSerialPort(EventLoop& loop, SerialPort& local, NetworkSerialPort& network);
    ~RoutedSerialPort() override;
    RoutedSerialPort(const RoutedSerialPort&) = delete;
    RoutedSerialPort& operator=(const RoutedSerialPort&) = delete;

    bool setComNumber(int n) override;
    int comNumber() const override { return comNumber_; }
    bool open() override { return active().open(); }
    void close() override { active().close(); }
    bool isOpen() const override { return active().isOpen(); }
    std::string lastError() const override { return active().lastError(); }
    bool ReopenSameDevice() override { return active().ReopenSameDevice(); }
    std::string deviceName() const override { return active().deviceName(); }

    void setBaud(int baud) override;
    int baud() const override { return active().baud(); }
    void setDataBits(int bits) override;
    int dataBits() const override { return active().dataBits(); }
    void setParity(Parity p) override;
    Parity parity() const override { return active().parity(); }
    void setStopBits(int bits) override;
    int stopBits() const override { return active().stopBits(); }

    bool PutString(std::string_view text) override { return active().PutString(text); }
    bool PutBlock(const std::uint8_t* data, int count) override { return active().PutBlock(data, count); }
    int GetBlock(std::uint8_t* dest, int count) override { return active().GetBlock(dest, count); }
    void WaitForInput(int ms) override { active().WaitForInput(ms); }
    int InBuffUsed() const override { return active().InBuffUsed(); }
    int OutBuffFree() const override { return active().OutBuffFree(); }
    int OutBuffUsed() const override { return active().OutBuffUsed(); }
    bool OutputPending() const override { return active().OutputPending(); }
    void FlushInBuffer() override { active().FlushInBuffer(); }
    void FlushOutBuffer() override { active().FlushOutBuffer(); }
    void ProcessCommunications() override { active().ProcessCommunications(); }
    int ErrorCount() const override { return local_.ErrorCount() + network_.ErrorCount(); }
    bool CTS() const override { return active().CTS(); }
    bool IsPortAvailable(int n) const override;

    void setMonitoring(bool on) override;
    bool monitoring() const override { return active().monitoring(); }
    LineStates lineStates() const override { return active().lineStates(); }

private:
    SerialPort& active() { return networked_ ? static_cast<SerialPort&>(network_) : local_; }
    const SerialPort& active() const
    {
        return networked_ ? static_cast<const SerialPort&>(network_) : local_;
    }
    void wire(SerialPort& port);

    SerialPort& local_;
    NetworkSerialPort& network_;
    int comNumber_ = 0;
    bool networked_ = false;
};

} // namespace pellomar

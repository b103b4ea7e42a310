#include "platform/net/RoutedSerialPort.h"

namespace pellomar {

RoutedSerialPort::RoutedSerialPort(EventLoop& loop, SerialPort& local, NetworkSerialPort& network)
    : SerialPort(loop)
    , local_(local)
    , network_(network)
{
    wire(local_);
    wire(network_);
    comNumber_ = local_.comNumber();
    networked_ = network_.names(comNumber_);
}

RoutedSerialPort::~RoutedSerialPort()
{
    for (SerialPort* p : { &local_, static_cast<SerialPort*>(&network_) }) {
        p->OnTriggerAvail = nullptr;
        p->OnDataTap = nullptr;
        p->OnLinesChanged = nullptr;
        p->OnDeviceGone = nullptr;
        p->OnSentTap = nullptr;
        p->OnNote = nullptr;
    }
}

// Only the port in use speaks: the other is closed, and its late news
// (a timer of its line lights) is not this port's.
void RoutedSerialPort::wire(SerialPort& port)
{
    SerialPort* self = &port;
    port.OnTriggerAvail = [this, self](int count) {
        if (&active() == self && OnTriggerAvail)
            OnTriggerAvail(count);
    };
    port.OnDataTap = [this, self](const std::uint8_t* data, std::size_t n) {
        if (&active() == self && OnDataTap)
            OnDataTap(data, n);
    };
    port.OnLinesChanged = [this, self] {
        if (&active() == self && OnLinesChanged)
            OnLinesChanged();
    };
    port.OnDeviceGone = [this, self](const std::string& why) {
        if (&active() == self && OnDeviceGone)
            OnDeviceGone(why);
    };
    port.OnSentTap = [this, self](const std::uint8_t* data, std::size_t n, std::int64_t at) {
        if (&active() == self && OnSentTap)
            OnSentTap(data, n, at);
    };
    port.OnNote = [this, self](const std::string& text) {
        if (&active() == self && OnNote)
            OnNote(text);
    };
}

bool RoutedSerialPort::setComNumber(int n)
{
    const bool wasOpen = isOpen();
    const bool monitored = monitoring();
    if (wasOpen)
        close();
    if (monitored)
        active().setMonitoring(false);
    local_.setComNumber(n);
    network_.setComNumber(n);
    comNumber_ = n;
    networked_ = network_.names(n);
    if (monitored)
        active().setMonitoring(true);
    return wasOpen ? open() : true;
}

void RoutedSerialPort::setBaud(int baud)
{
    local_.setBaud(baud);
    network_.setBaud(baud);
}

void RoutedSerialPort::setDataBits(int bits)
{
    local_.setDataBits(bits);
    network_.setDataBits(bits);
}

void RoutedSerialPort::setParity(Parity p)
{
    local_.setParity(p);
    network_.setParity(p);
}

void RoutedSerialPort::setStopBits(int bits)
{
    local_.setStopBits(bits);
    network_.setStopBits(bits);
}

bool RoutedSerialPort::IsPortAvailable(int n) const
{
    return network_.names(n) ? network_.IsPortAvailable(n) : local_.IsPortAvailable(n);
}

void RoutedSerialPort::setMonitoring(bool on)
{
    active().setMonitoring(on);
}

} // namespace pellomar

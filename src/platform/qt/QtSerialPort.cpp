#include "platform/qt/QtSerialPort.h"

#include "platform/EventLoop.h"
#include "platform/qt/ComPortNames.h"
#include "platform/qt/DriverQueue.h"

#include <QElapsedTimer>
#include <algorithm>
#include <chrono>
#include <thread>

namespace pellomar {

namespace {

constexpr int kLineSampleMs = 100;

QSerialPort::Parity toQt(Parity p)
{
    switch (p) {
    case Parity::Odd:
        return QSerialPort::OddParity;
    case Parity::Even:
        return QSerialPort::EvenParity;
    case Parity::Mark:
        return QSerialPort::MarkParity;
    case Parity::Space:
        return QSerialPort::SpaceParity;
    case Parity::None:
        break;
    }
    return QSerialPort::NoParity;
}

} // namespace

QtSerialPort::QtSerialPort(EventLoop& loop)
    : SerialPort(loop)
    , writer_(
          port_, [&loop] { return loop.now(); },
          [this] {
              // From the writer's thread: the news is picked up on ours.
              QMetaObject::invokeMethod(
                  &port_, [this] { takeHanded(); }, Qt::QueuedConnection);
          })
{
    QObject::connect(&port_, &QSerialPort::readyRead, &port_, [this] { onReadyRead(); });
    QObject::connect(
        &port_, &QSerialPort::errorOccurred, &port_, [this](QSerialPort::SerialPortError e) { onError(e); });
    monitor_.setInterval(kLineSampleMs);
    QObject::connect(&monitor_, &QTimer::timeout, &monitor_, [this] { sampleLines(); });
}

QtSerialPort::~QtSerialPort()
{
    monitor_.stop();
    writer_.stop();
    QObject::disconnect(&port_, nullptr, nullptr, nullptr);
    port_.close();
}

bool QtSerialPort::setComNumber(int n)
{
    const bool wasOpen = isOpen();
    if (wasOpen)
        close();
    if (n != comNumber_)
        remembered_.reset();
    comNumber_ = n;
    return wasOpen ? open() : true;
}

bool QtSerialPort::open()
{
    if (isOpen())
        return true;
    if (comNumber_ == 0) {
        lastError_ = "no port number";
        return false;
    }
    const ComDevice device = comPortDevice(comNumber_);
    if (!openDevice(device))
        return false;
    remembered_ = rememberDevice(device);
    return true;
}

bool QtSerialPort::ReopenSameDevice()
{
    if (isOpen())
        return true;
    if (!remembered_ || remembered_->path.empty())
        return open();
    return openDevice(findDeviceAgain(*remembered_));
}

bool QtSerialPort::openDevice(const ComDevice& device)
{
    if (device.path.empty()) {
        lastError_ = device.error;
        return false;
    }
    if (!comDevicePresent(device.path)) {
        lastError_ = "No such device";
        return false;
    }
    port_.setPortName(QString::fromStdString(device.path));
    openedPath_ = device.path;
    if (!port_.open(QIODevice::ReadWrite)) {
        lastError_ = port_.errorString().toStdString();
        port_.clearError();
        return false;
    }
    pinsUnsupported_ = false;
    applySettings();
    port_.setFlowControl(QSerialPort::HardwareControl);

    // What the other side sent before we opened still reaches us, partly a
    // moment later: let it settle, then drop it.
    port_.clear(QSerialPort::AllDirections);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    port_.clear(QSerialPort::Input);
    port_.clearError();
    in_.clear();
    inAt_ = 0;
    received_ = sent_ = 0;
    lastError_.clear();
    writer_.start();
    return true;
}

void QtSerialPort::close()
{
    writer_.stop();
    if (port_.isOpen())
        port_.close();
    in_.clear();
    inAt_ = 0;
}

void QtSerialPort::deviceGone(const std::string& why)
{
    ++errors_;
    if (port_.isOpen()) {
        close();
        lastError_ = why;
        if (auto handler = OnDeviceGone)
            handler(why);
    }
}

int QtSerialPort::ErrorCount() const
{
    return errors_ + (port_.isOpen() && !writer_.failure().empty() ? 1 : 0);
}

void QtSerialPort::takeHanded()
{
    for (const auto& h : writer_.takeHanded()) {
        sent_ += static_cast<qint64>(h.bytes.size());
        if (auto tap = OnSentTap)
            tap(reinterpret_cast<const std::uint8_t*>(h.bytes.data()), h.bytes.size(), h.at);
    }
    const std::string failure = isOpen() ? writer_.failure() : std::string();
    if (!failure.empty())
        deviceGone("device went away: " + failure);
}

void QtSerialPort::applySettings()
{
    if (!isOpen())
        return;
    port_.setBaudRate(baud_);
    port_.setDataBits(static_cast<QSerialPort::DataBits>(std::clamp(dataBits_, 5, 8)));
    port_.setParity(toQt(parity_));
    port_.setStopBits(stopBits_ == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop);
}

void QtSerialPort::setBaud(int baud)
{
    baud_ = baud;
    applySettings();
}

void QtSerialPort::setDataBits(int bits)
{
    dataBits_ = bits;
    applySettings();
}

void QtSerialPort::setParity(Parity p)
{
    parity_ = p;
    applySettings();
}

void QtSerialPort::setStopBits(int bits)
{
    stopBits_ = bits;
    applySettings();
}

void QtSerialPort::onReadyRead()
{
    // QSerialPort does not signal again while this runs, so whatever came in
    // during the handlers is taken here too.
    while (port_.isOpen() && port_.bytesAvailable() > 0) {
        const QByteArray data = port_.readAll();
        if (data.isEmpty())
            return;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.constData());
        const auto count = static_cast<std::size_t>(data.size());
        received_ += data.size();
        if (auto tap = OnDataTap)
            tap(bytes, count);
        in_.erase(0, inAt_);
        inAt_ = 0;
        in_.append(data.constData(), count);
        // A full buffer keeps the newest bytes.
        if (in_.size() > std::size_t(kInBufferSize))
            inAt_ = in_.size() - std::size_t(kInBufferSize);
        if (auto trigger = OnTriggerAvail)
            trigger(static_cast<int>(std::min(count, in_.size() - inAt_)));
    }
}

void QtSerialPort::onError(QSerialPort::SerialPortError error)
{
    switch (error) {
    case QSerialPort::NoError: // clearError() reports this too
    case QSerialPort::UnsupportedOperationError: // modem lines of a pseudo-terminal
    case QSerialPort::TimeoutError:
        return;
    case QSerialPort::ResourceError:
    case QSerialPort::ReadError:
        // The device is gone: a removed adapter reports ResourceError, a
        // pseudo-terminal whose other side closed a read error (EIO). Qt would
        // keep the port open and report it again on every pass of the loop.
        if (port_.isOpen())
            deviceGone("device went away");
        return;
    default:
        if (port_.isOpen()) {
            ++errors_;
            lastError_ = port_.errorString().toStdString();
        }
        return;
    }
}

bool QtSerialPort::PutString(std::string_view text)
{
    return PutBlock(reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<int>(text.size()));
}

bool QtSerialPort::PutBlock(const std::uint8_t* data, int count)
{
    if (!isOpen() || count < 0 || count > OutBuffFree())
        return false;
    writer_.write(reinterpret_cast<const char*>(data), static_cast<std::size_t>(count));
    // What the driver took now is stamped now.
    takeHanded();
    return isOpen();
}

int QtSerialPort::GetBlock(std::uint8_t* dest, int count)
{
    const int n = std::clamp(count, 0, InBuffUsed());
    std::copy_n(in_.data() + inAt_, n, dest);
    inAt_ += static_cast<std::size_t>(n);
    return n;
}

void QtSerialPort::WaitForInput(int ms)
{
    if (!isOpen() || ms <= 0) {
        SerialPort::WaitForInput(ms);
        return;
    }
    // A pseudo-terminal hands over a few KiB per read: a plain sleep between
    // reads would leave a fast talker waiting on us.
    QElapsedTimer waited;
    waited.start();
    if (!port_.waitForReadyRead(ms)) {
        // An error ends the wait at once; keep the pace of a sleep then.
        const qint64 left = ms - waited.elapsed();
        if (left > 0)
            SerialPort::WaitForInput(static_cast<int>(left));
    }
}

int QtSerialPort::OutBuffUsed() const
{
    if (!isOpen())
        return 0;
    return static_cast<int>(writer_.queued()) + driverOutputQueued(port_);
}

// The drain wait asks this once a millisecond: the driver's queue (one
// system call) only matters once the writer holds nothing.
bool QtSerialPort::OutputPending() const
{
    if (!isOpen())
        return false;
    return writer_.queued() > 0 || driverOutputQueued(port_) > 0;
}

int QtSerialPort::OutBuffFree() const
{
    return std::max(0, kOutBufferSize - OutBuffUsed());
}

void QtSerialPort::FlushInBuffer()
{
    in_.clear();
    inAt_ = 0;
    if (isOpen())
        port_.clear(QSerialPort::Input);
}

// Only what the driver has not taken: on a pseudo-terminal the driver's
// flush would discard bytes the other side has not read yet.
void QtSerialPort::FlushOutBuffer()
{
    writer_.discard();
}

void QtSerialPort::ProcessCommunications()
{
    // The writer moves the bytes by itself; here only its news is taken.
    if (isOpen())
        takeHanded();
}

bool QtSerialPort::readPins(bool& cts, bool& dcd) const
{
    if (!isOpen() || pinsUnsupported_)
        return false;
    port_.clearError();
    const QSerialPort::PinoutSignals pins = port_.pinoutSignals();
    if (port_.error() != QSerialPort::NoError) {
        pinsUnsupported_ = port_.error() == QSerialPort::UnsupportedOperationError;
        port_.clearError();
        return false;
    }
    cts = pins.testFlag(QSerialPort::ClearToSendSignal);
    dcd = pins.testFlag(QSerialPort::DataCarrierDetectSignal);
    return true;
}

bool QtSerialPort::CTS() const
{
    if (!isOpen())
        return false;
    bool cts = true, dcd = false;
    readPins(cts, dcd);
    return cts;
}

bool QtSerialPort::IsPortAvailable(int n) const
{
    const ComDevice device = comPortDevice(n);
    return !device.path.empty() && comDevicePresent(device.path);
}

void QtSerialPort::setMonitoring(bool on)
{
    if (on == monitor_.isActive())
        return;
    if (on) {
        received_ = sent_ = 0;
        monitor_.start();
    } else {
        monitor_.stop();
    }
}

void QtSerialPort::sampleLines()
{
    LineStates now;
    if (isOpen()) {
        now.cts = true; // what a line without modem signals reads as
        readPins(now.cts, now.dcd);
        now.rxd = received_ > 0;
        now.txd = sent_ > 0;
    }
    received_ = sent_ = 0;
    const bool changed
        = now.cts != lines_.cts || now.dcd != lines_.dcd || now.rxd != lines_.rxd || now.txd != lines_.txd;
    lines_ = now;
    if (changed) {
        if (auto handler = OnLinesChanged)
            handler();
    }
}

} // namespace pellomar

#include "platform/qt/SerialWriter.h"

namespace pellomar {

// On Windows QSerialPort writes with overlapped I/O: flush() starts the
// write at once, and from then on the driver sends the bytes by itself,
// whatever the engine's thread does. Only bytes handed over while an
// earlier write is still running wait in Qt for the event loop; the upload
// hands over one block at a time and waits until it has left, so that does
// not hold a block back.
struct SerialWriter::State {
    QSerialPort& port;
    std::function<std::int64_t()> clock;
    std::function<void()> notify;
    bool running = false;
    std::vector<Handed> handed;
    std::string failure;
};

SerialWriter::SerialWriter(
    QSerialPort& port, std::function<std::int64_t()> clock, std::function<void()> notify)
    : d_(std::make_unique<State>(State { port, std::move(clock), std::move(notify) }))
{
}

SerialWriter::~SerialWriter() = default;

void SerialWriter::start()
{
    d_->running = true;
    d_->handed.clear();
    d_->failure.clear();
}

void SerialWriter::stop()
{
    d_->running = false;
}

void SerialWriter::write(const char* data, std::size_t count)
{
    if (!d_->running || count == 0)
        return;
    const qint64 taken = d_->port.write(data, static_cast<qint64>(count));
    if (taken < 0) {
        d_->failure = d_->port.errorString().toStdString();
        return;
    }
    d_->port.flush();
    d_->handed.push_back({ d_->clock(), std::string(data, static_cast<std::size_t>(taken)) });
}

std::size_t SerialWriter::queued() const
{
    return d_->running ? static_cast<std::size_t>(d_->port.bytesToWrite()) : 0;
}

void SerialWriter::discard()
{
    // What Qt holds is already on its way to the driver.
}

std::vector<SerialWriter::Handed> SerialWriter::takeHanded()
{
    return std::exchange(d_->handed, {});
}

std::string SerialWriter::failure() const
{
    return d_->failure;
}

} // namespace pellomar

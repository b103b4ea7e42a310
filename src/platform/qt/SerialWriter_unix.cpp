#include "platform/qt/SerialWriter.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace pellomar {

// Qt keeps written bytes in its own buffer until the event loop runs again,
// and the engine sleeps without running it: so the bytes go to the device's
// descriptor directly (Qt opens it non-blocking), and a thread of ours takes
// over only what the driver refuses for the moment.
struct SerialWriter::State {
    QSerialPort& port;
    std::function<std::int64_t()> clock;
    std::function<void()> notify;

    mutable std::mutex m;
    std::condition_variable cv;
    std::thread thread;
    int fd = -1;
    int wake[2] = { -1, -1 }; // ends a poll of the thread's at once
    bool running = false;
    bool stopping = false;
    std::string queue;
    std::size_t at = 0;
    std::vector<Handed> handed;
    std::string failure;

    State(QSerialPort& p, std::function<std::int64_t()> c, std::function<void()> n)
        : port(p)
        , clock(std::move(c))
        , notify(std::move(n))
    {
    }

    std::size_t left() const { return queue.size() - at; }

    // One write; with m held. The count the driver took: 0 when it is full
    // or failed.
    std::size_t writeSome(const char* data, std::size_t count)
    {
        const ssize_t n = ::write(fd, data, count);
        if (n > 0) {
            handed.push_back({ clock(), std::string(data, static_cast<std::size_t>(n)) });
            return static_cast<std::size_t>(n);
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            failure = std::strerror(errno);
            queue.clear();
            at = 0;
        }
        return 0;
    }

    void run()
    {
        std::unique_lock lock(m);
        for (;;) {
            cv.wait(lock, [this] { return stopping || (left() > 0 && failure.empty()); });
            if (stopping)
                return;
            if (const std::size_t took = writeSome(queue.data() + at, left()); took > 0) {
                at += took;
                if (left() == 0) {
                    queue.clear();
                    at = 0;
                }
                lock.unlock();
                notify();
                lock.lock();
                continue;
            }
            if (!failure.empty()) {
                lock.unlock();
                notify();
                lock.lock();
                continue;
            }
            // The driver is full: wait until it takes more, or we are told.
            pollfd fds[2] = { { fd, POLLOUT, 0 }, { wake[0], POLLIN, 0 } };
            lock.unlock();
            ::poll(fds, 2, 100);
            if (fds[1].revents & POLLIN) {
                char drop[64];
                while (::read(wake[0], drop, sizeof drop) > 0) { }
            }
            lock.lock();
        }
    }
};

SerialWriter::SerialWriter(
    QSerialPort& port, std::function<std::int64_t()> clock, std::function<void()> notify)
    : d_(std::make_unique<State>(port, std::move(clock), std::move(notify)))
{
}

SerialWriter::~SerialWriter()
{
    stop();
}

void SerialWriter::start()
{
    stop();
    std::lock_guard lock(d_->m);
    d_->fd = static_cast<int>(d_->port.handle());
    if (d_->fd < 0)
        return;
    if (::pipe(d_->wake) != 0) {
        d_->wake[0] = d_->wake[1] = -1;
        d_->failure = std::strerror(errno);
        return;
    }
    for (int end : d_->wake)
        ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
    d_->queue.clear();
    d_->at = 0;
    d_->handed.clear();
    d_->failure.clear();
    d_->stopping = false;
    d_->running = true;
    d_->thread = std::thread([this] { d_->run(); });
}

void SerialWriter::stop()
{
    {
        std::lock_guard lock(d_->m);
        if (!d_->running)
            return;
        d_->stopping = true;
        if (d_->wake[1] >= 0) {
            const char c = 0;
            [[maybe_unused]] const ssize_t n = ::write(d_->wake[1], &c, 1);
        }
    }
    d_->cv.notify_all();
    if (d_->thread.joinable())
        d_->thread.join();
    std::lock_guard lock(d_->m);
    for (int& end : d_->wake) {
        if (end >= 0)
            ::close(end);
        end = -1;
    }
    d_->running = false;
    d_->fd = -1;
    d_->queue.clear();
    d_->at = 0;
}

void SerialWriter::write(const char* data, std::size_t count)
{
    if (count == 0)
        return;
    {
        std::lock_guard lock(d_->m);
        if (!d_->running || !d_->failure.empty())
            return;
        if (d_->left() == 0) {
            // Nothing waits before these bytes: they go to the driver now.
            const std::size_t took = d_->writeSome(data, count);
            if (took == count || !d_->failure.empty())
                return;
            data += took;
            count -= took;
        }
        d_->queue.append(data, count);
    }
    d_->cv.notify_all();
}

std::size_t SerialWriter::queued() const
{
    std::lock_guard lock(d_->m);
    return d_->left();
}

void SerialWriter::discard()
{
    std::lock_guard lock(d_->m);
    d_->queue.clear();
    d_->at = 0;
}

std::vector<SerialWriter::Handed> SerialWriter::takeHanded()
{
    std::lock_guard lock(d_->m);
    return std::exchange(d_->handed, {});
}

std::string SerialWriter::failure() const
{
    std::lock_guard lock(d_->m);
    return d_->failure;
}

} // namespace pellomar

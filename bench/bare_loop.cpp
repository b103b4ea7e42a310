// The engine's wait step alone: pump the Qt event loop, sleep 1 ms, for the
// given number of seconds. Prints the share of one core it used, as
// "bare-loop CPU PERCENT STEPS".
//
// With a pseudo-terminal path as second argument it also moves data the way
// an upload does, without any of the tool's code: an upload header, then
// 2000-byte blocks, each written in one go whenever the driver has room. That
// is the floor of a transfer through that link on this machine.
#include "platform/qt/QtEventLoop.h"

#include <QCoreApplication>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

double cpuSeconds()
{
    timespec ts {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Nonblocking writer of endless 2000-byte blocks to a loader on a pty.
class BlockWriter {
public:
    explicit BlockWriter(const char* path)
        : fd_(::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK))
    {
        if (fd_ < 0)
            return;
        termios tio {};
        ::tcgetattr(fd_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(fd_, TCSANOW, &tio);
        block_.fill(0x5a);
        // More than a run can send, so the unit keeps taking data.
        const char header[] = "LF 40000 64000000 0 RAW\r";
        ok_ = ::write(fd_, header, sizeof header - 1) == ssize_t(sizeof header - 1);
    }
    ~BlockWriter()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ok() const { return ok_; }
    void step()
    {
        pollfd p { fd_, POLLOUT, 0 };
        if (::poll(&p, 1, 0) != 1 || !(p.revents & POLLOUT))
            return;
        const ssize_t n = ::write(fd_, block_.data() + (block_.size() - pending_), pending_);
        if (n > 0)
            pending_ -= std::size_t(n);
        if (pending_ == 0)
            pending_ = block_.size();
    }

private:
    int fd_;
    bool ok_ = false;
    std::array<char, 2000> block_ {};
    std::size_t pending_ = block_.size();
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    pellomar::QtEventLoop loop;
    std::unique_ptr<BlockWriter> writer;
    if (argc > 2) {
        writer = std::make_unique<BlockWriter>(argv[2]);
        if (!writer->ok()) {
            std::fprintf(stderr, "bare-loop: cannot write to %s\n", argv[2]);
            return 1;
        }
    }
    // Warm up as the tool does before it waits (libraries touched, timers set).
    for (int i = 0; i < 50; ++i) {
        loop.pump();
        loop.sleep(1);
    }
    const double cpu0 = cpuSeconds();
    const std::int64_t t0 = loop.now();
    long steps = 0;
    while (loop.now() - t0 < std::int64_t(seconds * 1000)) {
        loop.pump();
        if (writer)
            writer->step();
        loop.sleep(1);
        ++steps;
    }
    const double wall = double(loop.now() - t0) / 1000.0;
    std::printf("bare-loop CPU %.3f %ld\n", 100.0 * (cpuSeconds() - cpu0) / wall, steps);
    return 0;
}

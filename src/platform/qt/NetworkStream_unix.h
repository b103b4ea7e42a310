// The socket seam of a network serial port on a Unix system: a TCP socket
// of the system's own, non-blocking once connected (what a send takes is in
// the kernel at once, and leaves while the engine sleeps), and a Qt socket
// notifier that calls OnReadable from the event loop.
#pragma once

#include "platform/net/NetworkStream.h"

#include <memory>

class QSocketNotifier;

namespace pellomar {

class UnixNetworkStream : public NetworkStream {
public:
    UnixNetworkStream() = default;
    ~UnixNetworkStream() override;

    std::string resolve(const std::string& host, std::string& why) override;
    std::string connect(const std::string& address, int port, int timeoutMs) override;
    void close() override;
    bool isOpen() const override { return fd_ >= 0; }
    int send(const std::uint8_t* data, int count) override;
    int receive(std::uint8_t* dest, int count) override;
    int unsent() const override;
    void waitReadable(int ms) override;
    std::string lastError() const override { return lastError_; }

    static NetworkStreamMaker maker();

private:
    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::string lastError_;
};

} // namespace pellomar

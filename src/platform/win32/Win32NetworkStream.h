// The socket seam of a network serial port on Windows: a Winsock TCP
// socket, non-blocking once connected (what a send takes is with the
// system at once, and leaves while the engine sleeps), and a poll of the
// message pump that calls OnReadable when bytes or the end have come.
#pragma once

#include "platform/net/NetworkStream.h"
#include "platform/win32/Win32EventLoop.h"

#include <cstdint>

namespace pellomar {

class Win32NetworkStream : public NetworkStream {
public:
    explicit Win32NetworkStream(Win32EventLoop& loop);
    ~Win32NetworkStream() override;
    Win32NetworkStream(const Win32NetworkStream&) = delete;
    Win32NetworkStream& operator=(const Win32NetworkStream&) = delete;

    std::string resolve(const std::string& host, std::string& why) override;
    std::string connect(const std::string& address, int port, int timeoutMs) override;
    void close() override;
    bool isOpen() const override;
    int send(const std::uint8_t* data, int count) override;
    int receive(std::uint8_t* dest, int count) override;
    void waitReadable(int ms) override;
    std::string lastError() const override { return lastError_; }

    static NetworkStreamMaker maker(Win32EventLoop& loop);

private:
    bool readable() const;

    Win32EventLoop& loop_;
    int pollId_ = 0;
    bool started_ = false;
    std::uintptr_t socket_;
    bool ended_ = false; // the end was reported: no more polls
    std::string lastError_;
};

} // namespace pellomar

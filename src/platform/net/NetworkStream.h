// The small socket seam under a network serial port: one TCP connection,
// non-blocking once made, and a way to hear from the event loop that bytes
// have come. Each system has one (the Qt build's on the system's sockets
// with a socket notifier, the Win32 build's on Winsock with a poll of the
// message pump), the tests a fake on virtual time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace pellomar {

class NetworkStream {
public:
    virtual ~NetworkStream() = default;

    // The numeric address of a host name ("127.0.0.1", "::1"); empty and
    // why on failure.
    virtual std::string resolve(const std::string& host, std::string& why) = 0;
    // Connects to a numeric address, waiting up to timeoutMs; empty on
    // success, else why not.
    virtual std::string connect(const std::string& address, int port, int timeoutMs) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Bytes the system took (0: none for now); -1 when the connection failed.
    virtual int send(const std::uint8_t* data, int count) = 0;
    // Bytes read (0: none waiting); -1 when the connection has ended, by an
    // orderly close or an error (lastError says which), after all its bytes.
    virtual int receive(std::uint8_t* dest, int count) = 0;
    // Bytes handed to the system that it has not sent yet (the other side's
    // window is full: it does not read); -1 where the system cannot tell.
    // Sent but not yet acknowledged is not counted: a peer's delayed
    // acknowledgement holds nothing up.
    virtual int unsent() const { return -1; }
    // Waits up to ms for received bytes (or the end of the connection).
    virtual void waitReadable(int ms) = 0;
    virtual std::string lastError() const = 0;

    // Called from the event loop's pump when bytes (or the end) may have
    // come; the handler reads them.
    std::function<void()> OnReadable;
};

using NetworkStreamMaker = std::function<std::unique_ptr<NetworkStream>()>;

} // namespace pellomar

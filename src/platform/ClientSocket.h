// A non-blocking TCP client. Outcomes arrive later as events from pump().
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace pellomar {

enum class SocketError { General, Connect, Send, Receive, Disconnect };

class ClientSocket {
public:
    virtual ~ClientSocket() = default;

    // Dotted IPv4 (or IPv6) text; no name lookup is needed.
    std::string Address;
    int Port = 0;
    int Tag = 0;

    // Start connecting; returns at once.
    virtual void Open() = 0;
    // True from the connect event until the connection is closed.
    virtual bool Active() const = 0;
    // End the connection (also what setting Active to false does). When a
    // connection was open, OnDisconnect fires and Active() is false after.
    virtual void Close() = 0;

    // Bytes taken, or -1 when nothing could be taken.
    virtual int SendText(std::string_view text) = 0;
    virtual int SendBuf(const std::uint8_t* data, int count) = 0;
    // Received bytes waiting to be read (still readable after a peer close).
    virtual int ReceiveLength() const = 0;
    virtual int ReceiveBuf(std::uint8_t* dest, int count) = 0;
    // Error events so far (a reset by the peer among them; an orderly close
    // is no error); callers compare counts around an exchange.
    virtual int ErrorCount() const { return 0; }

    std::function<void()> OnConnect;
    std::function<void()> OnRead;
    std::function<void()> OnDisconnect;
    // The handler sets errorCode to 0 to say it was handled. The socket is
    // already inactive when this fires.
    std::function<void(SocketError kind, int& errorCode)> OnError;
};

} // namespace pellomar

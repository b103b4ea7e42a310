// The non-blocking client socket on Winsock 2. Nothing happens behind the
// engine's back: connecting, receiving and the end of a connection are
// looked at in pump(), and the pump that learns of something both changes
// the state and runs its handler. Received bytes move into a buffer of our
// own, so that what arrived before the peer closed stays readable. A reset
// by the peer (WSAECONNRESET) is an error; its orderly close a disconnect.
#pragma once

#include "platform/ClientSocket.h"
#include "platform/win32/Win32EventLoop.h"

#include <cstdint>
#include <string>

namespace pellomar {

class Win32ClientSocket : public ClientSocket {
public:
    explicit Win32ClientSocket(Win32EventLoop& loop);
    ~Win32ClientSocket() override;
    Win32ClientSocket(const Win32ClientSocket&) = delete;
    Win32ClientSocket& operator=(const Win32ClientSocket&) = delete;

    // Address must be a literal IPv4 or IPv6 address: no name is looked up.
    // Does nothing while connecting or connected.
    void Open() override;
    bool Active() const override { return connected_; }
    void Close() override;

    // Text is always taken while connected; what the system cannot take
    // yet waits here and leaves at the next pump.
    int SendText(std::string_view text) override;
    // A block is taken whole, or refused with -1 while kSendBacklog bytes
    // still wait here, as the Qt adapter does.
    int SendBuf(const std::uint8_t* data, int count) override;

    static constexpr std::size_t kSendBacklog = 64 * 1024;
    int ReceiveLength() const override { return static_cast<int>(received_.size()); }
    int ReceiveBuf(std::uint8_t* dest, int count) override;
    int ErrorCount() const override { return errors_; }

private:
    void poll();
    void pollConnect();
    void pollConnected();
    // Moves what the system holds into received_; false when the
    // connection ended (end set to 0 for an orderly close, or the error).
    bool takeReceived(int& end);
    bool resetSeen() const;
    void flushBacklog();
    int write(const std::uint8_t* data, int count);
    void drop();
    void fail(SocketError kind, int code);

    Win32EventLoop& loop_;
    int pollId_ = 0;
    bool started_ = false; // WSAStartup succeeded
    std::uintptr_t socket_;
    bool connecting_ = false;
    bool connected_ = false;
    // An error found outside a pump (in Open, in a send), reported at the next.
    int pendingError_ = 0;
    SocketError pendingKind_ = SocketError::General;
    // A send the system refused for good; the receiving side usually tells
    // how the connection ended, so this counts only when it does not.
    int sendError_ = 0;
    // The connection ended in this pump and its handler has not run yet: a
    // Close() from the read handler before it still counts as a disconnect.
    bool endPending_ = false;
    std::string received_;
    std::string backlog_;
    int errors_ = 0;
    // Counts Open() and Close() calls: a handler that reopened or closed
    // ends the pump's work on the old connection.
    unsigned attempt_ = 0;
};

} // namespace pellomar

// A TCP client in virtual time. Listeners are peers keyed by "address:port";
// connecting anywhere else is refused after refuseDelayMs, or never answered
// when the address is in silentHosts.
//
//   FakeClientSocket sock(loop);
//   sock.listen("127.0.0.1", 3000, &unitPeer);
//   sock.silentHosts.insert("127.0.0.2");   // connect hangs
#pragma once

#include "platform/ClientSocket.h"
#include "support/ByteQueue.h"
#include "support/Peer.h"
#include "support/VirtualLoop.h"

#include <functional>
#include <map>
#include <set>
#include <string>

namespace pellomar::test {

class FakeClientSocket : public ClientSocket, public EventSource {
public:
    explicit FakeClientSocket(VirtualLoop& loop);
    ~FakeClientSocket() override;

    void listen(const std::string& address, int port, Peer* peer);
    void unlisten(const std::string& address, int port);
    std::set<std::string> silentHosts;
    int connectDelayMs = 1;
    int refuseDelayMs = 1;
    // A peer that drops the link resets it (an error event) instead of
    // closing it (a plain disconnect).
    bool dropAsError = false;
    // The next n sends are refused with -1.
    int refuseSends = 0;
    // Everything the tool sent over any connection, in order.
    std::string sent;
    // Each send the socket took, as it was handed over.
    std::function<void(std::string_view bytes)> onSent;
    int opens = 0;
    int closes = 0;

    void Open() override;
    bool Active() const override { return state_ == State::Connected; }
    void Close() override;
    int SendText(std::string_view text) override;
    int SendBuf(const std::uint8_t* data, int count) override;
    int ReceiveLength() const override { return int(rx_.size()); }
    int ReceiveBuf(std::uint8_t* dest, int count) override;
    int ErrorCount() const override { return errors_; }

    // The far side closes the connection (FIN), or resets it (RST): a close
    // is a disconnect event, a reset an error event, both delivered at the
    // next pump as the real socket's are. What the peer sent before either
    // stays readable.
    void dropFromPeer();
    void resetFromPeer();

    void deliver(std::int64_t now) override;
    std::int64_t nextDue() const override;

private:
    enum class State { Idle, Connecting, Connected };
    Peer* target() const;

    VirtualLoop& vloop_;
    std::map<std::string, Peer*> listeners_;
    State state_ = State::Idle;
    std::int64_t connectDue_ = 0;
    Peer* peer_ = nullptr;
    ByteQueue rx_;
    int errors_ = 0;
    enum class End { None, Close, Reset };
    End pendingEnd_ = End::None;

    void endFromPeer(bool reset);
    void reportError(SocketError kind, int code);
};

} // namespace pellomar::test

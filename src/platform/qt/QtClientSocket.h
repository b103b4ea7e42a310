// The non-blocking client socket on QTcpSocket. Received bytes are moved into
// a buffer of our own at once, so that what arrived before the peer closed
// stays readable. The end of a connection (the peer's close, a reset, a
// failed connect) is applied from a queued call, never from inside
// QTcpSocket's own signal, so that a handler may reopen; the state changes
// there together with the handler, and QtEventLoop::pump() delivers the
// queued call before it returns, so the engine sees both in one pump.
#pragma once

#include "platform/ClientSocket.h"
#include "platform/qt/PeerReset.h"

#include <QObject>
#include <QTcpSocket>
#include <string>

namespace pellomar {

class QtClientSocket : public ClientSocket {
public:
    QtClientSocket();
    ~QtClientSocket() override;

    // Address must be a literal IPv4 or IPv6 address: no name is looked up.
    // Does nothing while connecting or connected.
    void Open() override;
    bool Active() const override { return connected_; }
    void Close() override;

    // Text is always taken while connected (its callers do not look at the
    // result).
    int SendText(std::string_view text) override;
    // A block is taken whole, or refused with -1 while kSendBacklog bytes
    // still wait to leave, as a non-blocking socket would: the caller tries
    // again after pumping, and memory stays bounded.
    int SendBuf(const std::uint8_t* data, int count) override;

    static constexpr qint64 kSendBacklog = 64 * 1024;
    int ReceiveLength() const override { return static_cast<int>(received_.size()); }
    int ReceiveBuf(std::uint8_t* dest, int count) override;
    int ErrorCount() const override { return errors_; }

private:
    void takeReceived();
    void onError(QAbstractSocket::SocketError error);
    void onPeerClosed();
    // Queues the end of the current attempt: an error when `error`, else the
    // peer's orderly close.
    void endLater(bool error, SocketError kind, int code);
    int write(const std::uint8_t* data, int count);

    QTcpSocket socket_;
    PeerResetWatch resetWatch_;
    int errors_ = 0;
    // Context of queued reports; they die with it.
    QObject context_;
    std::string received_;
    bool connecting_ = false;
    bool connected_ = false;
    // An end is queued and not yet applied.
    bool endPending_ = false;
    // Counts Open() and Close() calls, so that an end queued for an earlier
    // attempt is dropped.
    unsigned attempt_ = 0;
};

} // namespace pellomar

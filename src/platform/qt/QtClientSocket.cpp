/*
 * Runs one QTcpSocket through connect, transfer and end, and tells the owner through the On...
 * handlers. Qt's signals update the state flags and drain incoming bytes into received_, from
 * which ReceiveBuf() serves. An end noticed by a signal goes through endLater(), while Close()
 * applies its own at once. attempt_ ties a queued end to the connection it belongs to.
 */
#include "platform/qt/QtClientSocket.h"

#include <QHostAddress>
#include <algorithm>

namespace pellomar {

namespace {

// The Winsock numbers a user of the tool may know, for the errors that
// have one; otherwise Qt's own number, kept non-zero.
int errorCode(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return 10061;
    case QAbstractSocket::SocketTimeoutError:
        return 10060;
    case QAbstractSocket::NetworkError:
        return 10051;
    case QAbstractSocket::HostNotFoundError:
        return 11001;
    case QAbstractSocket::SocketAccessError:
        return 10013;
    case QAbstractSocket::AddressInUseError:
        return 10048;
    case QAbstractSocket::RemoteHostClosedError:
        return 10054; // reset by the peer
    default:
        // An unknown error, -1 in Qt, becomes 19999.
        return 20000 + static_cast<int>(error);
    }
}

} // namespace

QtClientSocket::QtClientSocket()
{
    QObject::connect(&socket_, &QTcpSocket::connected, &context_, [this] {
        connecting_ = false;
        connected_ = true;
        resetWatch_.attach(socket_.socketDescriptor());
        // The handler is called through a copy, so it may replace OnConnect while it runs. The
        // flags are already set, so it may also send.
        if (auto handler = OnConnect)
            handler();
    });
    QObject::connect(&socket_, &QTcpSocket::readyRead, &context_, [this] {
        takeReceived();
        if (auto handler = OnRead)
            handler();
    });
    QObject::connect(&socket_, &QTcpSocket::errorOccurred, &context_,
        [this](QAbstractSocket::SocketError e) { onError(e); });
    QObject::connect(&socket_, &QTcpSocket::disconnected, &context_, [this] { onPeerClosed(); });
}

QtClientSocket::~QtClientSocket()
{
    // Must come before abort(), which can emit disconnected and so call back into an object being
    // destroyed.
    QObject::disconnect(&socket_, nullptr, nullptr, nullptr);
    resetWatch_.release();
    socket_.abort();
}

void QtClientSocket::Open()
{
    // Like setting Active on an active socket: nothing happens.
    if (connecting_ || connected_)
        return;
    ++attempt_;
    connected_ = false;
    endPending_ = false;
    resetWatch_.release();
    // Both flags are still false here, so signals caused by abort() are ignored. Unread bytes of
    // the previous connection are dropped next.
    socket_.abort();
    received_.clear();
    connecting_ = true;
    const QHostAddress address(QString::fromStdString(Address));
    // The failure is queued, so OnError comes after Open() has returned, as with a refused
    // connection.
    if (address.isNull()) {
        // Not a literal address; looking the name up is not wanted.
        endLater(true, SocketError::Connect, errorCode(QAbstractSocket::HostNotFoundError));
        return;
    }
    socket_.connectToHost(address, static_cast<quint16>(Port));
}

void QtClientSocket::Close()
{
    ++attempt_;
    // Saves what has arrived before abort() discards it; it stays readable until the next Open().
    takeReceived();
    const bool wasConnected = connected_;
    connected_ = false;
    connecting_ = false;
    endPending_ = false;
    resetWatch_.release();
    socket_.abort();
    // The flags were cleared before abort(), so its signal adds no second report. Giving up an
    // attempt that was still connecting fires nothing.
    if (wasConnected) {
        if (auto handler = OnDisconnect)
            handler();
    }
}

int QtClientSocket::SendText(std::string_view text)
{
    return write(reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<int>(text.size()));
}

int QtClientSocket::SendBuf(const std::uint8_t* data, int count)
{
    // The limit is tested before the block is added: with 65535 bytes waiting a block is still
    // taken whole, with 65536 it is refused.
    if (connected_ && socket_.bytesToWrite() >= kSendBacklog)
        return -1;
    return write(data, count);
}

int QtClientSocket::write(const std::uint8_t* data, int count)
{
    // Once an end is queued, connected_ stays true until it is applied, but nothing more is
    // accepted.
    if (!connected_ || endPending_ || count < 0)
        return -1;
    const qint64 taken = socket_.write(reinterpret_cast<const char*>(data), count);
    if (taken < 0)
        return -1;
    // Start sending now instead of on the next pass of the loop.
    socket_.flush();
    return static_cast<int>(taken);
}

int QtClientSocket::ReceiveBuf(std::uint8_t* dest, int count)
{
    // Picks up bytes whose readyRead has not been delivered yet. A negative count reads nothing.
    takeReceived();
    const auto n = std::min(static_cast<std::size_t>(std::max(count, 0)), received_.size());
    std::copy_n(received_.data(), n, dest);
    received_.erase(0, n);
    return static_cast<int>(n);
}

void QtClientSocket::takeReceived()
{
    if (socket_.bytesAvailable() <= 0)
        return;
    const QByteArray data = socket_.readAll();
    received_.append(data.constData(), static_cast<std::size_t>(data.size()));
}

// Reached from the disconnected signal and from onError(); endLater() keeps only the first end, so
// both may come for one close.
void QtClientSocket::onPeerClosed()
{
    takeReceived();
    resetWatch_.release();
    if (connected_)
        endLater(false, SocketError::Disconnect, 0);
}

void QtClientSocket::onError(QAbstractSocket::SocketError error)
{
    takeReceived();
    // wasReset() needs the handle, so it is asked before any release().
    if (error == QAbstractSocket::RemoteHostClosedError && !resetWatch_.wasReset()) {
        // The peer closed: an ordinary end, not an error.
        onPeerClosed();
        return;
    }
    resetWatch_.release();
    if (!connecting_ && !connected_)
        return;
    endLater(true, connecting_ ? SocketError::Connect : SocketError::General, errorCode(error));
}

void QtClientSocket::endLater(bool error, SocketError kind, int code)
{
    // The first end wins: after a reset has queued an error, the disconnected signal cannot add an
    // orderly close.
    if (endPending_)
        return;
    endPending_ = true;
    const unsigned attempt = attempt_;
    QMetaObject::invokeMethod(
        &context_,
        [this, attempt, error, kind, code] {
            // Close() or a new Open() since then has changed attempt_, and this end no longer
            // applies.
            if (attempt != attempt_ || !endPending_)
                return;
            endPending_ = false;
            const bool wasConnected = connected_;
            // Cleared before the handler runs, so that it can call Open() at once, and before
            // abort(), so that its signals queue no further end.
            connecting_ = false;
            connected_ = false;
            if (error) {
                socket_.abort();
                ++errors_;
                int errorCode = code;
                if (auto handler = OnError)
                    handler(kind, errorCode);
            } else if (wasConnected) {
                if (auto handler = OnDisconnect)
                    handler();
            }
        },
        Qt::QueuedConnection);
}

} // namespace pellomar

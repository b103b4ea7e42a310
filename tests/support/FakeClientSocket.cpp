/*
 * Plays a TCP client against in-process peers, with the loop's virtual clock in place of a
 * network. Open only schedules an outcome; deliver later looks up the listener and either connects
 * or reports a refusal. Once connected, sends go straight to the peer, while its answers reach rx_
 * and raise OnRead only in deliver. An end from the far side waits in pendingEnd_ until deliver
 * has announced the last bytes.
 */
#include "support/FakeClientSocket.h"

namespace pellomar::test {

namespace {
std::string key(const std::string& address, int port)
{
    return address + ":" + std::to_string(port);
}
} // namespace

FakeClientSocket::FakeClientSocket(VirtualLoop& loop)
    : vloop_(loop)
{
    vloop_.addSource(this);
}

FakeClientSocket::~FakeClientSocket()
{
    vloop_.removeSource(this);
}

void FakeClientSocket::listen(const std::string& address, int port, Peer* peer)
{
    listeners_[key(address, port)] = peer;
}

void FakeClientSocket::unlisten(const std::string& address, int port)
{
    listeners_.erase(key(address, port));
}

Peer* FakeClientSocket::target() const
{
    auto it = listeners_.find(key(Address, Port));
    return it == listeners_.end() ? nullptr : it->second;
}

void FakeClientSocket::Open()
{
    if (state_ != State::Idle)
        return;
    ++opens;
    rx_.clear();
    state_ = State::Connecting;
    const bool answers = target() != nullptr;
    // Opened at 100 with the default delays of 1, the attempt resolves at 101. deliver looks the
    // listener up again, so one added or removed meanwhile decides the result, though not the
    // delay.
    connectDue_ = vloop_.now() + (answers ? connectDelayMs : refuseDelayMs);
    // With -1 deliver returns early and nextDue reports nothing due, so the socket stays
    // Connecting until Close.
    if (!answers && silentHosts.count(Address))
        connectDue_ = -1; // never
}

void FakeClientSocket::Close()
{
    pendingEnd_ = End::None;
    // Taken before the state changes: giving up an unfinished attempt is silent, with no count and
    // no OnDisconnect. rx_ is left alone, so unread bytes last until the next Open.
    const bool wasConnected = state_ == State::Connected;
    state_ = State::Idle;
    peer_ = nullptr;
    if (wasConnected) {
        ++closes;
        if (OnDisconnect)
            OnDisconnect();
    }
}

int FakeClientSocket::SendText(std::string_view text)
{
    return SendBuf(reinterpret_cast<const std::uint8_t*>(text.data()), int(text.size()));
}

int FakeClientSocket::SendBuf(const std::uint8_t* data, int count)
{
    if (state_ != State::Connected)
        return -1;
    // A refused send reaches neither the sent record, onSent nor the peer.
    if (refuseSends > 0) {
        --refuseSends;
        return -1;
    }
    sent.append(reinterpret_cast<const char*>(data), std::size_t(count));
    if (onSent)
        onSent(std::string_view(reinterpret_cast<const char*>(data), std::size_t(count)));
    if (peer_)
        peer_->fromTool(data, std::size_t(count), vloop_.now());
    return count;
}

int FakeClientSocket::ReceiveBuf(std::uint8_t* dest, int count)
{
    return count > 0 ? int(rx_.take(dest, std::size_t(count))) : 0;
}

void FakeClientSocket::dropFromPeer()
{
    if (state_ == State::Connected)
        pendingEnd_ = dropAsError ? End::Reset : End::Close;
}

void FakeClientSocket::resetFromPeer()
{
    if (state_ == State::Connected)
        pendingEnd_ = End::Reset;
}

void FakeClientSocket::endFromPeer(bool reset)
{
    pendingEnd_ = End::None;
    if (state_ != State::Connected)
        return;
    // Idle comes before the callbacks, so a handler sees the socket inactive and may call Open at
    // once.
    state_ = State::Idle;
    if (peer_)
        peer_->linkDropped(vloop_.now());
    peer_ = nullptr;
    ++closes;
    if (reset)
        reportError(SocketError::General, 10054);
    else if (OnDisconnect)
        OnDisconnect();
}

void FakeClientSocket::reportError(SocketError kind, int code)
{
    ++errors_;
    if (OnError)
        OnError(kind, code);
}

void FakeClientSocket::deliver(std::int64_t now)
{
    if (state_ == State::Connecting) {
        if (connectDue_ < 0 || connectDue_ > now)
            return;
        if (Peer* p = target()) {
            state_ = State::Connected;
            peer_ = p;
            p->linkOpened(now);
            if (OnConnect)
                OnConnect();
        } else {
            state_ = State::Idle;
            reportError(SocketError::Connect, 10061); // refused
        }
        return;
    }
    if (state_ != State::Connected || !peer_)
        return;
    Peer* p = peer_;
    const std::string bytes = p->toTool(now);
    if (!bytes.empty())
        rx_.append(bytes);
    // The peer's wish is read before OnRead runs, since that handler can change it.
    const bool peerEnds = p->dropLink() || pendingEnd_ != End::None;
    // An end already pending keeps its own kind; dropAsError and resetsLink decide only for a drop
    // the peer asks for here.
    const bool reset
        = pendingEnd_ == End::Reset || (pendingEnd_ == End::None && (dropAsError || p->resetsLink()));
    // What came before the end is announced before it, and stays readable.
    if (!bytes.empty() && OnRead)
        OnRead();
    // OnRead may have closed or reopened the socket; the end applies only to the connection it was
    // found on.
    if (peerEnds && state_ == State::Connected && peer_ == p)
        endFromPeer(reset);
}

std::int64_t FakeClientSocket::nextDue() const
{
    if (state_ == State::Connecting)
        return connectDue_;
    if (state_ != State::Connected)
        return -1;
    // A refusal is counted in tries, which come one step apart.
    if (pendingEnd_ != End::None || refuseSends > 0 || (peer_ && peer_->dropLink()))
        return vloop_.now();
    return peer_ ? peer_->nextDue() : -1;
}

} // namespace pellomar::test

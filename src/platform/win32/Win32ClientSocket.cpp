/*
 * Runs one TCP client connection on a non-blocking socket, driven by a poll that the event loop
 * calls at each pump. Open() starts the connect and returns; poll() then goes through
 * pollConnect() until the connect is decided, and through pollConnected() while the connection
 * lasts. Errors met in Open() or while sending are stored for a later poll. Outgoing bytes pass
 * through backlog_ and incoming ones through received_, which outlives the socket. Handlers may
 * call Open() or Close() themselves, so attempt_ is compared before work on the old connection
 * goes on.
 */
#include "platform/win32/Win32ClientSocket.h"

#include "platform/win32/WinHeaders.h"

#include <algorithm>
#include <utility>

namespace pellomar {

namespace {

SOCKET s(std::uintptr_t v)
{
    return static_cast<SOCKET>(v);
}

bool wouldBlock(int e)
{
    return e == WSAEWOULDBLOCK || e == WSAEINPROGRESS || e == WSAEALREADY || e == WSAEINTR;
}

} // namespace

Win32ClientSocket::Win32ClientSocket(Win32EventLoop& loop)
    : loop_(loop)
    , socket_(static_cast<std::uintptr_t>(INVALID_SOCKET))
{
    WSADATA data;
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    pollId_ = loop_.addPoll([this] { poll(); });
}

Win32ClientSocket::~Win32ClientSocket()
{
    // The poll captured this, so it must be gone before the object is. WSACleanup() comes after
    // drop() has closed the socket, and only to match a WSAStartup() that succeeded.
    loop_.removePoll(pollId_);
    OnDisconnect = nullptr;
    OnError = nullptr;
    drop();
    if (started_)
        WSACleanup();
}

void Win32ClientSocket::drop()
{
    if (s(socket_) != INVALID_SOCKET)
        closesocket(s(socket_));
    socket_ = static_cast<std::uintptr_t>(INVALID_SOCKET);
    backlog_.clear();
}

void Win32ClientSocket::Open()
{
    // Like setting Active on an active socket: nothing happens.
    if (connecting_ || connected_)
        return;
    ++attempt_;
    drop();
    // Close() and a lost connection leave unread bytes in place; it is the next Open() that
    // discards them.
    received_.clear();
    pendingError_ = 0;
    sendError_ = 0;
    endPending_ = false;

    sockaddr_storage address {};
    int size = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (inet_pton(AF_INET, Address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<u_short>(Port));
        size = sizeof *v4;
    } else if (inet_pton(AF_INET6, Address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<u_short>(Port));
        size = sizeof *v6;
    } else {
        // Not a literal address; looking the name up is not wanted.
        pendingKind_ = SocketError::Connect;
        pendingError_ = WSAHOST_NOT_FOUND;
        return;
    }
    const SOCKET sock = socket(address.ss_family, SOCK_STREAM, IPPROTO_TCP);
    if (sock == INVALID_SOCKET) {
        pendingKind_ = SocketError::Connect;
        pendingError_ = started_ ? WSAGetLastError() : WSANOTINITIALISED;
        return;
    }
    u_long nonBlocking = 1;
    ioctlsocket(sock, FIONBIO, &nonBlocking);
    socket_ = static_cast<std::uintptr_t>(sock);
    connecting_ = true;
    if (connect(sock, reinterpret_cast<const sockaddr*>(&address), size) != 0) {
        const int e = WSAGetLastError();
        if (!wouldBlock(e)) {
            // Reported from the pump, as any outcome of a connect.
            pendingKind_ = SocketError::Connect;
            pendingError_ = e;
        }
    }
}

void Win32ClientSocket::Close()
{
    ++attempt_;
    int end = 0;
    // Bytes already in the system's buffer would vanish with the socket, so they are moved to
    // received_ first. The value of end is ignored: a Close() from our side counts as a disconnect
    // either way.
    if (connected_)
        takeReceived(end);
    const bool wasConnected = connected_ || endPending_;
    connected_ = false;
    endPending_ = false;
    connecting_ = false;
    pendingError_ = 0;
    sendError_ = 0;
    drop();
    if (wasConnected) {
        if (auto handler = OnDisconnect)
            handler();
    }
}

// Resets the state and closes the socket before OnError runs, so the handler finds an inactive
// socket and may call Open() at once.
void Win32ClientSocket::fail(SocketError kind, int code)
{
    ++errors_;
    connecting_ = false;
    connected_ = false;
    pendingError_ = 0;
    sendError_ = 0;
    drop();
    int errorCode = code;
    if (auto handler = OnError)
        handler(kind, errorCode);
}

void Win32ClientSocket::poll()
{
    if (pendingError_ != 0) {
        fail(pendingKind_, pendingError_);
        return;
    }
    if (connecting_)
        pollConnect();
    else if (connected_)
        pollConnected();
}

void Win32ClientSocket::pollConnect()
{
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s(socket_), &writable);
    FD_SET(s(socket_), &failed);
    timeval none {};
    if (select(0, nullptr, &writable, &failed, &none) <= 0)
        return;
    // Winsock reports a failed connect in the exception set, not as writable; SO_ERROR holds the
    // reason, with WSAECONNREFUSED standing in when it reads 0.
    if (FD_ISSET(s(socket_), &failed)) {
        int e = 0;
        int size = sizeof e;
        getsockopt(s(socket_), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&e), &size);
        fail(SocketError::Connect, e != 0 ? e : WSAECONNREFUSED);
        return;
    }
    if (!FD_ISSET(s(socket_), &writable))
        return;
    connecting_ = false;
    connected_ = true;
    const unsigned attempt = attempt_;
    if (auto handler = OnConnect)
        handler();
    // Data may already have followed the connect, so it is read in this same pump, unless the
    // handler closed or reopened the socket.
    if (attempt == attempt_ && connected_)
        pollConnected();
}

bool Win32ClientSocket::takeReceived(int& end)
{
    char buffer[16384];
    for (;;) {
        const int n = recv(s(socket_), buffer, sizeof buffer, 0);
        if (n > 0) {
            received_.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) {
            // An end seen as 0 bytes may still be a reset; the check needs the socket, so it comes
            // before pollConnected() drops it.
            end = resetSeen() ? WSAECONNRESET : 0;
            return false;
        }
        const int e = WSAGetLastError();
        if (wouldBlock(e))
            return true;
        end = e;
        return false;
    }
}

// Windows reports a reset by the peer from recv(); wine reads it as the end
// of the stream and shows the reset only as an error condition of the socket.
bool Win32ClientSocket::resetSeen() const
{
    WSAPOLLFD p {};
    p.fd = s(socket_);
    p.events = POLLRDNORM;
    if (WSAPoll(&p, 1, 0) <= 0 || (p.revents & POLLERR) == 0)
        return false;
    int e = 0;
    int size = sizeof e;
    getsockopt(s(socket_), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&e), &size);
    return e == 0 || e == WSAECONNRESET || e == WSAECONNABORTED;
}

void Win32ClientSocket::pollConnected()
{
    const unsigned attempt = attempt_;
    flushBacklog();
    const std::size_t before = received_.size();
    int end = 0;
    const bool open = takeReceived(end);
    if (!open) {
        // The state changes now; the handlers below run in this same pump.
        connected_ = false;
        endPending_ = true;
        drop();
    }
    if (received_.size() > before) {
        if (auto handler = OnRead)
            handler();
        // A handler that closed (or reopened) has had its say on the end.
        if (attempt != attempt_)
            return;
    }
    if (open) {
        // A send that failed while the receiving side saw nothing yet.
        if (sendError_ != 0)
            fail(SocketError::General, std::exchange(sendError_, 0));
        return;
    }
    // An end seen by the receiving side outranks sendError_, so one broken connection yields one
    // report: OnDisconnect for 0, OnError otherwise.
    endPending_ = false;
    sendError_ = 0;
    if (end == 0) {
        if (auto handler = OnDisconnect)
            handler();
        return;
    }
    ++errors_;
    int errorCode = end;
    if (auto handler = OnError)
        handler(SocketError::General, errorCode);
}

void Win32ClientSocket::flushBacklog()
{
    while (!backlog_.empty() && s(socket_) != INVALID_SOCKET) {
        // The cap of 1 << 20 keeps the length within int: a backlog of 3 MiB takes at least three
        // sends.
        const int n = send(s(socket_), backlog_.data(), static_cast<int>(std::min<std::size_t>(backlog_.size(), 1 << 20)), 0);
        if (n > 0) {
            backlog_.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        const int e = WSAGetLastError();
        if (!wouldBlock(e)) {
            // Only noted here, because write() can reach this inside the caller's own send;
            // pollConnected() reports it if the receiving side still looks open.
            sendError_ = e;
            backlog_.clear();
        }
        return;
    }
}

int Win32ClientSocket::write(const std::uint8_t* data, int count)
{
    if (!connected_ || count < 0)
        return -1;
    backlog_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(count));
    // Start sending now instead of at the next pump.
    flushBacklog();
    return count;
}

int Win32ClientSocket::SendText(std::string_view text)
{
    return write(reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<int>(text.size()));
}

int Win32ClientSocket::SendBuf(const std::uint8_t* data, int count)
{
    // The limit is checked before the block is added, so backlog_ may pass it: with 65535 bytes
    // waiting, a block of 1000 is still taken and makes 66535.
    if (connected_ && backlog_.size() >= kSendBacklog)
        return -1;
    return write(data, count);
}

int Win32ClientSocket::ReceiveBuf(std::uint8_t* dest, int count)
{
    // A negative count becomes 0 and a large one is cut to what is there: asking for 10 with 4
    // buffered copies 4 and returns 4.
    const auto n = std::min(static_cast<std::size_t>(std::max(count, 0)), received_.size());
    std::copy_n(received_.data(), n, dest);
    received_.erase(0, n);
    return static_cast<int>(n);
}

} // namespace pellomar

#include "platform/win32/Win32NetworkStream.h"

#include "platform/win32/ErrorText.h"
#include "platform/win32/WinHeaders.h"

namespace pellomar {

namespace {

SOCKET s(std::uintptr_t v)
{
    return static_cast<SOCKET>(v);
}

bool wouldBlock(int e)
{
    return e == WSAEWOULDBLOCK || e == WSAEINPROGRESS || e == WSAEINTR;
}

} // namespace

Win32NetworkStream::Win32NetworkStream(Win32EventLoop& loop)
    : loop_(loop)
    , socket_(static_cast<std::uintptr_t>(INVALID_SOCKET))
{
    WSADATA data;
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    pollId_ = loop_.addPoll([this] {
        if (isOpen() && !ended_ && readable()) {
            if (auto handler = OnReadable)
                handler();
        }
    });
}

Win32NetworkStream::~Win32NetworkStream()
{
    loop_.removePoll(pollId_);
    close();
    if (started_)
        WSACleanup();
}

NetworkStreamMaker Win32NetworkStream::maker(Win32EventLoop& loop)
{
    return [&loop] { return std::make_unique<Win32NetworkStream>(loop); };
}

bool Win32NetworkStream::isOpen() const
{
    return s(socket_) != INVALID_SOCKET;
}

std::string Win32NetworkStream::resolve(const std::string& host, std::string& why)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0) {
        why = windowsErrorText(unsigned(rc));
        return {};
    }
    std::string address;
    for (const addrinfo* a = found; a && address.empty(); a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        if (a->ai_family == AF_INET) {
            auto* in = reinterpret_cast<sockaddr_in*>(a->ai_addr);
            if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
                address = text;
        } else if (a->ai_family == AF_INET6) {
            auto* in = reinterpret_cast<sockaddr_in6*>(a->ai_addr);
            if (inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text))
                address = text;
        }
    }
    freeaddrinfo(found);
    if (address.empty())
        why = "no IPv4 or IPv6 address";
    return address;
}

std::string Win32NetworkStream::connect(const std::string& address, int port, int timeoutMs)
{
    close();
    sockaddr_storage to {};
    int size = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&to);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&to);
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<u_short>(port));
        size = sizeof *v4;
    } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<u_short>(port));
        size = sizeof *v6;
    } else {
        return "'" + address + "' is not an IPv4 or IPv6 address";
    }
    const SOCKET fd = socket(to.ss_family, SOCK_STREAM, IPPROTO_TCP);
    if (fd == INVALID_SOCKET)
        return windowsErrorText(unsigned(WSAGetLastError()));
    u_long nonBlocking = 1;
    ioctlsocket(fd, FIONBIO, &nonBlocking);
    const BOOL one = TRUE;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), size) != 0 && !wouldBlock(WSAGetLastError())) {
        const std::string why = windowsErrorText(unsigned(WSAGetLastError()));
        closesocket(fd);
        return why;
    }
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(fd, &writable);
    FD_SET(fd, &failed);
    timeval limit { timeoutMs / 1000, (timeoutMs % 1000) * 1000 };
    const int rc = select(0, nullptr, &writable, &failed, &limit);
    int error = 0;
    int len = sizeof error;
    if (rc <= 0 || FD_ISSET(fd, &failed)
        || getsockopt(fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len) != 0 || error != 0) {
        const std::string why = rc == 0 ? "no answer within " + std::to_string(timeoutMs) + " ms"
                                        : windowsErrorText(unsigned(error != 0 ? error : WSAGetLastError()));
        closesocket(fd);
        return why;
    }
    socket_ = static_cast<std::uintptr_t>(fd);
    ended_ = false;
    lastError_.clear();
    return {};
}

void Win32NetworkStream::close()
{
    if (isOpen())
        closesocket(s(socket_));
    socket_ = static_cast<std::uintptr_t>(INVALID_SOCKET);
}

int Win32NetworkStream::send(const std::uint8_t* data, int count)
{
    if (!isOpen())
        return -1;
    const int n = ::send(s(socket_), reinterpret_cast<const char*>(data), count, 0);
    if (n >= 0)
        return n;
    const int e = WSAGetLastError();
    if (wouldBlock(e) || e == WSAENOBUFS)
        return 0;
    lastError_ = windowsErrorText(unsigned(e));
    return -1;
}

int Win32NetworkStream::receive(std::uint8_t* dest, int count)
{
    if (!isOpen())
        return -1;
    const int n = recv(s(socket_), reinterpret_cast<char*>(dest), count, 0);
    if (n > 0)
        return n;
    if (n == 0) {
        lastError_ = "closed by the server";
        ended_ = true;
        return -1;
    }
    const int e = WSAGetLastError();
    if (wouldBlock(e))
        return 0;
    lastError_ = windowsErrorText(unsigned(e));
    ended_ = true;
    return -1;
}

bool Win32NetworkStream::readable() const
{
    fd_set r;
    FD_ZERO(&r);
    FD_SET(s(socket_), &r);
    timeval none { 0, 0 };
    return select(0, &r, nullptr, nullptr, &none) > 0;
}

void Win32NetworkStream::waitReadable(int ms)
{
    if (!isOpen())
        return;
    fd_set r;
    FD_ZERO(&r);
    FD_SET(s(socket_), &r);
    timeval limit { ms / 1000, (ms % 1000) * 1000 };
    select(0, &r, nullptr, nullptr, &limit);
}

} // namespace pellomar

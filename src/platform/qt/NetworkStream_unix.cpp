#include "platform/qt/NetworkStream_unix.h"

#include <QSocketNotifier>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/sockios.h>
#endif

namespace pellomar {

UnixNetworkStream::~UnixNetworkStream()
{
    close();
}

NetworkStreamMaker UnixNetworkStream::maker()
{
    return [] { return std::make_unique<UnixNetworkStream>(); };
}

std::string UnixNetworkStream::resolve(const std::string& host, std::string& why)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0) {
        why = ::gai_strerror(rc);
        return {};
    }
    std::string address;
    for (const addrinfo* a = found; a && address.empty(); a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* bytes = a->ai_family == AF_INET
            ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr)
            : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr);
        if ((a->ai_family == AF_INET || a->ai_family == AF_INET6)
            && ::inet_ntop(a->ai_family, bytes, text, sizeof text))
            address = text;
    }
    ::freeaddrinfo(found);
    if (address.empty())
        why = "no IPv4 or IPv6 address";
    return address;
}

std::string UnixNetworkStream::connect(const std::string& address, int port, int timeoutMs)
{
    close();
    sockaddr_storage to {};
    socklen_t size = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&to);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&to);
    if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(std::uint16_t(port));
        size = sizeof *v4;
    } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(std::uint16_t(port));
        size = sizeof *v6;
    } else {
        return "'" + address + "' is not an IPv4 or IPv6 address";
    }
    const int fd = ::socket(to.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return std::strerror(errno);
    // Small writes (a command, its line end) go at once.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), size) != 0 && errno != EINPROGRESS) {
        const std::string why = std::strerror(errno);
        ::close(fd);
        return why;
    }
    pollfd p { fd, POLLOUT, 0 };
    int rc;
    while ((rc = ::poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) { }
    if (rc == 0) {
        ::close(fd);
        return "no answer within " + std::to_string(timeoutMs) + " ms";
    }
    int error = 0;
    socklen_t len = sizeof error;
    if (rc < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
        const std::string why = std::strerror(error != 0 ? error : errno);
        ::close(fd);
        return why;
    }
    fd_ = fd;
    lastError_.clear();
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
        if (auto handler = OnReadable)
            handler();
    });
    return {};
}

void UnixNetworkStream::close()
{
    notifier_.reset();
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

int UnixNetworkStream::send(const std::uint8_t* data, int count)
{
    if (fd_ < 0)
        return -1;
    const ssize_t n = ::send(fd_, data, std::size_t(count), MSG_NOSIGNAL);
    if (n >= 0)
        return int(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return 0;
    lastError_ = std::strerror(errno);
    return -1;
}

int UnixNetworkStream::receive(std::uint8_t* dest, int count)
{
    if (fd_ < 0)
        return -1;
    const ssize_t n = ::recv(fd_, dest, std::size_t(count), 0);
    if (n > 0)
        return int(n);
    if (n == 0) {
        lastError_ = "closed by the server";
        // The notifier would report the end on every pass of the loop.
        if (notifier_)
            notifier_->setEnabled(false);
        return -1;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return 0;
    lastError_ = std::strerror(errno);
    if (notifier_)
        notifier_->setEnabled(false);
    return -1;
}

int UnixNetworkStream::unsent() const
{
#ifdef SIOCOUTQNSD
    int queued = 0;
    if (fd_ < 0 || ::ioctl(fd_, SIOCOUTQNSD, &queued) != 0)
        return -1;
    return queued;
#else
    return -1;
#endif
}

void UnixNetworkStream::waitReadable(int ms)
{
    if (fd_ < 0)
        return;
    pollfd p { fd_, POLLIN, 0 };
    while (::poll(&p, 1, ms) < 0 && errno == EINTR) { }
}

} // namespace pellomar

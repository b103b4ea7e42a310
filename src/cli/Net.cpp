#include "cli/Net.h"

#include "cli/Host.h"

// The system's own socket headers; the calls are the same on both.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace pellomar::cli {

bool IsIPv6Literal(const std::string& text)
{
    host::StartSockets();
    in6_addr a6 {};
    return ::inet_pton(AF_INET6, text.c_str(), &a6) == 1;
}

ResolvedHost ResolveTcpHost(const std::string& host)
{
    ResolvedHost r;
    // As always: the units listen on 127.0.0.1, whichever order the
    // resolver would give ::1 and 127.0.0.1 in.
    if (host == "localhost") {
        r.address = "127.0.0.1";
        return r;
    }
    host::StartSockets();
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0) {
        r.error = ::gai_strerror(rc);
        return r;
    }
    // The first answer, as a connect by name would take it.
    for (const addrinfo* a = found; a && r.address.empty(); a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        if (a->ai_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
            if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
                r.address = text;
        } else if (a->ai_family == AF_INET6) {
            const auto* in = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
            if (::inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text)) {
                r.address = text;
                r.ipv6 = true;
            }
        }
    }
    ::freeaddrinfo(found);
    if (r.address.empty())
        r.error = "no IPv4 or IPv6 address";
    return r;
}

} // namespace pellomar::cli

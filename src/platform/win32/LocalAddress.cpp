/*
 * Walks the IPv4 adapters reported by the IP Helper API and returns the first usable address as
 * text, or nothing when the query or the search fails.
 */
#include "platform/win32/LocalAddress.h"

#include "platform/win32/WinHeaders.h"

#include <iphlpapi.h>
#include <vector>

namespace pellomar {

std::optional<std::string> localIPv4Address()
{
    const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG r = ERROR_BUFFER_OVERFLOW;
    // A list larger than the 16 KB guess gives ERROR_BUFFER_OVERFLOW and puts the needed length in
    // size; adapters can change between calls, hence up to three tries.
    for (int attempt = 0; attempt < 3 && r == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        r = GetAdaptersAddresses(
            AF_INET, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (r != NO_ERROR)
        return std::nullopt;
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a; a = a->Next) {
        if (a->OperStatus != IfOperStatusUp || a->IfType == IF_TYPE_SOFTWARE_LOOPBACK)
            continue;
        for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
            const sockaddr* sa = u->Address.lpSockaddr;
            if (!sa || sa->sa_family != AF_INET)
                continue;
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(sa);
            // After ntohl() the first number of the dotted form is the top byte, so the whole 127
            // block is skipped on any adapter.
            if ((ntohl(v4->sin_addr.s_addr) >> 24) == 127)
                continue;
            char text[INET_ADDRSTRLEN] = {};
            if (inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text))
                return std::string(text);
        }
    }
    return std::nullopt;
}

} // namespace pellomar

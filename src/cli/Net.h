// Names and addresses of TCP units, on the system's own resolver.
#pragma once

#include <string>

namespace pellomar::cli {

struct ResolvedHost {
    std::string address; // numeric: "127.0.0.1" or "::1"; empty on failure
    bool ipv6 = false;
    std::string error; // the resolver's reason
};

// Looks the host up once (numeric addresses need no lookup); "localhost"
// is 127.0.0.1, as it always was.
ResolvedHost ResolveTcpHost(const std::string& host);

bool IsIPv6Literal(const std::string& text);

} // namespace pellomar::cli

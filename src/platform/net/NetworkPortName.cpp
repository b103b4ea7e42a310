#include "platform/net/NetworkPortName.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace pellomar {

namespace {

constexpr const char* kRfc2217 = "rfc2217://";
constexpr const char* kSocket = "socket://";

bool startsWith(const std::string& text, const char* prefix)
{
    const std::string p(prefix);
    return text.size() >= p.size() && std::equal(p.begin(), p.end(), text.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

bool allOf(const std::string& s, const char* extra)
{
    return std::all_of(s.begin(), s.end(), [extra](char c) {
        return std::isalnum(static_cast<unsigned char>(c))
            || std::string_view(extra).find(c) != std::string_view::npos;
    });
}

} // namespace

bool LooksLikeNetworkPort(const std::string& text)
{
    return startsWith(text, kRfc2217) || startsWith(text, kSocket);
}

std::optional<NetworkPortName> ParseNetworkPortName(const std::string& text, std::string& why)
{
    NetworkPortName name;
    std::string rest;
    if (startsWith(text, kRfc2217)) {
        name.protocol = NetworkPortName::Protocol::Rfc2217;
        rest = text.substr(std::string(kRfc2217).size());
    } else if (startsWith(text, kSocket)) {
        name.protocol = NetworkPortName::Protocol::Raw;
        rest = text.substr(std::string(kSocket).size());
    } else {
        why = "not rfc2217://HOST[:PORT] or socket://HOST:PORT";
        return std::nullopt;
    }
    const std::string form = name.protocol == NetworkPortName::Protocol::Rfc2217 ? "rfc2217://HOST[:PORT]"
                                                                                 : "socket://HOST:PORT";
    // A trailing slash, as URLs often carry, names the same port.
    if (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    std::string port;
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string::npos) {
            why = "an IPv6 address needs its closing ']' in " + form;
            return std::nullopt;
        }
        name.host = rest.substr(1, close - 1);
        const std::string after = rest.substr(close + 1);
        if (!after.empty() && after.front() != ':') {
            why = "':PORT' expected after ']' in " + form;
            return std::nullopt;
        }
        port = after.empty() ? std::string() : after.substr(1);
        if (name.host.empty() || !allOf(name.host, ":.%") || name.host.find(':') == std::string::npos) {
            why = "'" + name.host + "' is not an IPv6 address";
            return std::nullopt;
        }
    } else {
        const auto colon = rest.find(':');
        name.host = rest.substr(0, colon);
        if (colon != std::string::npos)
            port = rest.substr(colon + 1);
        if (rest.find(':', colon == std::string::npos ? rest.size() : colon + 1) != std::string::npos) {
            why = "an IPv6 address goes in brackets, as [::1], in " + form;
            return std::nullopt;
        }
        if (name.host.empty() || !allOf(name.host, "-.") || name.host.front() == '-'
            || name.host.front() == '.' || name.host.size() > 253) {
            why = "'" + name.host + "' is not a host name or address in " + form;
            return std::nullopt;
        }
        if (colon != std::string::npos && port.empty()) {
            why = "PORT missing after ':' in " + form;
            return std::nullopt;
        }
    }
    if (port.empty()) {
        if (name.protocol == NetworkPortName::Protocol::Raw) {
            why = "socket:// needs a PORT: socket://HOST:PORT";
            return std::nullopt;
        }
        name.port = kRfc2217DefaultPort;
        return name;
    }
    if (port.size() > 5 || !allOf(port, "") || port.find_first_not_of("0123456789") != std::string::npos) {
        why = "PORT must be 1-65535 in " + form;
        return std::nullopt;
    }
    name.port = std::atoi(port.c_str());
    if (name.port < 1 || name.port > 65535) {
        why = "PORT must be 1-65535 in " + form;
        return std::nullopt;
    }
    return name;
}

std::string FormatNetworkPortName(const NetworkPortName& name)
{
    const bool ipv6 = name.host.find(':') != std::string::npos;
    return std::string(name.protocol == NetworkPortName::Protocol::Rfc2217 ? kRfc2217 : kSocket)
        + (ipv6 ? "[" + name.host + "]" : name.host) + ":" + std::to_string(name.port);
}

std::optional<std::string> NetworkPortVariable(int n)
{
    const std::string variable = "PELLOMAR_COM" + std::to_string(n);
    const char* value = std::getenv(variable.c_str());
    if (!value || !LooksLikeNetworkPort(value))
        return std::nullopt;
    return std::string(value);
}

} // namespace pellomar

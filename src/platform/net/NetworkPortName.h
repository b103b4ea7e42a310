// Names of serial ports on other machines, where a device can be named:
// rfc2217://HOST[:PORT] (telnet with the COM-PORT-OPTION; PORT 23, telnet's,
// when left out) and socket://HOST:PORT (the port's bytes as they are), HOST
// a name, an IPv4 address or an IPv6 address in brackets.
#pragma once

#include <optional>
#include <string>

namespace pellomar {

struct NetworkPortName {
    enum class Protocol { Rfc2217, Raw };
    Protocol protocol = Protocol::Rfc2217;
    std::string host; // without brackets
    int port = 0;
};

inline constexpr int kRfc2217DefaultPort = 23;

// Whether the text is meant as a network port (it starts with one of the
// two schemes), well formed or not.
bool LooksLikeNetworkPort(const std::string& text);
// The parts, or nothing and why for a text that is not a good name.
std::optional<NetworkPortName> ParseNetworkPortName(const std::string& text, std::string& why);
// "rfc2217://127.0.0.1:2000", "socket://[::1]:2000".
std::string FormatNetworkPortName(const NetworkPortName& name);
// The network port that PELLOMAR_COM<n> names, if it names one (well
// formed or not: parsing it says what is wrong).
std::optional<std::string> NetworkPortVariable(int n);

} // namespace pellomar

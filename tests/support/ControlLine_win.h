// Windows tests talk to their helper on the Linux side (a device, a unit)
// over a loopback TCP line whose address the helper puts in the
// environment: one request line out, one answer line back.
#pragma once

#include "platform/win32/WinHeaders.h"

#include <cstdlib>
#include <string>

namespace pellomar::test {

class ControlLine {
public:
    // `variable` holds "ADDRESS:PORT"; without it the line is not ready.
    explicit ControlLine(const char* variable)
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        const char* where = std::getenv(variable);
        if (!where)
            return;
        const std::string text = where;
        const auto colon = text.rfind(':');
        if (colon == std::string::npos)
            return;
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<u_short>(std::atoi(text.c_str() + colon + 1)));
        if (inet_pton(AF_INET, text.substr(0, colon).c_str(), &a.sin_addr) != 1)
            return;
        sock_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (sock_ != INVALID_SOCKET && connect(sock_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            closesocket(sock_);
            sock_ = INVALID_SOCKET;
        }
    }
    ~ControlLine()
    {
        if (sock_ != INVALID_SOCKET)
            closesocket(sock_);
        WSACleanup();
    }
    ControlLine(const ControlLine&) = delete;
    ControlLine& operator=(const ControlLine&) = delete;

    bool ready() const { return sock_ != INVALID_SOCKET; }

    // The answer line as it came, without its line end; empty when the
    // helper went away.
    std::string exchange(const std::string& request)
    {
        const std::string out = request + "\n";
        send(sock_, out.data(), static_cast<int>(out.size()), 0);
        std::string answer;
        char c;
        while (recv(sock_, &c, 1, 0) == 1 && c != '\n')
            answer += c;
        return answer;
    }

private:
    SOCKET sock_ = INVALID_SOCKET;
};

} // namespace pellomar::test

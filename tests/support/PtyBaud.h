#pragma once
// The baud rate a pseudo-terminal is set to, as whoever holds it set it (a
// ser2net export that a client told the rate): 0 when it cannot be read.
#include <fcntl.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace pellomar::test {

inline int PtyBaud(const std::string& pty)
{
    const int fd = ::open(pty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios t {};
    const bool ok = fd >= 0 && ::tcgetattr(fd, &t) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!ok)
        return 0;
    const speed_t speeds[]
        = { B1200, B2400, B4800, B9600, B19200, B38400, B57600, B115200, B230400, B460800, B921600 };
    const int rates[] = { 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600 };
    for (std::size_t i = 0; i < std::size(speeds); ++i) {
        if (cfgetospeed(&t) == speeds[i])
            return rates[i];
    }
    return 0;
}

} // namespace pellomar::test

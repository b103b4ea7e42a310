/*
 * Asks the terminal driver for its unsent byte count; a negative handle or a failed call counts as
 * 0.
 */
#include "platform/qt/DriverQueue.h"

#include <sys/ioctl.h>
#include <termios.h>

namespace pellomar {

int driverOutputQueued(const QSerialPort& port)
{
    const auto handle = port.handle();
    int queued = 0;
    if (handle < 0 || ::ioctl(handle, TIOCOUTQ, &queued) != 0 || queued < 0)
        return 0;
    return queued;
}

} // namespace pellomar

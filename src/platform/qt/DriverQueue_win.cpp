/*
 * Takes the unsent byte count from the status that ClearCommError() fills in; an invalid handle or
 * failed call gives 0.
 */
#include "platform/qt/DriverQueue.h"

#include <windows.h>

namespace pellomar {

int driverOutputQueued(const QSerialPort& port)
{
    const HANDLE handle = port.handle();
    DWORD errors = 0;
    COMSTAT status {};
    if (handle == INVALID_HANDLE_VALUE || !ClearCommError(handle, &errors, &status))
        return 0;
    return static_cast<int>(status.cbOutQue);
}

} // namespace pellomar

// Bytes the operating system's serial driver still holds for sending
// (DriverQueue_unix.cpp); 0 where the driver cannot tell (pseudo-terminals).
#pragma once

#include <QSerialPort>

namespace pellomar {

int driverOutputQueued(const QSerialPort& port);

} // namespace pellomar

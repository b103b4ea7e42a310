// COM numbers on Windows are the system's own port names.
#include "platform/qt/ComPortNames.h"

#include <QSerialPortInfo>
#include <algorithm>

namespace pellomar {

ComDevice comPortDevice(int n)
{
    if (n < 1 || n > 16)
        return { "", "not mapped" };
    return { "COM" + std::to_string(n), "" };
}

bool comDevicePresent(const std::string& path)
{
    const QString name = QString::fromStdString(path);
    const auto ports = QSerialPortInfo::availablePorts();
    return std::any_of(
        ports.begin(), ports.end(), [&](const QSerialPortInfo& info) { return info.portName() == name; });
}

} // namespace pellomar

#include "cli/DeviceNames.h"

#include "platform/UsbPorts.h"

namespace pellomar::cli {

std::string CheckDeviceName(const std::string& name)
{
    std::string why;
    if (IsUsbName(name) && !ParseUsbName(name, why))
        return "--device: " + why;
    return {};
}

} // namespace pellomar::cli

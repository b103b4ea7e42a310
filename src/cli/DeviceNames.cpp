#include "cli/DeviceNames.h"

#include "platform/UsbPorts.h"
#include "platform/net/NetworkPortName.h"

namespace pellomar::cli {

std::string CheckDeviceName(const std::string& name)
{
    std::string why;
    if (IsUsbName(name) && !ParseUsbName(name, why))
        return "--device: " + why;
    if (LooksLikeNetworkPort(name) && !ParseNetworkPortName(name, why))
        return "--device " + name + ": " + why;
    return {};
}

} // namespace pellomar::cli

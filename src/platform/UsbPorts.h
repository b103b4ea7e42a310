// Serial ports named by what they are: usb:VID:PID[:SERIAL], wherever a
// device is named (--device, a units file's device: lines, PELLOMAR_COM<n>).
// The name is read here, for every system; each system lists its ports in
// its own adapter files and hands the list to FindUsbPort.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellomar {

struct UsbId {
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
    std::string serial; // empty: any serial number
};

// One serial port as the system describes it.
struct SerialPortInfo {
    std::string device; // what opens it: "/dev/ttyUSB0", "COM3"
    std::string byId; // its /dev/serial/by-id/ name, when it has one
    std::vector<int> com; // the COM numbers Pellomar gives it
    bool usb = false;
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
    std::string serial;
    int interfaceNumber = -1; // of a multi-port adapter; -1: not known
    std::string manufacturer;
    std::string product;
    std::string friendlyName; // Windows: "USB Serial Port (COM3)"
    std::optional<bool> inUse; // not known when empty
};

// Whether the text is meant as a usb: name (it begins with "usb:").
bool IsUsbName(std::string_view text);
// usb:VID:PID[:SERIAL] with VID and PID of one to four hexadecimal digits.
// Nothing, with why, for a usb: name that is not well formed.
std::optional<UsbId> ParseUsbName(std::string_view text, std::string& why);
// "usb:0403:6001:PLM001", "usb:2341:0043".
std::string UsbNameText(const UsbId& id);
// "0403:6001".
std::string VidPidText(std::uint16_t vid, std::uint16_t pid);

// Serial numbers compare without regard to letter case: Windows keeps them
// in capitals in its device instance IDs.
bool SameSerial(std::string_view a, std::string_view b);
bool Matches(const UsbId& id, const SerialPortInfo& port);

struct UsbMatch {
    std::optional<SerialPortInfo> port;
    std::string error; // none present, or several: the list
};
// The one port the name reaches. More than one match is refused, with the
// matches listed, so that the wrong unit is never flashed.
UsbMatch FindUsbPort(const UsbId& id, const std::vector<SerialPortInfo>& ports);

// ---- Windows' device information (SetupAPI) ------------------------------------
// What the system answers for one device of the Ports class: kept apart from
// the calls that ask, so that the reading is tried on recorded answers.
struct SetupApiRecord {
    std::string instanceId; // "FTDIBUS\VID_0403+PID_6001+A50285BIA\0000"
    std::string parentInstanceId; // of the device above it, for composite USB devices
    std::string hardwareId; // the first of its hardware IDs
    std::string friendlyName; // "USB Serial Port (COM3)"
    std::string manufacturer; // SPDRP_MFG
    std::string description; // SPDRP_DEVICEDESC
    std::string portName; // the device key's PortName: "COM3"
};
SerialPortInfo PortFromSetupApi(const SetupApiRecord& record);
// The COM number of "COM7" (any letter case); 0 for anything else.
int ComNumberOfName(std::string_view name);

} // namespace pellomar

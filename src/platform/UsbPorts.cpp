#include "platform/UsbPorts.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace pellomar {

namespace {

char lower(char c)
{
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size()
        && std::equal(
            prefix.begin(), prefix.end(), text.begin(), [](char a, char b) { return lower(a) == lower(b); });
}

std::optional<std::uint16_t> hex16(std::string_view text)
{
    if (text.empty() || text.size() > 4)
        return std::nullopt;
    unsigned value = 0;
    for (const char c : text) {
        const char l = lower(c);
        if (l >= '0' && l <= '9')
            value = value * 16 + unsigned(l - '0');
        else if (l >= 'a' && l <= 'f')
            value = value * 16 + unsigned(l - 'a' + 10);
        else
            return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// "VID_0403" and the like, anywhere among the parts of an instance ID,
// separated by the given characters.
std::optional<std::uint16_t> idField(std::string_view text, std::string_view key, std::string_view separators)
{
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find_first_of(separators, at), text.size());
        const std::string_view part = text.substr(at, end - at);
        if (startsWithNoCase(part, key))
            return hex16(part.substr(key.size()));
        at = end + 1;
    }
    return std::nullopt;
}

std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = text.find(separator, at);
        parts.push_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (end == std::string_view::npos)
            return parts;
        at = end + 1;
    }
}

struct UsbInstance {
    std::uint16_t vid = 0, pid = 0;
    int interfaceNumber = -1;
    std::string serial; // empty when the system made the ID up
};

// USB\VID_2341&PID_0043\75833353934351E0E1B1 (the last part is the serial
// number, unless the system made it up: then it holds '&');
// USB\VID_2E8A&PID_000A&MI_00\6&2AB34CD&0&0000 (one interface of a
// composite device: its parent holds the serial number).
std::optional<UsbInstance> usbInstance(std::string_view id)
{
    const auto parts = split(id, '\\');
    if (parts.size() < 2 || !startsWithNoCase(parts[0], "USB"))
        return std::nullopt;
    const auto vid = idField(parts[1], "VID_", "&");
    const auto pid = idField(parts[1], "PID_", "&");
    if (!vid || !pid)
        return std::nullopt;
    UsbInstance u;
    u.vid = *vid;
    u.pid = *pid;
    if (const auto mi = idField(parts[1], "MI_", "&"))
        u.interfaceNumber = *mi;
    else if (parts.size() >= 3 && parts[2].find('&') == std::string_view::npos)
        u.serial = std::string(parts[2]);
    return u;
}

} // namespace

bool IsUsbName(std::string_view text)
{
    return startsWithNoCase(text, "usb:");
}

std::optional<UsbId> ParseUsbName(std::string_view text, std::string& why)
{
    why.clear();
    const std::string form
        = "a USB port is named usb:VID:PID or usb:VID:PID:SERIAL, VID and PID in hexadecimal "
          "(usb:0403:6001:A50285BI); got '"
        + std::string(text) + "'";
    if (!IsUsbName(text)) {
        why = form;
        return std::nullopt;
    }
    const std::string_view rest = text.substr(4);
    const std::size_t first = rest.find(':');
    if (first == std::string_view::npos) {
        why = form;
        return std::nullopt;
    }
    const std::size_t second = rest.find(':', first + 1);
    const auto vid = hex16(rest.substr(0, first));
    const auto pid = hex16(rest.substr(
        first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1));
    UsbId id;
    if (second != std::string_view::npos) {
        id.serial = std::string(rest.substr(second + 1));
        // "usb:0403:6001:" names no serial number: say so rather than take any.
        if (id.serial.empty()) {
            why = form;
            return std::nullopt;
        }
    }
    if (!vid || !pid) {
        why = form;
        return std::nullopt;
    }
    id.vid = *vid;
    id.pid = *pid;
    return id;
}

std::string VidPidText(std::uint16_t vid, std::uint16_t pid)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04x:%04x", unsigned(vid), unsigned(pid));
    return text;
}

std::string UsbNameText(const UsbId& id)
{
    return "usb:" + VidPidText(id.vid, id.pid) + (id.serial.empty() ? "" : ":" + id.serial);
}

bool SameSerial(std::string_view a, std::string_view b)
{
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool Matches(const UsbId& id, const SerialPortInfo& port)
{
    return port.usb && port.vid == id.vid && port.pid == id.pid
        && (id.serial.empty() || SameSerial(id.serial, port.serial));
}

UsbMatch FindUsbPort(const UsbId& id, const std::vector<SerialPortInfo>& ports)
{
    std::vector<const SerialPortInfo*> found;
    for (const SerialPortInfo& p : ports) {
        if (Matches(id, p))
            found.push_back(&p);
    }
    UsbMatch match;
    if (found.size() == 1) {
        match.port = *found.front();
        return match;
    }
    if (found.empty()) {
        match.error = "no USB serial port " + UsbNameText(id) + " is present";
        return match;
    }
    match.error = UsbNameText(id) + " matches " + std::to_string(found.size()) + " ports:";
    for (std::size_t i = 0; i < found.size(); ++i) {
        const SerialPortInfo& p = *found[i];
        match.error += (i == 0 ? " " : ", ") + p.device + " (serial "
            + (p.serial.empty() ? std::string("none") : p.serial)
            + (p.interfaceNumber >= 0 ? ", interface " + std::to_string(p.interfaceNumber) : std::string())
            + ")";
    }
    const bool serialsTell = std::all_of(found.begin(), found.end(), [&](const SerialPortInfo* p) {
        return !p->serial.empty() && std::count_if(found.begin(), found.end(), [&](const SerialPortInfo* q) {
            return SameSerial(q->serial, p->serial);
        }) == 1;
    });
    if (serialsTell && id.serial.empty())
        match.error += "; name one by its serial number, such as "
            + UsbNameText({ id.vid, id.pid, found.front()->serial });
    else
        match.error += "; name the port by its path";
    return match;
}

int ComNumberOfName(std::string_view name)
{
    if (name.size() < 4 || !startsWithNoCase(name, "COM"))
        return 0;
    int n = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9' || n > 100000)
            return 0;
        n = n * 10 + (name[i] - '0');
    }
    return n;
}

SerialPortInfo PortFromSetupApi(const SetupApiRecord& r)
{
    SerialPortInfo info;
    info.friendlyName = r.friendlyName;
    info.manufacturer = r.manufacturer;
    info.product = r.description;
    std::string port = r.portName;
    if (ComNumberOfName(port) == 0) {
        // Without the device key's name, the friendly name ends in "(COM3)".
        const auto open = r.friendlyName.rfind("(COM");
        const auto close = r.friendlyName.rfind(')');
        if (open != std::string::npos && close != std::string::npos && close > open)
            port = r.friendlyName.substr(open + 1, close - open - 1);
    }
    info.device = port;
    if (const int n = ComNumberOfName(port); n > 0)
        info.com.push_back(n);

    const std::optional<UsbInstance> parent = usbInstance(r.parentInstanceId);
    if (const auto self = usbInstance(r.instanceId)) {
        info.usb = true;
        info.vid = self->vid;
        info.pid = self->pid;
        info.interfaceNumber = self->interfaceNumber;
        info.serial = self->serial;
        if (info.serial.empty() && parent && parent->vid == self->vid && parent->pid == self->pid)
            info.serial = parent->serial;
        return info;
    }
    // FTDI's own bus: FTDIBUS\VID_0403+PID_6001+A50285BIA\0000, the serial
    // number followed by the letter of the adapter's channel.
    const auto parts = split(r.instanceId, '\\');
    if (parts.size() >= 2 && startsWithNoCase(parts[0], "FTDIBUS")) {
        const auto vid = idField(parts[1], "VID_", "+");
        const auto pid = idField(parts[1], "PID_", "+");
        if (vid && pid) {
            info.usb = true;
            info.vid = *vid;
            info.pid = *pid;
            const auto fields = split(parts[1], '+');
            std::string serial = fields.size() >= 3 ? std::string(fields[2]) : std::string();
            if (!serial.empty()) {
                const char channel
                    = static_cast<char>(std::toupper(static_cast<unsigned char>(serial.back())));
                if (channel >= 'A' && channel <= 'D') {
                    info.interfaceNumber = channel - 'A';
                    serial.pop_back();
                }
            }
            // The USB device above it holds the serial number as the adapter reports it.
            info.serial = parent && parent->vid == *vid && parent->pid == *pid && !parent->serial.empty()
                ? parent->serial
                : serial;
            return info;
        }
    }
    // A port on another bus (ACPI\PNP0501\0, a virtual port): no USB identity,
    // unless its hardware ID tells one.
    const auto hw = split(r.hardwareId, '\\');
    if (hw.size() >= 2 && startsWithNoCase(hw[0], "USB")) {
        const auto vid = idField(hw[1], "VID_", "&");
        const auto pid = idField(hw[1], "PID_", "&");
        if (vid && pid) {
            info.usb = true;
            info.vid = *vid;
            info.pid = *pid;
        }
    }
    return info;
}

} // namespace pellomar

// COM numbers on Linux and other Unix systems; the rule is told in
// docs/serial-ports.md.
#include "platform/qt/ComPortNames.h"
#include "platform/qt/SystemPorts.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace pellomar {

namespace comports {

namespace {

bool allDigits(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
}

std::string_view withoutDev(std::string_view name)
{
    if (name.starts_with("/dev/"))
        name.remove_prefix(5);
    return name;
}

// Known USB serial adapter names, in COM order.
struct Family {
    std::string_view prefix;
    bool numbered; // the rest of the name is a number
};
constexpr std::array kFamilies {
    Family { "ttyUSB", true },
    Family { "ttyACM", true },
    Family { "cu.usbserial", false },
    Family { "cu.usbmodem", false },
};

} // namespace

bool isConsole(const TtyId& tty, const std::vector<TtyId>& consoles)
{
    const std::string_view name = withoutDev(tty.name);
    // The console alias, the controlling terminal and the virtual terminals.
    if (name == "console" || name == "tty" || (name.starts_with("tty") && allDigits(name.substr(3))))
        return true;
    return std::any_of(consoles.begin(), consoles.end(),
        [&](const TtyId& c) { return withoutDev(c.name) == name || (tty.rdev != 0 && c.rdev == tty.rdev); });
}

std::vector<std::string> defaultRuleDevices(
    const std::vector<std::string>& devNames, const std::vector<TtyId>& consoles)
{
    std::vector<std::string> result;
    for (const Family& family : kFamilies) {
        std::vector<std::string> members;
        for (const std::string& name : devNames) {
            if (!name.starts_with(family.prefix))
                continue;
            const std::string_view rest = std::string_view(name).substr(family.prefix.size());
            if (family.numbered ? !allDigits(rest) : rest.empty())
                continue;
            if (isConsole(TtyId { name, 0 }, consoles))
                continue;
            members.push_back(name);
        }
        const std::size_t skip = family.prefix.size();
        std::sort(members.begin(), members.end(), [&](const std::string& a, const std::string& b) {
            // Numbers by value, so that ttyUSB10 comes after ttyUSB2.
            if (family.numbered && a.size() != b.size())
                return a.size() - skip < b.size() - skip;
            return a < b;
        });
        result.insert(result.end(), members.begin(), members.end());
    }
    return result;
}

ComDevice resolve(int n, const Facts& facts)
{
    if (n < 1 || n > 16)
        return { "", "not mapped", "" };
    if (facts.variable) {
        if (isConsole(facts.variableTarget, facts.consoles))
            return { "", "refused: " + *facts.variable + " is the system console", "" };
        return { *facts.variable, "", "" };
    }
    const std::vector<std::string> devices = defaultRuleDevices(facts.devNames, facts.consoles);
    if (static_cast<std::size_t>(n) > devices.size())
        return { "", "not mapped", "" };
    return { "/dev/" + devices[n - 1], "", "" };
}

ComDevice findByIdentity(const SerialPortInfo& was, const std::vector<SerialPortInfo>& now)
{
    std::vector<const SerialPortInfo*> same;
    for (const SerialPortInfo& p : now) {
        if (p.usb && p.vid == was.vid && p.pid == was.pid && SameSerial(p.serial, was.serial)
            && (was.interfaceNumber < 0 || p.interfaceNumber == was.interfaceNumber))
            same.push_back(&p);
    }
    for (const SerialPortInfo* p : same) {
        if (p->device == was.device)
            return { p->device, "", "" };
    }
    if (same.size() == 1)
        return { same.front()->device, "", "" };
    const std::string what = "USB device " + UsbNameText({ was.vid, was.pid, was.serial });
    if (same.empty())
        return { "", what + " is not back", "" };
    return { "", what + " is back " + std::to_string(same.size()) + " times: cannot tell which is the unit's",
        "" };
}

std::vector<TtyId> parseConsoles(const std::string& procConsoles, const std::string& activeConsoles)
{
    std::vector<TtyId> result;
    std::istringstream lines(procConsoles);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        TtyId tty;
        if (!(words >> tty.name))
            continue;
        std::string word;
        while (words >> word) {
            unsigned major = 0, minor = 0;
            char colon = 0;
            std::istringstream number(word);
            if (word.find(':') != std::string::npos && number >> major >> colon >> minor && colon == ':')
                tty.rdev = makedev(major, minor);
        }
        result.push_back(tty);
    }
    std::istringstream active(activeConsoles);
    std::string name;
    while (active >> name)
        result.push_back(TtyId { name, 0 });
    return result;
}

} // namespace comports

namespace {

std::string readFile(const char* path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

comports::TtyId identify(const std::string& path)
{
    comports::TtyId tty { path, 0 };
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved))
        tty.name = resolved;
    struct stat st { };
    if (::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode))
        tty.rdev = st.st_rdev;
    return tty;
}

std::vector<std::string> listDev()
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir("/dev")) {
        while (const dirent* entry = ::readdir(dir))
            names.emplace_back(entry->d_name);
        ::closedir(dir);
    }
    return names;
}

std::vector<comports::TtyId> systemConsoles()
{
    return comports::parseConsoles(readFile("/proc/consoles"), readFile("/sys/class/tty/console/active"));
}

} // namespace

ComDevice usbPortDevice(const std::string& name)
{
    std::string why;
    const std::optional<UsbId> id = ParseUsbName(name, why);
    if (!id)
        return { "", why, name };
    const auto consoles = systemConsoles();
    const UsbMatch match = FindUsbPort(*id, sysports::listPorts(consoles));
    if (!match.port)
        return { "", match.error, name };
    if (comports::isConsole(identify(match.port->device), consoles))
        return { "", "refused: " + name + " is the system console", name };
    return { match.port->device, "", name };
}

ComDevice comPortDevice(int n)
{
    comports::Facts facts;
    facts.consoles = systemConsoles();
    const std::string variable = "PELLOMAR_COM" + std::to_string(n);
    if (const char* value = std::getenv(variable.c_str()); value && *value) {
        if (n >= 1 && n <= 16 && IsUsbName(value))
            return usbPortDevice(value);
        facts.variable = value;
        facts.variableTarget = identify(value);
    } else {
        facts.devNames = listDev();
    }
    ComDevice device = comports::resolve(n, facts);
    if (facts.variable)
        device.named = *facts.variable;
    return device;
}

std::vector<SerialPortInfo> comPortList()
{
    const auto consoles = systemConsoles();
    std::vector<SerialPortInfo> ports = sysports::listPorts(consoles);
    for (int n = 1; n <= 16; ++n) {
        const ComDevice device = comPortDevice(n);
        if (device.path.empty() || !comDevicePresent(device.path))
            continue;
        char resolved[PATH_MAX];
        const std::string real = ::realpath(device.path.c_str(), resolved) ? resolved : device.path;
        auto at = std::find_if(
            ports.begin(), ports.end(), [&](const SerialPortInfo& p) { return p.device == real; });
        if (at == ports.end()) {
            // A pseudo-terminal, or a device of no USB family that a variable names.
            if (comports::isConsole(identify(real), consoles) || real.rfind("/dev/ttyS", 0) == 0)
                continue;
            ports.push_back(sysports::describeDevice(real));
            at = ports.end() - 1;
        }
        at->com.push_back(n);
    }
    for (SerialPortInfo& p : ports)
        p.inUse = sysports::deviceInUse(p.device);
    return ports;
}

RememberedDevice rememberDevice(const ComDevice& device)
{
    RememberedDevice r;
    r.named = device.named.empty() ? device.path : device.named;
    r.path = device.path;
    struct stat st { };
    r.stableName = IsUsbName(r.named) || (::lstat(r.named.c_str(), &st) == 0 && S_ISLNK(st.st_mode));
    r.was = sysports::describeDevice(device.path);
    return r;
}

ComDevice findDeviceAgain(const RememberedDevice& device)
{
    if (IsUsbName(device.named))
        return usbPortDevice(device.named);
    ComDevice found;
    if (device.stableName || !device.was.usb) {
        // The name itself leads to the device when it is back.
        found = { device.named, comDevicePresent(device.named) ? "" : "not back: " + device.named,
            device.named };
        if (!found.error.empty())
            found.path.clear();
    } else {
        const auto consoles = systemConsoles();
        found = comports::findByIdentity(device.was, sysports::listPorts(consoles));
    }
    if (!found.path.empty() && comports::isConsole(identify(found.path), systemConsoles()))
        return { "", "refused: " + found.path + " is the system console", device.named };
    return found;
}

bool comDevicePresent(const std::string& path)
{
    struct stat st { };
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

} // namespace pellomar

// sysfs, /dev/serial/by-id and /proc as Linux lays them out: a tty's
// /sys/class/tty/NAME/device leads into the device tree, and the USB device
// is the first directory above it that has an idVendor.
#include "platform/qt/SystemPorts.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace pellomar::sysports {

namespace {

std::vector<std::string> entries(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string realPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

bool exists(const std::string& path)
{
    struct stat st { };
    return ::stat(path.c_str(), &st) == 0;
}

// A sysfs attribute: its first line.
std::string attribute(const std::string& dir, const char* name)
{
    std::ifstream in(dir + "/" + name);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

std::string parentOf(const std::string& dir)
{
    const auto slash = dir.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string() : dir.substr(0, slash);
}

std::optional<std::uint16_t> hexAttribute(const std::string& dir, const char* name)
{
    const std::string text = attribute(dir, name);
    if (text.empty() || text.size() > 4)
        return std::nullopt;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, 16);
    if (end != text.c_str() + text.size())
        return std::nullopt;
    return static_cast<std::uint16_t>(v);
}

bool allDigits(const std::string& s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string baseName(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

SerialPortInfo describeDevice(const std::string& path, const Roots& roots)
{
    SerialPortInfo info;
    const std::string real = realPath(path);
    info.device = real.empty() ? path : real;
    const std::string name = baseName(info.device);
    const std::string sysRoot = realPath(roots.sys);
    const std::string device = realPath(roots.sys + "/class/tty/" + name + "/device");
    if (!device.empty() && !sysRoot.empty()) {
        for (std::string dir = device; dir.size() > sysRoot.size(); dir = parentOf(dir)) {
            if (info.interfaceNumber < 0 && exists(dir + "/bInterfaceNumber")) {
                if (const auto n = hexAttribute(dir, "bInterfaceNumber"))
                    info.interfaceNumber = *n;
            }
            const auto vid = hexAttribute(dir, "idVendor");
            const auto pid = hexAttribute(dir, "idProduct");
            if (vid && pid) {
                info.usb = true;
                info.vid = *vid;
                info.pid = *pid;
                info.serial = attribute(dir, "serial");
                info.manufacturer = attribute(dir, "manufacturer");
                info.product = attribute(dir, "product");
                break;
            }
        }
    }
    const std::string byIdDir = roots.dev + "/serial/by-id";
    for (const std::string& link : entries(byIdDir)) {
        if (realPath(byIdDir + "/" + link) == info.device) {
            info.byId = byIdDir + "/" + link;
            break;
        }
    }
    return info;
}

std::vector<SerialPortInfo> listPorts(const std::vector<comports::TtyId>& consoles, const Roots& roots)
{
    const std::vector<std::string> names = entries(roots.sys + "/class/tty");
    const std::vector<std::string> ruleNames = comports::defaultRuleDevices(names, consoles);
    std::vector<SerialPortInfo> ports;
    for (const std::string& name : names) {
        // The machine's own serial ports are never offered: one is its console.
        if (name.rfind("ttyS", 0) == 0 || comports::isConsole(comports::TtyId { name, 0 }, consoles))
            continue;
        const std::string path = roots.dev + "/" + name;
        if (!exists(path))
            continue;
        SerialPortInfo info = describeDevice(path, roots);
        const bool byRule = std::find(ruleNames.begin(), ruleNames.end(), name) != ruleNames.end();
        if (!info.usb && !byRule)
            continue;
        ports.push_back(std::move(info));
    }
    return ports;
}

bool deviceInUse(const std::string& device, const Roots& roots)
{
    const std::string self = std::to_string(::getpid());
    for (const std::string& pid : entries(roots.proc)) {
        if (!allDigits(pid) || pid == self)
            continue;
        const std::string fdDir = roots.proc + "/" + pid + "/fd";
        for (const std::string& fd : entries(fdDir)) {
            char target[PATH_MAX];
            const ssize_t n = ::readlink((fdDir + "/" + fd).c_str(), target, sizeof target - 1);
            if (n > 0 && std::string(target, std::size_t(n)) == device)
                return true;
        }
    }
    const std::string lockName = "LCK.." + baseName(device);
    for (const std::string& dir : roots.lockDirs) {
        std::ifstream in(dir + "/" + lockName);
        long pid = 0;
        if (in >> pid && pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM))
            return true;
    }
    return false;
}

} // namespace pellomar::sysports

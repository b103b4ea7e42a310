// COM numbers on Linux and other Unix systems; the rule is told in
// docs/serial-ports.md.
#include "platform/qt/ComPortNames.h"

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
        return { "", "not mapped" };
    if (facts.variable) {
        if (isConsole(facts.variableTarget, facts.consoles))
            return { "", "refused: " + *facts.variable + " is the system console" };
        return { *facts.variable, "" };
    }
    const std::vector<std::string> devices = defaultRuleDevices(facts.devNames, facts.consoles);
    if (static_cast<std::size_t>(n) > devices.size())
        return { "", "not mapped" };
    return { "/dev/" + devices[n - 1], "" };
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

} // namespace

ComDevice comPortDevice(int n)
{
    comports::Facts facts;
    facts.consoles
        = comports::parseConsoles(readFile("/proc/consoles"), readFile("/sys/class/tty/console/active"));
    const std::string variable = "PELLOMAR_COM" + std::to_string(n);
    if (const char* value = std::getenv(variable.c_str()); value && *value) {
        facts.variable = value;
        facts.variableTarget = identify(value);
    } else {
        facts.devNames = listDev();
    }
    return comports::resolve(n, facts);
}

bool comDevicePresent(const std::string& path)
{
    struct stat st { };
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

} // namespace pellomar

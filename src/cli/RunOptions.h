// The command line of pellomar-run.
#pragma once

#include "cli/Net.h"

#include <array>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

namespace pellomar::cli {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitScriptFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 130;
inline constexpr int kExitHungUp = 129; // SIGHUP, a closed console
inline constexpr int kExitTerminated = 143; // SIGTERM

inline constexpr int kDefaultTcpPort = 3000;

struct TcpTarget {
    std::string host; // a name, an IPv4 address or an IPv6 literal (no brackets)
    int port = kDefaultTcpPort;
};

// HOST[:PORT], [IPV6]:PORT or a bare IPv6 literal; PORT 1..65535, 3000 when
// left out. Nothing for anything else. Names are only checked for their
// characters here; they are looked up by ResolveTcpHost.
std::optional<TcpTarget> ParseTcpTarget(const std::string& text);

// "127.0.0.1:3000" or "[::1]:3000".
std::string HostAndPort(const std::string& address, int port);

// One unit of a run: its name and its link in the forms of the options.
struct UnitLink {
    enum class Kind { Tcp, Com, Device };
    Kind kind = Kind::Tcp;
    std::string text; // as given: "127.0.0.1:3000", "3", "/dev/pts/4"
    std::optional<TcpTarget> tcp;
    int com = 0;
    std::string device;
};

struct UnitEntry {
    std::string name;
    UnitLink link;
};

// "tcp HOST[:PORT]", "com N" or "device PATH", for lines and summaries.
std::string DescribeLink(const UnitLink& link);

// The text of a --units file: "NAME LINK" per line, LINK one of
// tcp:HOST[:PORT], com:N, device:PATH; '#' starts a remark. Units are
// appended to `units`; the result is empty or the first problem.
std::string ParseUnitsText(const std::string& text, std::vector<UnitEntry>& units);

// Names become parts of file names, so only letters, digits, '.', '_' and
// '-' (not starting with '.'), at most 32 characters.
bool ValidUnitName(const std::string& name);

// The script named "-" is standard input, on every system.
inline constexpr std::string_view kStandardInput = "-";

struct RunOptions {
    std::vector<std::string> scripts; // one for a run; one or more for --check
    std::optional<TcpTarget> tcp;
    std::optional<int> com;
    std::optional<std::string> device;
    std::optional<int> baud;
    std::optional<std::string> settings; // unset: LoaderDefault.ini, if present
    std::optional<bool> answer; // unset: not given (a question is cancelled)
    std::optional<std::string> logFile; // with several units: a folder or a pattern with {unit}
    std::optional<std::string> reportFile;
    // Lines of the unit that fail the run: regular expressions (ECMAScript,
    // as std::regex reads them), checked as given.
    std::vector<std::string> failOn;
    std::optional<std::string> eventsFile; // "-": stdout
    std::optional<std::string> junitFile;
    // How a mode that prints for other programs prints: --check "gnu" (the
    // default), "github" or "json"; --list-ports "text" (the default) or "json".
    std::string format;
    // Every unit in the order given; with one unit, tcp/com/device hold its link.
    std::vector<UnitEntry> units;
    // The units came from a --units file (a gang, whatever its size).
    bool unitsFile = false;
    // Hidden: this process runs one unit of several for a parent process.
    std::optional<std::string> childName;
    std::optional<long> childParent; // that parent's process id
    bool childBars = false; // the parent draws progress bars
    bool quiet = false;
    bool verbose = false;
    bool check = false;
    bool listPorts = false; // --list-ports: the system's serial ports, then the end
    bool jsonFormat = false; // --format json

    bool help = false;
    bool version = false;
};

struct ParsedOptions {
    RunOptions options;
    std::string error; // not empty: a usage error
};

// The transcript path of one unit: the pattern with {unit} replaced by its
// name, or NAME.log in the folder; nothing when `log` is neither.
std::optional<std::string> LogPathForUnit(const std::string& log, const std::string& unit);

// args[0] is the program name, as in argv.
ParsedOptions ParseRunOptions(const std::vector<std::string>& args);

std::string RunUsage();

} // namespace pellomar::cli

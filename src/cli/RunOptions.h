// The command line of pellomar-run.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace pellomar::cli {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitScriptFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 130;

inline constexpr int kDefaultTcpPort = 3000;

struct TcpTarget {
    std::array<int, 4> address {};
    int port = kDefaultTcpPort;
};

// HOST[:PORT]: HOST is a dotted IPv4 address or "localhost" (127.0.0.1);
// PORT 1..65535, 3000 when left out. Nothing for anything else.
std::optional<TcpTarget> ParseTcpTarget(const std::string& text);

struct RunOptions {
    std::vector<std::string> scripts; // one for a run; one or more for --check
    std::optional<TcpTarget> tcp;
    std::optional<int> com;
    std::optional<std::string> device;
    std::optional<int> baud;
    std::optional<std::string> settings; // unset: LoaderDefault.ini, if present
    std::optional<bool> answer; // unset: not given (a question is cancelled)
    std::optional<std::string> logFile;
    bool quiet = false;
    bool verbose = false;
    bool check = false;
    bool help = false;
    bool version = false;
};

struct ParsedOptions {
    RunOptions options;
    std::string error; // not empty: a usage error
};

// args[0] is the program name, as in argv.
ParsedOptions ParseRunOptions(const std::vector<std::string>& args);

std::string RunUsage();

} // namespace pellomar::cli

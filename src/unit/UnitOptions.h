// Command line of pellomar-unit, parsed without Qt so it can be tested alone.
#pragma once

#include "unit/UnitModel.h"

#include <string>
#include <vector>

namespace pellomar::unit {

struct UnitOptions {
    UnitConfig model;
    bool tcp = true;
    std::string listenAddress = "127.0.0.1";
    int port = 3000; // 0: any free port
    bool pty = false;
    std::string link; // symlink to the pty's slave
    bool echoTcp = false;
    bool echoPty = true;
    std::string flashDir;
    long long baud = 0; // 0: no pacing
    std::string logFile;
    bool reportTiming = false; // a "timing" line on stdout after each image line
    bool restartReset = false; // a restart resets the TCP link instead of closing it
    // A unit with a USB serial port of its own: the line reenumerateOn resets
    // it, its pty goes away reenumerateAfterMs later and a new one comes back
    // reenumerateMs after that, behind the same link (or reenumerateAs only).
    std::string reenumerateOn;
    int reenumerateAfterMs = 0;
    int reenumerateMs = 2000;
    std::string reenumerateAs;
    bool help = false;
    bool version = false;
};

struct ParseResult {
    UnitOptions options;
    std::string error; // empty on success
};

ParseResult parseUnitOptions(const std::vector<std::string>& args); // args without the program name
std::string unitUsage();

} // namespace pellomar::unit

#include "cli/RunOptions.h"

#include "cli/DeviceNames.h"
#include "cli/Host.h"
#include "cli/RunnerPlatform.h"
#include "cli/UnitLines.h"
#include "platform/FileNames.h"
#include "platform/net/NetworkPortName.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <set>
#include <sstream>

namespace pellomar::cli {

namespace {

std::optional<long long> wholeNumber(const std::string& text, long long lo, long long hi)
{
    long long v = 0;
    const char* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, v);
    if (text.empty() || ec != std::errc() || p != end || v < lo || v > hi)
        return std::nullopt;
    return v;
}

std::optional<std::array<int, 4>> dottedQuad(const std::string& text)
{
    std::array<int, 4> parts {};
    std::size_t pos = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::size_t dot = i < 3 ? text.find('.', pos) : text.size();
        if (dot == std::string::npos)
            return std::nullopt;
        const std::string part = text.substr(pos, dot - pos);
        if (part.size() > 3)
            return std::nullopt;
        const auto n = wholeNumber(part, 0, 255);
        if (!n || part[0] == '+' || part[0] == '-')
            return std::nullopt;
        parts[i] = int(*n);
        pos = dot + 1;
    }
    return parts;
}

const char* const kHelpUsage = R"(Usage: pellomar-run [options] SCRIPT
       pellomar-run --check SCRIPT...
       pellomar-run --list-ports [--format json]

Options:
  --tcp HOST[:PORT]    connect over TCP before the script runs
  --com N              use serial port COM N (1-16)
  --device PATH        use the serial device PATH, or usb:VID:PID[:SERIAL]
  --units FILE         run on every unit listed in FILE
  --baud N             serial baud rate (overrides the settings file)
  --settings FILE      settings file (default: LoaderDefault.ini in the
                       working folder, when it is there)
  --answer ok|cancel   answer to the script's _DQ question without a terminal
  --log FILE           time-stamped transcript: every byte sent and received,
                       every message and status (several units: a folder, or
                       a pattern with {unit})
  --report FILE        write a JSON report of the run (docs/report.md)
  --fail-on PATTERN    fail the run when the unit sends a line that matches
                       PATTERN, an extended regular expression as grep -E
                       takes it (repeatable)
  --events FILE|-      write the run's events as they happen, one JSON object
                       a line (docs/events.md); - is stdout, and the summary
                       of several units then goes to stderr
  --junit FILE         write a JUnit XML test report: a test case per unit;
                       also when the run is stopped
  -q, --quiet          print only messages; no status texts, no progress
  --verbose            also copy what the unit sends to stdout (one unit)
  --check              check the script(s) without a unit and report
                       FILE:LINE: problems
  --list-ports         list the system's serial ports and end
  --format FORMAT      how --check reports: gnu (FILE:LINE: error: ...,
                       the default), github (workflow commands that
                       annotate the lines) or json (one array); how
                       --list-ports lists: text (the default) or json
  -h, --help           show this help
  --version            show the version
)";

const char* const kHelpEpilogue = R"(
Runs one Pellomar script (.sld) against a unit, the way the desktop tool's
"Open script file to read and upload" button does, without windows. The
script - is standard input.
Message boxes print as one line each on stderr ("Pellomar: ..."), status
texts as they change, uploads a progress bar (a line per 10 % when stderr
is not a terminal).

Link (without any, the serial port of the settings file and then COM 1 to 14
are probed; when no unit answers, the script runs on a port the search left
open, or else a line that needs the unit connects over Ethernet to the
address and port of the settings file; the run says which):
  --tcp HOST[:PORT]  HOST a host name, an IPv4 address or an IPv6 address in
                     brackets ([::1]:3000); looked up once before the run;
                     PORT 3000 if left out
@PORTS@                     or a USB serial port by what it is,
                     usb:VID:PID[:SERIAL] (hexadecimal IDs; the serial number
                     may be left out while only one such port is present),
                     found wherever it is; or a serial port on another
                     machine: rfc2217://HOST[:PORT] (telnet with RFC 2217
                     port control, PORT 23 if left out) or socket://HOST:PORT
                     (raw), as ser2net exports them

A unit that resets (a USB serial port of its own) may take its serial device
away for a while: a _WP during which it goes away, or the line before it,
waits for the device to come back, up to 60 s after it went, and opens it
again as it was. PELLOMAR_COM<N> may name a usb: port as well.

Serial ports:
  --list-ports       every serial port the system offers, one per line: the
                     device (and its /dev/serial/by-id name), the COM number
                     Pellomar gives it, VID:PID, serial number, manufacturer,
                     product, whether it is in use (on Windows the system's
                     name for it); the machine's own ttyS ports are never
                     shown; --format json for programs

Several units: give --tcp, --com and --device as often as needed (units
u1, u2, ... in that order) and/or --units FILE, one unit per line as
NAME LINK with LINK tcp:HOST[:PORT], com:N or device:PATH (PATH also
rfc2217://... or socket://...; '#' starts a remark; a units file of one line
runs that one unit the same way). The
script runs on every unit at once, each in its own process; every line shows
its unit's name, and a summary table ends the run on stdout. A unit whose
host name does not resolve is not run; the others are.

The script's _DQ question is asked on the terminal when stdin and stderr are
one and there is one unit; otherwise --answer decides, and without it the
answer is Cancel.

The unit's own verdict: after an upload the tool asks only for the unit's
prompt. What the unit sent from the last block to that prompt is shown as
"upload reply: ..." and kept in the log and the report. --fail-on PATTERN
checks every line the unit sends (without its CR/LF, the echo of a serial
console included): one that matches fails the run at the end of the script
line that is running, as a lost link does ("Script file reading terminated
by user/error(s).", exit status 1), and the report records the pattern and
the line. PATTERN: ^ $ . [a-z] [^...] [[:digit:]] * + ? {n,m} | ( ), also
\d \w \s \b; a leading (?i) ignores letter case. --check takes it too.

A report is written as the run starts ("finished": false, so a run killed
outright never leaves an older run's success in place), when a stop request
ends the run, and at its end. Reports, events and logs are created under
fresh names beside their place and renamed over it: a link found there is
replaced, never written through.

Exit status:
  0    the run ended with "SUCCESS. Reading script file complete" (several
       units: on every unit)
  1    the script stopped, failed or was cancelled (several units: on any
       unit, also one that was not run or whose process died); with
       --check: errors found
  2    usage error, unreadable script or settings file, a report, a JUnit
       report, events or a transcript (--log) that cannot be written in
       full, one unit: a host
       name that does not resolve, or no link
@STOPS@
Examples:
  pellomar-run --tcp 127.0.0.1:3000 examples/demo.sld
@EXAMPLES@  pellomar-run --device rfc2217://127.0.0.1:2000 --baud 115200 flash.sld
  pellomar-run --answer ok --quiet --tcp localhost production.sld
  pellomar-run --units rack.txt --log logs/ --report run.json flash.sld
  pellomar-run --tcp 127.0.0.1:3000 --fail-on '^ERROR' --report run.json flash.sld
  pellomar-run --units rack.txt --events - --junit junit.xml flash.sld
  pellomar-run --check flash.sld
  pellomar-run --check --format github scripts/*.sld
  pellomar-run --device usb:0403:6001:A50285BI flash.sld
  pellomar-run --list-ports --format json
)";

} // namespace

std::optional<TcpTarget> ParseTcpTarget(const std::string& text)
{
    TcpTarget target;
    std::string host = text;
    std::string port;
    bool bracketed = false;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos)
            return std::nullopt;
        host = text.substr(1, close - 1);
        const std::string rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return std::nullopt;
            port = rest.substr(1);
            if (port.empty())
                return std::nullopt;
        }
        bracketed = true;
    } else if (std::count(text.begin(), text.end(), ':') == 1) {
        const auto colon = text.find(':');
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (port.empty())
            return std::nullopt;
    }
    if (!port.empty()) {
        const auto n = wholeNumber(port, 1, 65535);
        if (!n || port[0] == '+')
            return std::nullopt;
        target.port = int(*n);
    }
    if (host.empty())
        return std::nullopt;
    if (bracketed || host.find(':') != std::string::npos) {
        if (!IsIPv6Literal(host))
            return std::nullopt;
    } else if (host.find_first_not_of("0123456789.") == std::string::npos) {
        // Digits and dots only: an IPv4 address, never a name.
        if (!dottedQuad(host))
            return std::nullopt;
    } else {
        const bool nameChars = std::all_of(host.begin(), host.end(),
            [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.'; });
        if (!nameChars || host.front() == '-' || host.front() == '.' || host.size() > 253)
            return std::nullopt;
    }
    target.host = host;
    return target;
}

std::string HostAndPort(const std::string& address, int port)
{
    const bool ipv6 = address.find(':') != std::string::npos;
    return (ipv6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

std::string DescribeLink(const UnitLink& link)
{
    switch (link.kind) {
    case UnitLink::Kind::Tcp:
        return "tcp " + link.text;
    case UnitLink::Kind::Com:
        return "com " + link.text;
    case UnitLink::Kind::Device:
        return "device " + link.text;
    }
    return link.text;
}

bool ValidUnitName(const std::string& name)
{
    if (name.empty() || name.size() > 32 || name.front() == '.')
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
    });
}

namespace {

// The value of one link option; empty when it is good.
std::string takeLink(UnitLink::Kind kind, const std::string& value, UnitLink& link)
{
    link.kind = kind;
    link.text = value;
    switch (kind) {
    case UnitLink::Kind::Tcp:
        link.tcp = ParseTcpTarget(value);
        if (!link.tcp)
            return "--tcp needs HOST[:PORT], HOST a host name, an IPv4 address such as 127.0.0.1 or an IPv6 "
                   "address in brackets such as [::1], PORT 1-65535; got '"
                + value + "'";
        return {};
    case UnitLink::Kind::Com: {
        const auto n = wholeNumber(value, 1, 16);
        if (!n)
            return "--com needs a port number from 1 to 16";
        link.com = int(*n);
        return {};
    }
    case UnitLink::Kind::Device: {
        link.device = value;
        if (value.empty())
            return "--device needs a path";
        return CheckDeviceName(value);
    }
    }
    return {};
}

std::string trimmed(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

} // namespace

std::string ParseUnitsText(const std::string& text, std::vector<UnitEntry>& units)
{
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (const auto hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        line = trimmed(line);
        if (line.empty())
            continue;
        const std::string where = "line " + std::to_string(number) + ": ";
        const auto gap = line.find_first_of(" \t");
        if (gap == std::string::npos)
            return where + "NAME LINK expected";
        UnitEntry unit;
        unit.name = line.substr(0, gap);
        const std::string link = trimmed(line.substr(gap));
        if (!ValidUnitName(unit.name))
            return where + "unit name '" + unit.name
                + "' must be 1-32 letters, digits, '.', '_' or '-', not starting with '.'";
        const auto colon = link.find(':');
        const std::string kind = colon == std::string::npos ? link : link.substr(0, colon);
        const std::string value = colon == std::string::npos ? std::string() : link.substr(colon + 1);
        UnitLink::Kind k;
        if (kind == "tcp")
            k = UnitLink::Kind::Tcp;
        else if (kind == "com")
            k = UnitLink::Kind::Com;
        else if (kind == "device")
            k = UnitLink::Kind::Device;
        else
            return where + "link '" + link + "' must be tcp:HOST[:PORT], com:N or device:PATH";
        if (const std::string why = takeLink(k, value, unit.link); !why.empty())
            return where + why;
        units.push_back(std::move(unit));
    }
    return {};
}

std::string RunUsage()
{
    std::string text = std::string(kHelpUsage) + kHelpEpilogue;
    const SystemHelp help = ThisSystemsHelp();
    for (const auto& [mark, part] : { std::pair { "@PORTS@", help.ports }, std::pair { "@STOPS@", help.stopping },
             std::pair { "@EXAMPLES@", help.examples } })
        text.replace(text.find(mark), std::string_view(mark).size(), part);
    return text;
}

std::optional<std::string> LogPathForUnit(const std::string& log, const std::string& unit)
{
    const std::string mark = "{unit}";
    if (const auto at = log.find(mark); at != std::string::npos) {
        std::string path = log;
        for (auto p = path.find(mark); p != std::string::npos; p = path.find(mark, p + unit.size()))
            path.replace(p, mark.size(), unit);
        return path;
    }
    int error = 0;
    const bool slash = !log.empty() && (log.back() == '/' || log.back() == '\\');
    if (!log.empty() && (slash || host::KindOf(log, error) == host::Kind::Folder))
        return log + (slash ? "" : "/") + unit + ".log";
    return std::nullopt;
}

namespace {

// The link options in the order given; units from them are named u1, u2, ...
std::string takeLinks(const CLI::App& app, const std::array<CLI::Option*, 3>& links, std::vector<UnitEntry>& units)
{
    constexpr UnitLink::Kind kinds[] = { UnitLink::Kind::Tcp, UnitLink::Kind::Com, UnitLink::Kind::Device };
    std::size_t next[3] = { 0, 0, 0 };
    for (const CLI::Option* opt : app.parse_order()) {
        const auto at = std::find(links.begin(), links.end(), opt);
        if (at == links.end())
            continue;
        const auto index = std::size_t(at - links.begin());
        const auto& values = opt->results();
        if (next[index] >= values.size())
            continue;
        UnitEntry unit;
        unit.name = "u" + std::to_string(units.size() + 1);
        if (const std::string why = takeLink(kinds[index], values[next[index]++], unit.link); !why.empty())
            return why;
        units.push_back(std::move(unit));
    }
    return {};
}

// "-tcp" for "--tcp", as the tool always took it: a word after one dash is a
// long option when one has that name.
std::vector<std::string> withLongOptions(const std::vector<std::string>& args, const CLI::App& app)
{
    std::vector<std::string> out;
    bool options = true;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string a = args[i];
        if (a == "--")
            options = false;
        if (i > 0 && options && a.size() > 2 && a[0] == '-' && a[1] != '-') {
            const std::string name = a.substr(1, a.find('=') == std::string::npos ? std::string::npos : a.find('=') - 1);
            if (name.size() > 1 && app.get_option_no_throw("--" + name))
                a = "-" + a;
        }
        out.push_back(std::move(a));
    }
    return out;
}

// The outputs for other programs; empty when they go together.
std::string takeOutputs(const std::vector<std::string>& events, const std::vector<std::string>& junit, RunOptions& o)
{
    if (!events.empty()) {
        o.eventsFile = events.front();
        if (o.eventsFile->empty())
            return "--events needs a file, or - for stdout";
    }
    if (!junit.empty()) {
        o.junitFile = junit.front();
        if (o.junitFile->empty())
            return "--junit needs a file";
    }
    if (o.check && (o.eventsFile || o.junitFile))
        return std::string(o.eventsFile ? "--events" : "--junit") + " is for a run, not for --check";
    const std::pair<const char*, const std::optional<std::string>*> files[] = { { "--log", &o.logFile },
        { "--report", &o.reportFile }, { "--junit", &o.junitFile }, { "--events", &o.eventsFile } };
    for (std::size_t i = 0; i < std::size(files); ++i) {
        for (std::size_t k = i + 1; k < std::size(files); ++k) {
            if (*files[i].second && *files[k].second && **files[i].second == **files[k].second)
                return std::string(files[i].first) + " and " + files[k].first + " name the same file";
        }
    }
    if (o.eventsFile && *o.eventsFile == "-" && o.verbose)
        return "--events - and --verbose would both write to stdout";

    return {};
}

// The form of a mode that prints for other programs; empty when it is one
// the mode has.
std::string takeFormat(const std::vector<std::string>& format, RunOptions& o)
{
    // Each mode that prints for other programs has its own forms.
    struct Mode {
        const char* option;
        bool on;
        std::vector<std::string> forms;
    };
    const Mode modes[] = { { "--check", o.check, { "gnu", "github", "json" } },
        { "--list-ports", o.listPorts, { "text", "json" } } };
    const auto list = [](const std::vector<std::string>& forms) {
        std::string text;
        for (std::size_t i = 0; i < forms.size(); ++i)
            text += (i == 0 ? "" : i + 1 == forms.size() ? " or " : ", ") + forms[i];
        return text;
    };
    for (const Mode& mode : modes) {
        if (!mode.on)
            continue;
        o.format = format.empty() ? mode.forms.front() : format.front();
        if (std::find(mode.forms.begin(), mode.forms.end(), o.format) == mode.forms.end())
            return std::string("--format for ") + mode.option + " must be " + list(mode.forms);
        return {};
    }
    if (!format.empty())
        return std::string("--format is for ") + modes[0].option + " (" + list(modes[0].forms) + ") or "
            + modes[1].option + " (" + list(modes[1].forms) + ")";
    return {};
}

} // namespace

ParsedOptions ParseRunOptions(const std::vector<std::string>& args)
{
    ParsedOptions r;
    RunOptions& o = r.options;
    CLI::App app { "", "pellomar-run" };
    app.set_help_flag();
    app.allow_extras(false);
    // A path such as /tmp/flash.sld is a script, not a Windows-style option.
    app.allow_windows_style_options(false);
    std::vector<std::string> tcp, com, device, baud, settings, answer, log, units, report, events, junit,
        format, child, childParent;
    std::vector<std::string> failOn;
    app.add_option("--fail-on", failOn)
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    auto* tcpOpt = app.add_option("--tcp", tcp);
    auto* comOpt = app.add_option("--com", com);
    auto* deviceOpt = app.add_option("--device", device);
    // Given twice is a mistake, not a choice of the last one: counted below.
    const std::pair<const char*, std::vector<std::string>*> single[]
        = { { "--baud", &baud }, { "--settings", &settings }, { "--answer", &answer }, { "--log", &log },
              { "--units", &units }, { "--report", &report }, { "--events", &events }, { "--junit", &junit },
              { "--format", &format }, { "--child", &child }, { "--child-parent", &childParent } };
    std::vector<CLI::Option*> singles;
    for (const auto& [name, values] : single)
        singles.push_back(app.add_option(name, *values));
    // One value each time an option is given; the script names follow.
    for (CLI::Option* opt : std::vector<CLI::Option*> { tcpOpt, comOpt, deviceOpt })
        opt->expected(1)->allow_extra_args(false)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    for (CLI::Option* opt : singles)
        opt->expected(1)->allow_extra_args(false)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    bool childBars = false;
    app.add_flag("-q,--quiet", o.quiet);
    app.add_flag("--verbose", o.verbose);
    app.add_flag("--check", o.check);
    app.add_flag("--list-ports", o.listPorts);
    app.add_flag("-h,--help", o.help);
    app.add_flag("--version", o.version);
    app.add_flag("--child-bars", childBars);
    app.add_option("SCRIPT", o.scripts);

    std::vector<std::string> list = args.empty() ? std::vector<std::string> { "pellomar-run" } : args;
    list = withLongOptions(list, app);
    // CLI11 wants them last to first.
    std::vector<std::string> reversed(list.rbegin(), list.rend() - 1);
    try {
        app.parse(reversed);
    } catch (const CLI::ExtrasError&) {
        for (const std::string& extra : app.remaining()) {
            if (!extra.empty() && extra[0] == '-') {
                r.error = "unknown option '" + extra + "'";
                return r;
            }
        }
        r.error = "unexpected argument '" + app.remaining().front() + "'";
        return r;
    } catch (const CLI::ParseError& e) {
        r.error = e.what();
        return r;
    }
    if (o.help || o.version)
        return r;

    for (CLI::Option* opt : singles) {
        if (opt->count() > 1) {
            r.error = opt->get_name() + " given more than once";
            return r;
        }
    }
    if (const std::string why = takeFormat(format, o); !why.empty()) {
        r.error = why;
        return r;
    }
    o.jsonFormat = o.listPorts && o.format == "json";
    if (o.listPorts) {
        if (!o.scripts.empty() || tcpOpt->count() + comOpt->count() + deviceOpt->count() > 0 || !units.empty()
            || o.check) {
            r.error = "--list-ports takes no script and no link";
        }
        return r;
    }
    if (const std::string why = takeLinks(app, { tcpOpt, comOpt, deviceOpt }, o.units); !why.empty()) {
        r.error = why;
        return r;
    }
    if (!units.empty()) {
        o.unitsFile = true;
        const std::string& file = units.front();
        int error = 0;
        const host::Kind kind = host::KindOf(file, error);
        const bool readable = kind == host::Kind::Regular || kind == host::Kind::Other;
        std::ifstream in;
        if (readable)
            in.open(FilePath(file), std::ios::binary);
        std::ostringstream content;
        if (in)
            content << in.rdbuf();
        if (!readable || !in || in.bad()) {
            r.error = "cannot read --units file " + file + ": "
                + (kind == host::Kind::Missing ? host::ErrorText(error)
                        : kind == host::Kind::Folder ? std::string("it is a folder")
                                                     : std::string("read error"));
            return r;
        }
        if (const std::string why = ParseUnitsText(content.str(), o.units); !why.empty()) {
            r.error = file + ": " + why;
            return r;
        }
        if (o.units.empty()) {
            r.error = file + ": no units listed";
            return r;
        }
    }
    std::set<std::string> names, linkTexts;
    for (const UnitEntry& u : o.units) {
        if (!names.insert(u.name).second) {
            r.error = "unit name " + u.name + " given twice";
            return r;
        }
        if (!linkTexts.insert(DescribeLink(u.link)).second) {
            r.error = "link " + DescribeLink(u.link) + " given for two units";
            return r;
        }
    }
    if (o.units.size() == 1) {
        const UnitLink& l = o.units.front().link;
        if (l.kind == UnitLink::Kind::Tcp)
            o.tcp = l.tcp;
        else if (l.kind == UnitLink::Kind::Com)
            o.com = l.com;
        else
            o.device = l.device;
    }
    if (!baud.empty()) {
        const auto n = wholeNumber(baud.front(), 50, 4000000);
        if (!n) {
            r.error = "--baud needs a rate from 50 to 4000000";
            return r;
        }
        o.baud = int(*n);
    }
    if (!settings.empty())
        o.settings = settings.front();
    if (!answer.empty()) {
        if (answer.front() != "ok" && answer.front() != "cancel") {
            r.error = "--answer must be ok or cancel";
            return r;
        }
        o.answer = answer.front() == "ok";
    }
    for (const std::string& pattern : failOn) {
        if (const std::string why = FailOnPatternProblem(pattern); !why.empty()) {
            r.error = "--fail-on '" + pattern + "': " + why;
            return r;
        }
        o.failOn.push_back(pattern);
    }
    if (!log.empty())
        o.logFile = log.front();
    if (!report.empty()) {
        o.reportFile = report.front();
        if (o.reportFile->empty()) {
            r.error = "--report needs a file";
            return r;
        }
    }
    if (const std::string why = takeOutputs(events, junit, o); !why.empty()) {
        r.error = why;
        return r;
    }
    if (!child.empty()) {
        o.childName = child.front();
        o.childBars = childBars;
        if (!childParent.empty())
            o.childParent = std::atol(childParent.front().c_str());
    }
    if (o.units.size() > 1 && o.verbose) {
        r.error = "--verbose is for one unit (what several units send would be interleaved)";
        return r;
    }
    if ((o.units.size() > 1 || o.unitsFile) && o.logFile && !LogPathForUnit(*o.logFile, "x")) {
        r.error = "--log with several units needs a folder or a pattern with {unit}, such as logs/{unit}.log";
        return r;
    }

    if (o.scripts.empty()) {
        r.error = "no script given";
        return r;
    }
    if (!o.check && o.scripts.size() > 1) {
        r.error = "one script per run (several only with --check)";
        return r;
    }
    return r;
}

} // namespace pellomar::cli

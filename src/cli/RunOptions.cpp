#include "cli/RunOptions.h"

#include <QCommandLineParser>
#include <QStringList>
#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <netdb.h>
#include <netinet/in.h>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>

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

Options:
  --tcp HOST[:PORT]    connect over TCP before the script runs
  --com N              use serial port COM N (1-16)
  --device PATH        use the serial device PATH
  --units FILE         run on every unit listed in FILE
  --baud N             serial baud rate (overrides the settings file)
  --settings FILE      settings file (default: LoaderDefault.ini in the
                       working folder, when it is there)
  --answer ok|cancel   answer to the script's _DQ question without a terminal
  --log FILE           time-stamped transcript: every byte sent and received,
                       every message and status (several units: a folder, or
                       a pattern with {unit})
  --report FILE        write a JSON report of the run (docs/report.md)
  -q, --quiet          print only messages; no status texts, no progress
  --verbose            also copy what the unit sends to stdout (one unit)
  --check              check the script(s) without a unit and report
                       FILE:LINE: problems
  -h, --help           show this help
  --version            show the version
)";

const char* const kHelpEpilogue = R"(
Runs one Pellomar script (.sld) against a unit, the way the desktop tool's
"Open script file to read and upload" button does, without windows.
Message boxes print as one line each on stderr ("Pellomar: ..."), status
texts as they change, uploads a progress bar (a line per 10 % when stderr
is not a terminal).

Link (without any, the serial port of the settings file and then COM 1 to 14
are probed, and a script line that needs the unit connects over Ethernet to
the address and port of the settings file):
  --tcp HOST[:PORT]  HOST a host name, an IPv4 address or an IPv6 address in
                     brackets ([::1]:3000); looked up once before the run;
                     PORT 3000 if left out
  --com N            COM port N (1-16); PELLOMAR_COM<N> names its device
  --device PATH      a serial device, such as a USB adapter or a pseudo-terminal

Several units: give --tcp, --com and --device as often as needed (units
u1, u2, ... in that order) and/or --units FILE, one unit per line as
NAME LINK with LINK tcp:HOST[:PORT], com:N or device:PATH ('#' starts a
remark; a units file of one line runs that one unit the same way). The
script runs on every unit at once, each in its own process; every line shows
its unit's name, and a summary table ends the run on stdout. A unit whose
host name does not resolve is not run; the others are.

The script's _DQ question is asked on the terminal when stdin and stderr are
one and there is one unit; otherwise --answer decides, and without it the
answer is Cancel.

Exit status:
  0    the run ended with "SUCCESS. Reading script file complete" (several
       units: on every unit)
  1    the script stopped, failed or was cancelled (several units: on any
       unit, also one that was not run or whose process died); with
       --check: errors found
  2    usage error, unreadable script or settings file, a report that cannot
       be written, one unit: a host name that does not resolve, or no link
  130  interrupted (Ctrl-C; stops every unit)
  143  stopped by SIGTERM, 129 by SIGHUP (stops every unit; the summary and
       the report are still written)

Examples:
  pellomar-run --tcp 127.0.0.1:3000 examples/demo.sld
  pellomar-run --device /dev/ttyUSB0 --baud 115200 flash.sld
  PELLOMAR_COM3=/dev/ttyUSB1 pellomar-run --com 3 --log run.log flash.sld
  pellomar-run --answer ok --quiet --tcp localhost production.sld
  pellomar-run --units rack.txt --log logs/ --report run.json flash.sld
  pellomar-run --check flash.sld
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
        in6_addr a6 {};
        if (::inet_pton(AF_INET6, host.c_str(), &a6) != 1)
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

ResolvedHost ResolveTcpHost(const std::string& host)
{
    ResolvedHost r;
    // As always: the units listen on 127.0.0.1, whichever order the
    // resolver would give ::1 and 127.0.0.1 in.
    if (host == "localhost") {
        r.address = "127.0.0.1";
        return r;
    }
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0) {
        r.error = ::gai_strerror(rc);
        return r;
    }
    // The first answer, as a connect by name would take it.
    for (const addrinfo* a = found; a && r.address.empty(); a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        if (a->ai_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
            if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
                r.address = text;
        } else if (a->ai_family == AF_INET6) {
            const auto* in = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
            if (::inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text)) {
                r.address = text;
                r.ipv6 = true;
            }
        }
    }
    ::freeaddrinfo(found);
    if (r.address.empty())
        r.error = "no IPv4 or IPv6 address";
    return r;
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
    case UnitLink::Kind::Device:
        link.device = value;
        if (value.empty())
            return "--device needs a path";
        return {};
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
    return std::string(kHelpUsage) + kHelpEpilogue;
}

namespace {

struct OptionSet {
    QCommandLineOption tcp { "tcp", "Connect over TCP to HOST[:PORT] before the script runs.",
        "HOST[:PORT]" };
    QCommandLineOption com { "com", "Use serial port COM N.", "N" };
    QCommandLineOption device { "device", "Use the serial device PATH.", "PATH" };
    QCommandLineOption baud { "baud", "Serial baud rate (overrides the settings file).", "N" };
    QCommandLineOption settings { "settings",
        "Settings file (default: LoaderDefault.ini in the working folder).", "FILE" };
    QCommandLineOption answer { "answer", "Answer to _DQ questions when there is no terminal: ok or cancel.",
        "ok|cancel" };
    QCommandLineOption log { "log", "Write a time-stamped transcript of every byte and message to FILE.",
        "FILE" };
    QCommandLineOption quiet { QStringList { "q", "quiet" }, "Print only messages, no status or progress." };
    QCommandLineOption verbose { QStringList { "verbose" }, "Also print what the unit sends, on stdout." };
    QCommandLineOption check { "check", "Check the script(s) without a unit; report FILE:LINE: problems." };
    QCommandLineOption help { QStringList { "h", "help" }, "Show this help." };
    QCommandLineOption version { "version", "Show the version." };
    QCommandLineOption units { "units", "Run on every unit listed in FILE (NAME LINK per line).", "FILE" };
    QCommandLineOption report { "report", "Write a JSON report of the run to FILE.", "FILE" };
    QCommandLineOption child { "child", "One unit of several, for the parent process.", "NAME" };
    QCommandLineOption childBars { "child-bars", "The parent draws progress bars." };
    QCommandLineOption childParent { "child-parent", "The parent's process id.", "PID" };

    void addTo(QCommandLineParser& p)
    {
        p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        child.setFlags(QCommandLineOption::HiddenFromHelp);
        childBars.setFlags(QCommandLineOption::HiddenFromHelp);
        childParent.setFlags(QCommandLineOption::HiddenFromHelp);
        for (auto* o : { &tcp, &com, &device, &baud, &settings, &answer, &log, &quiet, &verbose, &check,
                 &help, &version, &units, &report, &child, &childBars, &childParent })
            p.addOption(*o);
        p.addPositionalArgument("SCRIPT", "Script file to run (with --check: to check; several allowed).");
    }
};

std::string text(const QString& s)
{
    return s.toStdString();
}

// The link options in the order given; option units are named u1, u2, ...
std::string takeLinks(const QCommandLineParser& parser, const OptionSet& set, const QStringList& args,
    std::vector<UnitEntry>& units)
{
    const std::pair<const QCommandLineOption*, UnitLink::Kind> kinds[] = {
        { &set.tcp, UnitLink::Kind::Tcp },
        { &set.com, UnitLink::Kind::Com },
        { &set.device, UnitLink::Kind::Device },
    };
    // The parser keeps each option's values in order, not the order
    // between options; the arguments give that.
    std::vector<UnitLink::Kind> order;
    for (const QString& a : args.mid(1)) {
        if (a == "--")
            break;
        for (const auto& [opt, kind] : kinds) {
            const QString name = opt->names().constFirst();
            if (a == "--" + name || a == "-" + name || a.startsWith("--" + name + "=")
                || a.startsWith("-" + name + "="))
                order.push_back(kind);
        }
    }
    std::size_t next[3] = { 0, 0, 0 };
    std::size_t total = 0;
    for (const auto& [opt, kind] : kinds)
        total += std::size_t(parser.values(*opt).size());
    if (order.size() != total) {
        order.clear();
        for (const auto& [opt, kind] : kinds)
            order.insert(order.end(), std::size_t(parser.values(*opt).size()), kind);
    }
    for (const UnitLink::Kind kind : order) {
        const auto index = std::size_t(kind);
        const QStringList values = parser.values(*kinds[index].first);
        UnitEntry unit;
        unit.name = "u" + std::to_string(units.size() + 1);
        if (const std::string why = takeLink(kind, text(values[qsizetype(next[index]++)]), unit.link);
            !why.empty())
            return why;
        units.push_back(std::move(unit));
    }
    return {};
}

} // namespace

std::optional<std::string> LogPathForUnit(const std::string& log, const std::string& unit)
{
    const std::string mark = "{unit}";
    if (const auto at = log.find(mark); at != std::string::npos) {
        std::string path = log;
        for (auto p = path.find(mark); p != std::string::npos; p = path.find(mark, p + unit.size()))
            path.replace(p, mark.size(), unit);
        return path;
    }
    struct stat st { };
    if (!log.empty() && (log.back() == '/' || (::stat(log.c_str(), &st) == 0 && S_ISDIR(st.st_mode))))
        return log + (log.back() == '/' ? "" : "/") + unit + ".log";
    return std::nullopt;
}

ParsedOptions ParseRunOptions(const std::vector<std::string>& args)
{
    ParsedOptions r;
    RunOptions& o = r.options;
    QCommandLineParser parser;
    OptionSet set;
    set.addTo(parser);
    QStringList list;
    for (const auto& a : args)
        list << QString::fromStdString(a);
    if (list.isEmpty())
        list << "pellomar-run";
    if (!parser.parse(list)) {
        r.error = text(parser.errorText());
        return r;
    }
    o.help = parser.isSet(set.help);
    o.version = parser.isSet(set.version);
    if (o.help || o.version)
        return r;
    o.quiet = parser.isSet(set.quiet);
    o.verbose = parser.isSet(set.verbose);
    o.check = parser.isSet(set.check);
    for (const QString& s : parser.positionalArguments())
        o.scripts.push_back(text(s));

    // An option given twice is a mistake, not a choice of the last one;
    // the links may be given once per unit.
    for (const auto* opt :
        { &set.baud, &set.settings, &set.answer, &set.log, &set.units, &set.report, &set.child }) {
        if (parser.values(*opt).size() > 1) {
            r.error = "--" + text(opt->names().constLast()) + " given more than once";
            return r;
        }
    }
    if (const std::string why = takeLinks(parser, set, list, o.units); !why.empty()) {
        r.error = why;
        return r;
    }
    if (parser.isSet(set.units)) {
        o.unitsFile = true;
        const std::string file = text(parser.value(set.units));
        std::error_code ec;
        const bool folder = std::filesystem::is_directory(file, ec);
        errno = 0;
        std::ifstream in;
        if (!folder)
            in.open(file, std::ios::binary);
        std::ostringstream content;
        if (in)
            content << in.rdbuf();
        if (folder || !in || in.bad()) {
            const int err = folder ? EISDIR : errno;
            r.error = "cannot read --units file " + file + ": " + (err != 0 ? std::strerror(err) : "read error");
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
    std::set<std::string> names, links;
    for (const UnitEntry& u : o.units) {
        if (!names.insert(u.name).second) {
            r.error = "unit name " + u.name + " given twice";
            return r;
        }
        if (!links.insert(DescribeLink(u.link)).second) {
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
    if (parser.isSet(set.baud)) {
        const auto n = wholeNumber(text(parser.value(set.baud)), 50, 4000000);
        if (!n) {
            r.error = "--baud needs a rate from 50 to 4000000";
            return r;
        }
        o.baud = int(*n);
    }
    if (parser.isSet(set.settings))
        o.settings = text(parser.value(set.settings));
    if (parser.isSet(set.answer)) {
        const std::string a = text(parser.value(set.answer));
        if (a != "ok" && a != "cancel") {
            r.error = "--answer must be ok or cancel";
            return r;
        }
        o.answer = a == "ok";
    }
    if (parser.isSet(set.log))
        o.logFile = text(parser.value(set.log));
    if (parser.isSet(set.report)) {
        o.reportFile = text(parser.value(set.report));
        if (o.reportFile->empty()) {
            r.error = "--report needs a file";
            return r;
        }
    }
    if (parser.isSet(set.child)) {
        o.childName = text(parser.value(set.child));
        o.childBars = parser.isSet(set.childBars);
        if (parser.isSet(set.childParent))
            o.childParent = std::atol(text(parser.value(set.childParent)).c_str());
    }
    if (o.units.size() > 1 && o.verbose) {
        r.error = "--verbose is for one unit (what several units send would be interleaved)";
        return r;
    }
    if (o.units.size() > 1 && o.logFile && !LogPathForUnit(*o.logFile, "x")) {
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

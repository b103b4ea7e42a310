#include "cli/RunOptions.h"

#include <QCommandLineParser>
#include <QStringList>
#include <charconv>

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
  --baud N             serial baud rate (overrides the settings file)
  --settings FILE      settings file (default: LoaderDefault.ini in the
                       working folder, when it is there)
  --answer ok|cancel   answer to the script's _DQ question without a terminal
  --log FILE           time-stamped transcript: every byte sent and received,
                       every message and status
  -q, --quiet          print only messages; no status texts, no progress
  --verbose            also copy what the unit sends to stdout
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

Link (at most one; without any, the serial port of the settings file and
then COM 1 to 14 are probed, and a script line that needs the unit connects
over Ethernet to the address and port of the settings file):
  --tcp HOST[:PORT]  HOST is an IPv4 address or localhost; PORT 3000 if left out
  --com N            COM port N (1-16); PELLOMAR_COM<N> names its device
  --device PATH      a serial device, such as a USB adapter or a pseudo-terminal

The script's _DQ question is asked on the terminal when stdin and stderr are
one; otherwise --answer decides, and without it the answer is Cancel.

Exit status:
  0    the run ended with "SUCCESS. Reading script file complete"
  1    the script stopped, failed or was cancelled; with --check: errors found
  2    usage error, unreadable script or settings file, or no link
  130  interrupted (Ctrl-C)

Examples:
  pellomar-run --tcp 127.0.0.1:3000 examples/demo.sld
  pellomar-run --device /dev/ttyUSB0 --baud 115200 flash.sld
  PELLOMAR_COM3=/dev/ttyUSB1 pellomar-run --com 3 --log run.log flash.sld
  pellomar-run --answer ok --quiet --tcp 192.0.2.20 production.sld
  pellomar-run --check flash.sld
)";

} // namespace

std::optional<TcpTarget> ParseTcpTarget(const std::string& text)
{
    std::string host = text;
    TcpTarget target;
    if (const auto colon = text.rfind(':'); colon != std::string::npos) {
        host = text.substr(0, colon);
        const auto port = wholeNumber(text.substr(colon + 1), 1, 65535);
        if (!port || text[colon + 1] == '+')
            return std::nullopt;
        target.port = int(*port);
    }
    if (host == "localhost") {
        target.address = { 127, 0, 0, 1 };
        return target;
    }
    const auto quad = dottedQuad(host);
    if (!quad)
        return std::nullopt;
    target.address = *quad;
    return target;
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

    void addTo(QCommandLineParser& p)
    {
        p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        for (auto* o : { &tcp, &com, &device, &baud, &settings, &answer, &log, &quiet, &verbose, &check,
                 &help, &version })
            p.addOption(*o);
        p.addPositionalArgument("SCRIPT", "Script file to run (with --check: to check; several allowed).");
    }
};

std::string text(const QString& s)
{
    return s.toStdString();
}

} // namespace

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

    // An option given twice is a mistake, not a choice of the last one.
    for (const auto* opt :
        { &set.tcp, &set.com, &set.device, &set.baud, &set.settings, &set.answer, &set.log }) {
        if (parser.values(*opt).size() > 1) {
            r.error = "--" + text(opt->names().constLast()) + " given more than once";
            return r;
        }
    }
    if (parser.isSet(set.tcp)) {
        o.tcp = ParseTcpTarget(text(parser.value(set.tcp)));
        if (!o.tcp) {
            r.error = "--tcp needs HOST[:PORT], HOST an IPv4 address such as 127.0.0.1 or localhost, PORT "
                      "1-65535; got '"
                + text(parser.value(set.tcp)) + "'";
            return r;
        }
    }
    if (parser.isSet(set.com)) {
        const auto n = wholeNumber(text(parser.value(set.com)), 1, 16);
        if (!n) {
            r.error = "--com needs a port number from 1 to 16";
            return r;
        }
        o.com = int(*n);
    }
    if (parser.isSet(set.device)) {
        o.device = text(parser.value(set.device));
        if (o.device->empty()) {
            r.error = "--device needs a path";
            return r;
        }
    }
    if (int(o.tcp.has_value()) + int(o.com.has_value()) + int(o.device.has_value()) > 1) {
        r.error = "give at most one of --tcp, --com and --device";
        return r;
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

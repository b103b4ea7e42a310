#include "unit/UnitOptions.h"

#include <charconv>
#include <functional>
#include <map>

namespace pellomar::unit {

namespace {

bool toInteger(const std::string& text, long long lo, long long hi, long long* out)
{
    long long v = 0;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, v);
    if (ec != std::errc() || p != end || text.empty() || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

bool toOnOff(const std::string& text, bool* out)
{
    if (text == "on") {
        *out = true;
        return true;
    }
    if (text == "off") {
        *out = false;
        return true;
    }
    return false;
}

} // namespace

std::string unitUsage()
{
    return R"(Usage: pellomar-unit [options]

A simulated Pellomar unit: a command-line loader with an application mode
(prompt #) and a loader mode (prompt >), queries, and flash uploads checked
by their 16-bit byte sum. Serves one model over TCP and/or a pseudo-terminal.
On start it prints "tcp ADDRESS:PORT", "pty PATH", "link NAME" and "ready"
on stdout; each finished upload prints "image ADDRESS SIZE ok|bad-checksum".

Links:
  --port N                TCP port (default 3000; 0 picks a free port)
  --listen ADDR           address to listen on (default 127.0.0.1)
  --no-tcp                do not serve TCP
  --pty                   serve a pseudo-terminal and print its path
  --link NAME             make NAME a symlink to the pseudo-terminal (implies --pty)
  --echo-tcp on|off       echo typed characters on TCP (default off)
  --echo-pty on|off       echo typed characters on the pty (default on)
  --baud N                read at most N/10 bytes per second from the link

Unit:
  --prompt-app C          application prompt (default #)
  --prompt-loader C       loader prompt (default >)
  --loader-command TEXT   line that enters loader mode (default LOADR)
  --run-command TEXT      line that leaves loader mode (default RUN)
  --upload-word W         first word of an upload header (default LF)
  --start-in-loader       start in loader mode
  --reply QUERY=ANSWER    answer QUERY with ANSWER (repeatable; replaces a default)
  --reply-delay MS        latency of every answer (default 2)
  --data-timeout MS       abort an upload whose data stops this long (default 10000)
  --flash-dir DIR         write each good image to DIR/image-ADDRESS.bin

Faults:
  --silent                never send anything
  --ignore-loader         ignore the loader command
  --no-prompt-after-upload  never show a prompt again after an upload
  --drop-after N          drop the link after N data bytes of an upload
  --stall-cts             stop reading the link once an upload's data begins
  --flood N               answer the next query with N bytes of garbage
  --restart-on TEXT       the line TEXT restarts the unit: it takes no notice of
                          input from then on, 1 s later its TCP link drops and it
                          stops listening (a pty stays open, the unit silent), and
                          --restart-ms after the line it listens again, a fresh unit
                          in its start mode (images kept)
  --restart-ms MS         how long a restart takes (default 5000; at least 1000)
  --restart-reset         a restart resets the TCP link (RST), as a unit whose
                          network stack restarts does, instead of closing it
  --reenumerate-on TEXT   the line TEXT resets a unit with a USB serial port of
                          its own: it takes no notice of input from then on, its
                          pty closes (and its --link goes) --reenumerate-after
                          later, and --reenumerate-ms after that a new pty opens
                          behind the same link, a fresh unit in its start mode
                          (images kept); prints "gone" and then the new "pty"
                          and "link" lines
  --reenumerate-after MS  from the line to the pty's going (default 0)
  --reenumerate-ms MS     how long the pty stays away (default 2000)
  --reenumerate-as NAME   the new pty comes back behind NAME only, the old link
                          stays away (a device whose name changes)

Other:
  --log FILE              write a transcript of the link to FILE
  --report-timing         after each image line print "timing ADDRESS SIZE FIRST LAST HEADER":
                          when the first and last data bytes and the end of the
                          header line were read (ms since start)
  --help                  show this text
  --version               show the version
)";
}

ParseResult parseUnitOptions(const std::vector<std::string>& args)
{
    ParseResult r;
    UnitOptions& o = r.options;
    UnitConfig& m = o.model;

    using Handler = std::function<std::string(const std::string&)>;
    const std::map<std::string, std::function<void()>> flags = {
        { "--no-tcp", [&] { o.tcp = false; } },
        { "--pty", [&] { o.pty = true; } },
        { "--start-in-loader", [&] { m.startInLoader = true; } },
        { "--silent", [&] { m.silent = true; } },
        { "--ignore-loader", [&] { m.ignoreLoaderCommand = true; } },
        { "--no-prompt-after-upload", [&] { m.noPromptAfterUpload = true; } },
        { "--stall-cts", [&] { m.stallCts = true; } },
        { "--restart-reset", [&] { o.restartReset = true; } },
        { "--report-timing", [&] { o.reportTiming = true; } },
        { "--help", [&] { o.help = true; } },
        { "--version", [&] { o.version = true; } },
    };
    auto integer = [](long long lo, long long hi, auto set) -> Handler {
        return [=](const std::string& v) -> std::string {
            long long n = 0;
            if (!toInteger(v, lo, hi, &n))
                return "must be a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
            set(n);
            return {};
        };
    };
    auto character = [](char* target) -> Handler {
        return [=](const std::string& v) -> std::string {
            if (v.size() != 1)
                return "must be one character";
            *target = v[0];
            return {};
        };
    };
    auto text = [](std::string* target) -> Handler {
        return [=](const std::string& v) -> std::string {
            *target = v;
            return {};
        };
    };
    auto onOff = [](bool* target) -> Handler {
        return [=](const std::string& v) -> std::string {
            return toOnOff(v, target) ? "" : "must be on or off";
        };
    };
    const std::map<std::string, Handler> valued = {
        { "--port", integer(0, 65535, [&](long long n) { o.port = static_cast<int>(n); }) },
        { "--listen", text(&o.listenAddress) },
        { "--link",
            [&](const std::string& v) -> std::string {
                if (v.empty())
                    return "must not be empty";
                o.link = v;
                o.pty = true;
                return {};
            } },
        { "--echo-tcp", onOff(&o.echoTcp) },
        { "--echo-pty", onOff(&o.echoPty) },
        { "--baud", integer(1, 100000000, [&](long long n) { o.baud = n; }) },
        { "--prompt-app", character(&m.appPrompt) },
        { "--prompt-loader", character(&m.loaderPrompt) },
        { "--loader-command", text(&m.loaderCommand) },
        { "--run-command", text(&m.runCommand) },
        { "--upload-word", text(&m.uploadWord) },
        { "--reply",
            [&](const std::string& v) -> std::string {
                const auto eq = v.find('=');
                if (eq == std::string::npos || eq == 0)
                    return "must be QUERY=ANSWER";
                m.replies[v.substr(0, eq)] = v.substr(eq + 1);
                return {};
            } },
        { "--reply-delay", integer(0, 60000, [&](long long n) { m.replyDelayMs = static_cast<int>(n); }) },
        { "--data-timeout",
            integer(1, 3600000, [&](long long n) { m.dataIdleTimeoutMs = static_cast<int>(n); }) },
        { "--flash-dir", text(&o.flashDir) },
        { "--drop-after", integer(0, UnitModel::MaxImageSize, [&](long long n) { m.dropAfterBytes = n; }) },
        { "--flood", integer(0, UnitModel::MaxFlood, [&](long long n) { m.floodBytes = n; }) },
        { "--restart-on", text(&m.restartCommand) },
        { "--restart-ms", integer(1000, 3600000, [&](long long n) { m.restartMs = static_cast<int>(n); }) },
        { "--log", text(&o.logFile) },
        { "--reenumerate-on", text(&o.reenumerateOn) },
        { "--reenumerate-after",
            integer(0, 3600000, [&](long long n) { o.reenumerateAfterMs = static_cast<int>(n); }) },
        { "--reenumerate-ms",
            integer(0, 3600000, [&](long long n) { o.reenumerateMs = static_cast<int>(n); }) },
        { "--reenumerate-as",
            [&](const std::string& v) -> std::string {
                if (v.empty())
                    return "must not be empty";
                o.reenumerateAs = v;
                return {};
            } },
    };

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool hasValue = false;
        if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            hasValue = true;
        }
        if (auto f = flags.find(name); f != flags.end()) {
            if (hasValue) {
                r.error = name + " takes no value";
                return r;
            }
            f->second();
            continue;
        }
        auto h = valued.find(name);
        if (h == valued.end()) {
            r.error = "unknown option " + args[i];
            return r;
        }
        if (!hasValue) {
            if (i + 1 >= args.size()) {
                r.error = name + " needs a value";
                return r;
            }
            value = args[++i];
        }
        if (const std::string e = h->second(value); !e.empty()) {
            r.error = name + " " + e;
            return r;
        }
    }
    if (o.help || o.version)
        return r;
    if (!o.tcp && !o.pty) {
        r.error = "nothing to serve: --no-tcp needs --pty";
        return r;
    }
    if (!o.reenumerateOn.empty()) {
        if (!m.restartCommand.empty()) {
            r.error = "--reenumerate-on and --restart-on are two kinds of reset: give one";
            return r;
        }
        if (!o.pty) {
            r.error = "--reenumerate-on needs --pty or --link";
            return r;
        }
        // The model's restart: no notice of input until it is over.
        m.restartCommand = o.reenumerateOn;
        m.restartMs = o.reenumerateAfterMs + o.reenumerateMs;
    } else if (!o.reenumerateAs.empty()) {
        r.error = "--reenumerate-as needs --reenumerate-on";
        return r;
    }
    if (const std::string e = UnitModel::validate(m); !e.empty())
        r.error = e;
    return r;
}

} // namespace pellomar::unit

#include "cli/Runner.h"

#include "app/Application.h"
#include "cli/Console.h"
#include "cli/ConsoleOperator.h"
#include "cli/ConsoleTerminal.h"
#include "cli/Gang.h"
#include "cli/ProgressReporter.h"
#include "cli/QueryWatch.h"
#include "cli/RunReport.h"
#include "cli/Transcript.h"
#include "platform/qt/QtClientSocket.h"
#include "platform/qt/QtEventLoop.h"
#include "platform/qt/QtSerialPort.h"
#include "script/ScriptCheck.h"

#include <QCoreApplication>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pellomar::cli {

namespace {

constexpr const char* kSuccessStatus = "SUCCESS. Reading script file complete";
constexpr int kHighestCom = 16;

extern "C" void onInterrupt(int signal)
{
    // Only async-signal-safe calls here; the terminal's settings were never
    // changed, so there is nothing to restore but the bar's line.
    if (Console::barOnScreen) [[maybe_unused]]
        const ssize_t a = ::write(STDERR_FILENO, "\n", 1);
    static const char text[] = "pellomar-run: interrupted\n";
    [[maybe_unused]] const ssize_t b = ::write(STDERR_FILENO, text, sizeof text - 1);
    ::_exit(128 + signal);
}

// Ctrl-C, and the ways a line controller or service manager stops a run.
void catchInterrupt()
{
    struct sigaction sa { };
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    for (const int signal : { SIGINT, SIGTERM, SIGHUP })
        ::sigaction(signal, &sa, nullptr);
}

// Empty when the file can be read, otherwise why not; reads nothing. A
// pipe or FIFO is only asked about: opening it may wait for its writer, and
// what a check read would be lost to the run.
std::string unreadable(const std::string& path)
{
    struct stat st { };
    if (::stat(path.c_str(), &st) != 0)
        return std::strerror(errno);
    if (S_ISDIR(st.st_mode))
        return std::strerror(EISDIR);
    if (!S_ISREG(st.st_mode))
        return ::access(path.c_str(), R_OK) == 0 ? std::string() : std::strerror(errno);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    ::close(fd);
    return {};
}

bool regularFile(const std::string& path)
{
    struct stat st { };
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The script reader's own text for a script it cannot open, then why.
std::string cannotOpenScript(const std::string& path, const std::string& why)
{
    return "Error opening file " + path + " for read. " + why;
}

// The four fields of the Ethernet dialog for an address. The dialog takes
// IPv4 only; for an IPv6 address it gets 0.0.0.0, which the runner's socket
// replaces by the address itself.
std::array<std::string, 4> dialogFields(const std::string& address)
{
    std::array<std::string, 4> fields { "0", "0", "0", "0" };
    if (address.find(':') != std::string::npos)
        return fields;
    std::size_t pos = 0;
    for (auto& f : fields) {
        const auto dot = address.find('.', pos);
        f = address.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
        pos = dot == std::string::npos ? address.size() : dot + 1;
    }
    return fields;
}

// One event line to the parent in a single write, so that lines of one
// child never mix.
void sendToParent(const RunEvent& event)
{
    const std::string line = EncodeEvent(event);
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += std::size_t(n);
    }
}

// A COM number for --device: one whose PELLOMAR_COM<n> is not set, so that
// the mapping of the serial adapter names the device for this process only.
int comForDevice(const std::string& path)
{
    for (int n = kHighestCom; n >= 1; --n) {
        const std::string name = "PELLOMAR_COM" + std::to_string(n);
        const char* value = std::getenv(name.c_str());
        if (value && *value)
            continue;
        ::setenv(name.c_str(), path.c_str(), 1);
        return n;
    }
    return 0;
}

// `byNumber`: the port was named by its COM number, so the port probe's own
// text names it; a --device path is behind a number the user never gave.
int connectSerial(Application& app, int com, const std::string& what, bool byNumber, Console& console)
{
    auto& M = app.FlashFileLoaderForm;
    if (!app.P.serial.IsPortAvailable(com)) {
        if (byNumber)
            console.error("pellomar-run: Note: COM Port #" + std::to_string(com)
                + " is not responding/being used by other applications. No such device");
        else
            console.error("pellomar-run: " + what + ": no such device");
        return kExitUsage;
    }
    const int found = M.check_com(com);
    if (!app.P.serial.isOpen()) {
        const std::string why = app.P.serial.lastError();
        console.error("pellomar-run: " + what + " cannot be opened" + (why.empty() ? "" : ": " + why));
        return kExitUsage;
    }
    if (found <= 0)
        console.info("No prompt from the unit on " + what + " yet; the script's own lines decide.");
    return kExitSuccess;
}

int connectLink(Application& app, const RunOptions& o, const std::string& tcpAddress, Console& console)
{
    auto& M = app.FlashFileLoaderForm;
    if (o.tcp) {
        auto& dialog = app.ClientSocketForm;
        const auto fields = dialogFields(tcpAddress);
        for (std::size_t i = 0; i < 4; ++i)
            dialog.IPEdit[i].text = fields[i];
        dialog.PortNumberTxEdit.text = std::to_string(o.tcp->port);
        dialog.ConnectButtonClick();
        if (!app.P.socket.Active()) {
            console.error("pellomar-run: no connection to " + HostAndPort(tcpAddress, o.tcp->port));
            return kExitUsage;
        }
        return kExitSuccess;
    }
    if (o.com)
        return connectSerial(app, *o.com, "COM " + std::to_string(*o.com), true, console);
    if (o.device) {
        const int n = comForDevice(*o.device);
        if (n == 0) {
            console.error("pellomar-run: --device needs one of PELLOMAR_COM1 to PELLOMAR_COM16 unset");
            return kExitUsage;
        }
        return connectSerial(app, n, *o.device, false, console);
    }

    // As the desktop tool starts: the configured port, then the search.
    if (M.SkipStartupSearch)
        return kExitSuccess;
    int result;
    if (M.ConfiguredComPort == 0)
        result = M.process_com();
    else if (M.check_com(M.ConfiguredComPort) > 0)
        result = 1;
    else
        result = M.process_com();
    if (result == -1 && !app.P.serial.isOpen()) {
        const auto& d = app.ClientSocketForm;
        console.info("No unit on a serial port; the script connects over Ethernet to " + d.IPEdit[0].text
            + "." + d.IPEdit[1].text + "." + d.IPEdit[2].text + "." + d.IPEdit[3].text + ":"
            + d.PortNumberTxEdit.text + " when a line needs the unit.");
    }
    return kExitSuccess;
}

std::optional<std::string> readWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return text.str();
}

} // namespace

int CheckScripts(const RunOptions& options)
{
    script::CheckOptions check;
    check.fileExists = [](const std::string& path) {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (f)
            std::fclose(f);
        return f != nullptr;
    };
    int status = kExitSuccess;
    for (const std::string& file : options.scripts) {
        const auto text = readWholeFile(file);
        if (!text) {
            const std::string why = unreadable(file);
            std::fprintf(stderr, "pellomar-run: %s\n",
                cannotOpenScript(file, why.empty() ? std::strerror(EIO) : why).c_str());
            status = kExitUsage;
            continue;
        }
        const auto findings = script::CheckScript(*text, check);
        int errors = 0, warnings = 0;
        for (const auto& f : findings) {
            const bool isError = f.severity == script::CheckFinding::Severity::Error;
            (isError ? errors : warnings)++;
            std::printf(
                "%s:%lld: %s: %s\n", file.c_str(), f.line, isError ? "error" : "warning", f.message.c_str());
        }
        if (!options.quiet) {
            if (findings.empty())
                std::printf("%s: no problems found\n", file.c_str());
            else
                std::printf("%s: %d error%s, %d warning%s\n", file.c_str(), errors, errors == 1 ? "" : "s",
                    warnings, warnings == 1 ? "" : "s");
        }
        if (errors > 0 && status == kExitSuccess)
            status = kExitScriptFailed;
    }
    std::fflush(stdout);
    return status;
}

int RunScript(Application& app, const RunOptions& o, const std::string& tcpAddress, Console& console)
{
    auto& M = app.FlashFileLoaderForm;
    if (o.settings)
        M.SettingsPath = *o.settings;
    M.VersionLabel.text = kVersionText;
    M.ReadSettings();
    if (o.baud)
        M.SetBaudMenu(*o.baud);
    M.SetAwaitedPrompt(M.PromptCharB);

    if (const int status = connectLink(app, o, tcpAddress, console); status != kExitSuccess)
        return status;

    // As the script button starts a run: no keep-alive line end may fall
    // between an upload's header and its data.
    M.CCHECKTimer1->setEnabled(false);
    M.KeepAliveEnabled = 0;
    M.ClearScriptLines();
    app.ProgressForm.CancelRequested = 0;
    M.ScriptFilePath = o.scripts.front();
    M.read_ini();

    if (M.StatusText == kSuccessStatus)
        return kExitSuccess;
    console.error("pellomar-run: the script did not complete (exit status 1)");
    return kExitScriptFailed;
}

int RunProgram(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication qt(argc, argv);

    const ParsedOptions parsed = ParseRunOptions(std::vector<std::string>(argv, argv + argc));
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "pellomar-run: %s\nTry pellomar-run --help.\n", parsed.error.c_str());
        return kExitUsage;
    }
    const RunOptions& o = parsed.options;
    if (o.help) {
        std::fputs(RunUsage().c_str(), stdout);
        return kExitSuccess;
    }
    if (o.version) {
        std::printf("pellomar-run %s\n", PELLOMAR_VERSION_TEXT);
        return kExitSuccess;
    }
    if (o.check)
        return CheckScripts(o);

    const std::string& script = o.scripts.front();
    if (const std::string why = unreadable(script); !why.empty()) {
        std::fprintf(stderr, "pellomar-run: %s\n", cannotOpenScript(script, why).c_str());
        return kExitUsage;
    }
    if (o.settings) {
        if (const std::string why = unreadable(*o.settings); !why.empty()) {
            std::fprintf(
                stderr, "pellomar-run: cannot read settings file %s: %s\n", o.settings->c_str(), why.c_str());
            return kExitUsage;
        }
    }
    if (o.reportFile && !o.childName) {
        if (const std::string why = CheckReportPath(*o.reportFile); !why.empty()) {
            std::fprintf(stderr, "pellomar-run: cannot write report %s: %s\n", o.reportFile->c_str(), why.c_str());
            return kExitUsage;
        }
    }
    // A units file is a gang of any size: the same table, names and report.
    if ((o.units.size() > 1 || o.unitsFile) && !o.childName)
        return RunUnits(o, QCoreApplication::applicationFilePath().toStdString());
    if (o.childParent) {
        // A unit of several never outlives the run that started it, however
        // that run ends (killed outright included).
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != *o.childParent)
            return kExitInterrupted;
    }

    const std::int64_t startMs = UtcNowMs();
    std::string tcpAddress;
    if (o.tcp) {
        const ResolvedHost host = ResolveTcpHost(o.tcp->host);
        if (!host.error.empty()) {
            std::fprintf(
                stderr, "pellomar-run: cannot resolve %s: %s\n", o.tcp->host.c_str(), host.error.c_str());
            return kExitUsage;
        }
        tcpAddress = host.address;
    }
    const bool child = o.childName.has_value();
    UnitRecord record;
    record.name = child ? *o.childName : o.units.empty() ? "u1" : o.units.front().name;
    record.link = o.units.empty() ? "settings file" : DescribeLink(o.units.front().link);
    record.address = tcpAddress;
    record.startMs = startMs;
    std::optional<std::string> logPath = o.logFile;
    if (o.logFile) {
        if (auto perUnit = LogPathForUnit(*o.logFile, record.name))
            logPath = perUnit;
    }
    record.transcript = logPath;
    std::FILE* logFile = nullptr;
    if (logPath) {
        logFile = std::fopen(logPath->c_str(), "w");
        if (!logFile) {
            std::fprintf(
                stderr, "pellomar-run: cannot write log %s: %s\n", logPath->c_str(), std::strerror(errno));
            return kExitUsage;
        }
        // Whole lines reach the file at once, so an interrupted run keeps them.
        std::setvbuf(logFile, nullptr, _IOLBF, 0);
    }
    catchInterrupt();

    // Nothing below is torn down: the run ends the process through the
    // event loop, as the desktop tool does.
    auto* loop = new QtEventLoop;
    auto* transcript = new Transcript(*loop);
    // A unit of several prints nothing itself: its lines go to the parent.
    const bool errTerminal = child ? o.childBars : ::isatty(STDERR_FILENO) == 1;
    auto* console = new Console(child ? nullptr : stderr, errTerminal, o.quiet, *transcript);
    if (child)
        console->setObserver(sendToParent);
    else if (o.reportFile)
        console->setObserver([&record](const RunEvent& e) { ApplyEvent(record, e); });
    auto* serial = new LoggingSerialPort(*loop, *new QtSerialPort(*loop), *transcript);
    auto* socket = new LoggingClientSocket(*new QtClientSocket, *transcript);
    if (tcpAddress.find(':') != std::string::npos)
        socket->AddressOverride = tcpAddress;
    auto* terminal = new ConsoleTerminal(o.verbose ? stdout : nullptr);
    const bool askOnTerminal = !child && errTerminal && ::isatty(STDIN_FILENO) == 1;
    auto* op = new ConsoleOperator(*console, *loop, askOnTerminal, o.answer.value_or(false));
    auto* platform = new Platform { *loop, *serial, *socket, *terminal, *op };
    auto* app = new Application(*platform);

    auto& M = app->FlashFileLoaderForm;
    M.OnViewChanged = [&M, console, last = std::string()]() mutable {
        if (M.StatusText != last) {
            last = M.StatusText;
            console->status(last);
        }
    };
    app->InfoForm.OnChanged = [app, console] {
        if (app->InfoForm.Visible)
            console->info(app->InfoForm.Label1);
    };
    auto* progress = new ProgressReporter(*app, *console, [transcript] { return transcript->handed(); });
    app->ProgressForm.OnChanged = [progress] { progress->changed(); };
    auto* queries = new QueryWatch(M, *console);
    const bool watchQueries = child || o.reportFile;
    // Without a log or a report nobody reads the transcript: no sink, no cost.
    if (logFile || watchQueries) {
        transcript->setSink([logFile, queries, watchQueries](std::string_view line) {
            if (logFile) {
                std::fwrite(line.data(), 1, line.size(), logFile);
                std::fputc('\n', logFile);
            }
            if (watchQueries)
                queries->line(line);
        });
    }

    // A script that cannot be read again (a pipe) is hashed as the run reads it.
    Sha256 scriptHash;
    const bool hashAsRead = o.reportFile && !child && !regularFile(script);
    if (hashAsRead)
        M.OnScriptBytes = [&scriptHash](std::string_view bytes) { scriptHash.add(bytes); };
    transcript->note("run", "pellomar-run " PELLOMAR_VERSION_TEXT " " + script);
    int status = RunScript(*app, o, tcpAddress, *console);
    queries->finish();
    transcript->note("run", "exit status " + std::to_string(status));
    if (logFile)
        std::fflush(logFile);
    if (o.reportFile && !child) {
        record.endMs = UtcNowMs();
        record.exitStatus = status;
        RunReport report { script, hashAsRead ? scriptHash.hex() : Sha256OfFile(script), startMs, record.endMs,
            status, { record } };
        if (const std::string why = WriteFileAtomically(*o.reportFile, ReportJson(report)); !why.empty()) {
            console->error("pellomar-run: cannot write report " + *o.reportFile + ": " + why);
            status = kExitUsage;
        }
    }
    console->finish();
    loop->exitProcess(status);
    return status; // not reached
}

} // namespace pellomar::cli

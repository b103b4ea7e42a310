#include "cli/UnitRun.h"

#include "app/Application.h"
#include "cli/Console.h"
#include "cli/ConsoleOperator.h"
#include "cli/ConsoleTerminal.h"
#include "cli/Host.h"
#include "cli/ProgressReporter.h"
#include "cli/QueryWatch.h"
#include "cli/RunReport.h"
#include "cli/RunnerPlatform.h"
#include "cli/Transcript.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace pellomar::cli {

namespace {

constexpr const char* kSuccessStatus = "SUCCESS. Reading script file complete";

void onStop(int status)
{
    // Where a signal handler runs: the terminal's settings were never
    // changed, so there is nothing to restore but the bar's line.
    if (Console::barOnScreen)
        host::WriteStderrRaw("\n");
    host::WriteStderrRaw("pellomar-run: interrupted\n");
    host::ExitNow(status);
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

// `byNumber`: the port was named by its COM number, so the port probe's own
// text names it; a --device is behind a number the user may never have given.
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
        std::string why;
        const int n = ComNumberForDevice(*o.device, why);
        if (n == 0) {
            console.error("pellomar-run: " + why);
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

// Settings, link and the script on an application whose platform is ready.
int runScript(Application& app, const RunOptions& o, const RunPlan& plan, const std::string& tcpAddress,
    Console& console)
{
    auto& M = app.FlashFileLoaderForm;
    if (plan.settings)
        M.SettingsPath = *plan.settings;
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
    M.ScriptFilePath = plan.script;
    M.read_ini();

    if (M.StatusText == kSuccessStatus)
        return kExitSuccess;
    console.error("pellomar-run: the script did not complete (exit status 1)");
    return kExitScriptFailed;
}

} // namespace

void RunUnit(const RunOptions& o, const RunPlan& plan, int& argc, char** argv)
{
    const std::int64_t startMs = UtcNowMs();
    const bool child = o.childName.has_value();
    const PlannedUnit* unit = plan.units.empty() ? nullptr : &plan.units.front();
    const std::string tcpAddress = unit ? unit->address : std::string();
    UnitRecord record;
    record.name = child ? *o.childName : unit ? unit->entry.name : "u1";
    record.link = unit ? DescribeLink(unit->entry.link) : "settings file";
    record.address = tcpAddress;
    record.startMs = startMs;
    std::optional<std::string> logPath;
    if (o.logFile)
        logPath = unit ? unit->logPath : LogPathForUnit(*o.logFile, record.name).value_or(*o.logFile);
    record.transcript = logPath;
    std::FILE* logFile = nullptr;
    if (logPath) {
        std::string why;
        logFile = host::ReplaceFileForWriting(*logPath, why);
        if (!logFile) {
            std::fprintf(stderr, "pellomar-run: cannot write log %s: %s\n", logPath->c_str(), why.c_str());
            host::ExitNow(kExitUsage);
        }
        // Whole lines reach the file at once, so an interrupted run keeps them.
        std::setvbuf(logFile, nullptr, _IOLBF, 1024);
    }
    host::OnStopRequest(onStop);

    // Nothing below is torn down: the run ends the process through the
    // event loop, as the desktop tool does.
    RunnerPlatform& platform = *MakeRunnerPlatform(argc, argv).release();
    EventLoop& loop = platform.loop();
    auto* transcript = new Transcript(loop);
    // A unit of several prints nothing itself: its lines go to the parent,
    // one event a write, so that lines of several units never mix.
    const bool errTerminal = child ? o.childBars : host::StderrIsTerminal();
    auto* console = new Console(child ? nullptr : stderr, errTerminal, o.quiet, *transcript);
    if (child)
        console->setObserver([](const RunEvent& e) { host::WriteStderr(EncodeEvent(e)); });
    else if (o.reportFile)
        console->setObserver([&record](const RunEvent& e) { ApplyEvent(record, e); });
    auto* serial = new LoggingSerialPort(loop, platform.serial(), *transcript);
    auto* socket = new LoggingClientSocket(platform.socket(), *transcript);
    if (tcpAddress.find(':') != std::string::npos)
        socket->AddressOverride = tcpAddress;
    auto* terminal = new ConsoleTerminal(o.verbose ? stdout : nullptr);
    const bool askOnTerminal = !child && errTerminal && host::StdinIsTerminal();
    auto* op = new ConsoleOperator(
        *console, loop, askOnTerminal, o.answer.value_or(false), [&platform] { return platform.localIPv4(); });
    auto* bundle = new Platform { loop, *serial, *socket, *terminal, *op };
    auto* app = new Application(*bundle);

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
    transcript->OnHanded = [progress](std::string_view bytes) { progress->handed(bytes); };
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
    const bool hashAsRead = o.reportFile && !child && !plan.scriptIsFile;
    if (hashAsRead)
        M.OnScriptBytes = [&scriptHash](std::string_view bytes) { scriptHash.add(bytes); };
    transcript->note("run", "pellomar-run " PELLOMAR_VERSION_TEXT " " + o.scripts.front());
    int status = runScript(*app, o, plan, tcpAddress, *console);
    queries->finish();
    transcript->note("run", "exit status " + std::to_string(status));
    if (logFile)
        std::fflush(logFile);
    if (o.reportFile && !child) {
        record.endMs = UtcNowMs();
        record.exitStatus = status;
        const std::string& script = o.scripts.front();
        RunReport report { script, hashAsRead ? scriptHash.hex() : Sha256OfFile(script), startMs, record.endMs,
            status, { record } };
        if (const std::string why = WriteFileAtomically(*o.reportFile, ReportJson(report)); !why.empty()) {
            console->error("pellomar-run: cannot write report " + *o.reportFile + ": " + why);
            status = kExitUsage;
        }
    }
    console->finish();
    loop.exitProcess(status);
    host::ExitNow(status); // not reached: the loop ends the process
}

} // namespace pellomar::cli

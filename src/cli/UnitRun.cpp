#include "cli/UnitRun.h"

#include "app/Application.h"
#include "cli/Console.h"
#include "cli/ConsoleOperator.h"
#include "cli/ConsoleTerminal.h"
#include "cli/EventStream.h"
#include "cli/Host.h"
#include "cli/ProgressReporter.h"
#include "cli/QueryWatch.h"
#include "cli/RunOutputs.h"
#include "cli/RunReport.h"
#include "cli/RunnerPlatform.h"
#include "cli/Transcript.h"
#include "cli/TranscriptSetup.h"
#include "cli/UnitLines.h"
#include "platform/FileNames.h"
#include "platform/net/NetworkPortName.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace pellomar::cli {

namespace {

constexpr const char* kSuccessStatus = "SUCCESS. Reading script file complete";

void sayInterrupted()
{
    // Where a signal handler runs: the terminal's settings were never
    // changed, so there is nothing to restore but the bar's line.
    if (Console::barOnScreen)
        host::WriteStderrRaw("\n");
    host::WriteStderrRaw("pellomar-run: interrupted\n");
}

void onStop(int status)
{
    sayInterrupted();
    host::ExitNow(status);
}

// The status a stop request stands for, once one came to a run that keeps
// a record for other programs; set where a signal handler runs.
std::atomic<int> gStopStatus { 0 };

void onStopWithRecord(int status)
{
    sayInterrupted();
    gStopStatus.store(status);
}

// What one unit's run tells other programs, as it stands: the report, the
// JUnit report and the events. The report is written as the run starts,
// saying that the run has not finished (a run killed outright leaves
// that), when a stop request ends the run, and at the end; the JUnit report
// and the events' ends when a stop request ends it, and at the end. The
// record is changed on the run's thread and read by the thread that waits
// for a stop request, under the one lock; events are written under it too,
// so a stop never cuts one.
class UnitOutputs {
public:
    UnitOutputs(const RunOptions& o, const RunPlan& plan, std::int64_t startMs)
        : options_(o)
        , events_(plan.events.get())
        , script_(o.scripts.front())
        , failOn_(o.failOn)
        , startMs_(startMs)
        , hashAtEnd_(plan.scriptIsFile)
    {
    }

    std::recursive_mutex mutex;
    UnitRecord record; // under the lock
    std::string scriptSha256; // set before the end, for a script read once

    EventStream* events() const { return events_; }

    // The report as the run stands; `exitStatus` unset: not finished.
    RunReport report(std::optional<int> exitStatus) const
    {
        const std::int64_t now = UtcNowMs();
        UnitRecord unit = record;
        unit.endMs = now;
        unit.exitStatus = exitStatus;
        // While the run has not finished, the script is not hashed yet: the
        // run may change it, or read it from a pipe.
        const std::string sha = !exitStatus ? std::string()
            : hashAtEnd_                    ? Sha256OfFile(script_)
                                            : scriptSha256;
        return { script_, sha, startMs_, now, exitStatus, { unit }, failOn_ };
    }

    // Empty when written (or there is none to write), else why not. Call
    // with the lock held.
    std::string writeReport(std::optional<int> exitStatus) const
    {
        if (!options_.reportFile)
            return {};
        return WriteFileAtomically(*options_.reportFile, ReportJson(report(exitStatus)));
    }

    // The end of every output, once, with the lock held: the status to end
    // with (2 when one could not be written, unless the run was stopped).
    int finish(int status, bool stopped, const std::function<void(const std::string&)>& say)
    {
        const RunReport last = report(status);
        if (options_.reportFile) {
            if (const std::string why = WriteFileAtomically(*options_.reportFile, ReportJson(last));
                !why.empty()) {
                say("pellomar-run: cannot write report " + *options_.reportFile + ": " + why);
                if (!stopped)
                    status = kExitUsage;
            }
        }
        status = FinishOutputs(options_, last, events_, status, stopped, say);
        if (events_) {
            // The unit's end as the report has it, then the run's.
            events_->unitEnd(last.units.front());
            events_->runEnd(status);
        }
        return status;
    }

    // Waits, on a thread of its own, for a stop request; then ends the
    // outputs as the run stands and ends the process with its status.
    void watchForStop()
    {
        std::thread([this] {
            while (gStopStatus.load() == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const int status = gStopStatus.load();
            // Held by the run itself from its last report to its end.
            std::lock_guard<std::recursive_mutex> lock(mutex);
            const RunEvent said { "error", { std::to_string(UtcNowMs()), "pellomar-run: interrupted" } };
            ApplyEvent(record, said);
            if (events_)
                events_->event(record, said);
            finish(status, true, [](const std::string& text) { host::WriteStderr(text + "\n"); });
            host::ExitNow(status);
        }).detach();
    }

private:
    const RunOptions& options_;
    EventStream* events_;
    std::string script_;
    std::vector<std::string> failOn_;
    std::int64_t startMs_;
    bool hashAtEnd_;
};

// An upload's reply on one line: its lines joined by " / ", blank ones
// left out, control characters escaped; a long one (a unit that echoes
// the data it took for commands) by its start and its end, where the
// verdict and the prompt are. The transcript and the report keep it whole.
std::string ReplyText(const std::string& reply)
{
    constexpr std::size_t kShown = 120;
    std::string out;
    std::size_t start = 0;
    while (start <= reply.size()) {
        const std::size_t end = std::min(reply.find_first_of("\r\n", start), reply.size());
        if (end > start)
            out += (out.empty() ? "" : " / ") + OneLine(std::string_view(reply).substr(start, end - start));
        start = end + 1;
    }
    if (out.empty())
        return "(nothing)";
    if (out.size() > 2 * kShown + 5)
        out = out.substr(0, kShown) + " ... " + out.substr(out.size() - kShown) + " ("
            + std::to_string(reply.size()) + " bytes)";
    return out;
}

// The transcript file. Every line is written whole or the transcript is
// broken: the first failure is said at once and recorded, nothing more is
// written to it, and the run ends with exit status 2.
struct TranscriptFile {
    std::FILE* file = nullptr;
    std::string path;
    std::string error; // why it broke; empty while it is whole
};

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

// Where the lines of a script without a link option go, once the search
// (or its skip) has left the link as it is: the port the search left open,
// on which no unit answered yet, or the Ethernet dialog's address.
std::string WhatTheScriptUses(Application& app, const std::string& why)
{
    if (app.P.serial.isOpen())
        return why + "; the script runs on COM " + std::to_string(app.P.serial.comNumber())
            + ", which the search left open, and its own lines decide.";
    const auto& d = app.ClientSocketForm;
    return why + "; the script connects over Ethernet to " + d.IPEdit[0].text + "." + d.IPEdit[1].text + "."
        + d.IPEdit[2].text + "." + d.IPEdit[3].text + ":" + d.PortNumberTxEdit.text
        + " when a line needs the unit.";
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
        else if (LooksLikeNetworkPort(what))
            console.error("pellomar-run: " + what + ": no connection (the port's station does not take one)");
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

// The link as the transcript names it, for a replay.
std::string transcriptLink(const RunOptions& o, const std::string& tcpAddress, int deviceCom)
{
    if (o.tcp)
        return "tcp " + HostAndPort(tcpAddress.empty() ? o.tcp->host : tcpAddress, o.tcp->port);
    if (o.com)
        return "com " + std::to_string(*o.com);
    if (o.device)
        return "device " + *o.device + " (COM " + std::to_string(deviceCom) + ")";
    return "settings";
}

int connectLink(
    Application& app, const RunOptions& o, const std::string& tcpAddress, int deviceCom, Console& console)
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
        if (deviceCom == 0)
            return kExitUsage;
        return connectSerial(app, deviceCom, *o.device, false, console);
    }

    // As the desktop tool starts: the configured port, then the search.
    if (M.SkipStartupSearch) {
        console.info(WhatTheScriptUses(app, "The settings skip the serial search"));
        return kExitSuccess;
    }
    int result;
    if (M.ConfiguredComPort == 0)
        result = M.process_com();
    else if (M.check_com(M.ConfiguredComPort) > 0)
        result = 1;
    else
        result = M.process_com();
    // Say what the script will use, as it stands once the search is over.
    if (result == -1)
        console.info(WhatTheScriptUses(app, "No unit answered on a serial port"));
    return kExitSuccess;
}

// Settings, link and the script on an application whose platform is ready.
int runScript(Application& app, const RunOptions& o, const RunPlan& plan, const std::string& tcpAddress,
    Console& console, Transcript& transcript)
{
    auto& M = app.FlashFileLoaderForm;
    if (plan.settings)
        M.SettingsPath = *plan.settings;
    M.VersionLabel.text = kVersionText;
    M.OnSettingIgnored
        = [&console](const std::string& text) { console.error("pellomar-run: warning: " + text); };
    M.ReadSettings();
    if (o.baud)
        M.SetBaudMenu(*o.baud);
    M.SetAwaitedPrompt(M.PromptCharB);

    // A --device goes behind a COM number of its own.
    int deviceCom = 0;
    if (o.device) {
        // A network port dials the address looked up before the run.
        std::string device = *o.device, why;
        if (auto name = LooksLikeNetworkPort(device) ? ParseNetworkPortName(device, why) : std::nullopt) {
            if (!tcpAddress.empty())
                name->host = tcpAddress;
            device = FormatNetworkPortName(*name);
        }
        deviceCom = ComNumberForDevice(device, why);
        if (deviceCom == 0)
            console.error("pellomar-run: " + why);
    }
    if (transcript.enabled()) {
        WriteSetupLines(transcript, app, transcriptLink(o, tcpAddress, deviceCom));
        if (plan.scriptIsFile)
            WriteScriptLine(transcript, plan.script);
    }

    if (const int status = connectLink(app, o, tcpAddress, deviceCom, console); status != kExitSuccess)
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
    UnitRecord first;
    first.name = child ? *o.childName : unit ? unit->entry.name : "u1";
    first.link = unit ? DescribeLink(unit->entry.link) : "settings file";
    first.address = tcpAddress;
    first.startMs = startMs;
    std::optional<std::string> logPath;
    if (o.logFile)
        logPath = unit ? unit->logPath : LogPathForUnit(*o.logFile, first.name).value_or(*o.logFile);
    first.transcript = logPath;

    // Nothing below is torn down: the run ends the process through the
    // event loop, as the desktop tool does.
    // A unit of several tells its parent, which writes the events.
    const bool keepRecord = !child && (plan.events || o.reportFile || o.junitFile);
    UnitOutputs* outputs = keepRecord ? new UnitOutputs(o, plan, startMs) : nullptr;
    EventStream* events = outputs ? outputs->events() : nullptr;
    if (outputs) {
        outputs->record = first;
        if (events) {
            events->runStart(startMs, o.scripts.front(),
                plan.scriptIsFile ? Sha256OfFile(o.scripts.front()) : std::string(), { first });
            events->unitStart(first);
        }
        // Before anything is sent: an older run's report never stands for this one.
        if (const std::string why = outputs->writeReport(std::nullopt); !why.empty()) {
            host::WriteText(
                stderr, "pellomar-run: cannot write report " + *o.reportFile + ": " + why + "\n");
            host::ExitNow(kExitUsage);
        }
    }
    auto* log = new TranscriptFile;
    if (logPath) {
        log->path = *logPath;
        std::string why;
        log->file = host::ReplaceFileForWriting(*logPath, why);
        if (!log->file) {
            const std::string text = "pellomar-run: cannot write log " + *logPath + ": " + why;
            host::WriteText(stderr, text + "\n");
            // The report written as the run started must not stay unfinished.
            if (outputs) {
                const RunEvent said { "error", { std::to_string(UtcNowMs()), text } };
                ApplyEvent(outputs->record, said);
                if (events)
                    events->event(outputs->record, said);
                outputs->finish(
                    kExitUsage, false, [](const std::string& line) { host::WriteText(stderr, line + "\n"); });
            }
            host::ExitNow(kExitUsage);
        }
        // Whole lines reach the file at once, so an interrupted run keeps them.
        std::setvbuf(log->file, nullptr, _IOLBF, 1024);
    }
    if (outputs) {
        host::OnStopRequest(onStopWithRecord);
        outputs->watchForStop();
    } else {
        host::OnStopRequest(onStop);
    }

    RunnerPlatform& platform = *MakeRunnerPlatform(argc, argv).release();
    EventLoop& loop = platform.loop();
    auto* transcript = new Transcript(loop);
    // A unit of several prints nothing itself: its lines go to the parent,
    // one event a write, so that lines of several units never mix.
    const bool errTerminal = child ? o.childBars : host::StderrIsTerminal();
    auto* console = new Console(child ? nullptr : stderr, errTerminal, o.quiet, *transcript);
    if (child) {
        console->setObserver([](const RunEvent& e) { host::WriteStderr(EncodeEvent(e)); });
    } else if (outputs) {
        console->setObserver([outputs, events](const RunEvent& e) {
            std::lock_guard<std::recursive_mutex> lock(outputs->mutex);
            ApplyEvent(outputs->record, e);
            if (events)
                events->event(outputs->record, e);
        });
    }
    auto* serial = new LoggingSerialPort(loop, platform.serial(), *transcript);
    auto* socket = new LoggingClientSocket(platform.socket(), *transcript);
    if (o.tcp && tcpAddress.find(':') != std::string::npos)
        socket->AddressOverride = tcpAddress;
    // The unit's bytes as it sent them: CR LF stays CR LF on Windows too.
    if (o.verbose)
        host::SetBinary(stdout);
    auto* terminal = new ConsoleTerminal(o.verbose ? stdout : nullptr);
    // A script read from standard input leaves none for the answers.
    const bool askOnTerminal
        = !child && errTerminal && host::StdinIsTerminal() && o.scripts.front() != kStandardInput;
    auto* op = new ConsoleOperator(
        *console, loop, askOnTerminal, o.answer, [&platform] { return platform.localIPv4(); });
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
    auto* dataPhase = new DataPhaseWatch(*transcript, *app);
    // What the serial port still holds has not reached the wire; a socket
    // cannot tell.
    progress->setHeldByLink([serial] { return serial->isOpen() ? std::int64_t(serial->OutBuffUsed()) : 0; });
    app->ProgressForm.OnChanged = [progress, dataPhase] {
        dataPhase->changed();
        progress->changed();
    };
    transcript->OnHanded = [progress](std::string_view bytes) { progress->handed(bytes); };
    auto* queries = new QueryWatch(M, *console);
    const bool watchQueries = child || outputs;
    // Each command line as it starts, after the query of the line before.
    if (child || events) {
        M.OnScriptLine = [&M, queries, console](std::string_view line) {
            queries->lineStarts();
            console->record({ "line",
                { std::to_string(UtcNowMs()), std::to_string(M.ScriptLineNumber), std::string(line) } });
        };
    }
    auto* unitLines = new UnitLines(o.failOn);
    transcript->OnReceived = [unitLines](std::string_view bytes) { unitLines->received(bytes); };
    unitLines->OnMatch = [console](const UnitLines::Match& m) {
        console->record({ "failedon", { std::to_string(UtcNowMs()), m.pattern, m.line } });
        console->error("pellomar-run: the unit sent \"" + OneLine(m.line) + "\", which matches --fail-on '"
            + m.pattern + "': the run stops after this line of the script");
    };
    progress->OnDataSent = [unitLines] { unitLines->beginReply(); };
    const auto endReply = [unitLines, progress, console, transcript] {
        if (!unitLines->inReply())
            return;
        const std::string reply = unitLines->endReply();
        transcript->bytes("reply", reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size());
        console->info("upload reply: " + ReplyText(reply));
        progress->replied(reply);
    };
    M.StopAfterLine = [unitLines, endReply] {
        endReply();
        unitLines->lineOfScriptEnded();
        return unitLines->match().has_value();
    };
    const auto logBroke = [log, console](const char* why) {
        log->error = why;
        console->error(
            "pellomar-run: cannot write log " + log->path + ": " + why + "; the transcript is incomplete");
        console->record({ "transcript", { std::to_string(UtcNowMs()), log->error } });
    };
    // Without a log or a report nobody reads the transcript: no sink, no cost.
    if (log->file || watchQueries) {
        transcript->setSink([log, queries, watchQueries, logBroke](std::string_view line) {
            if (log->file && log->error.empty()) {
                errno = 0;
                const bool written = std::fwrite(line.data(), 1, line.size(), log->file) == line.size()
                    && std::fputc('\n', log->file) != EOF;
                if (!written || std::ferror(log->file))
                    logBroke(std::strerror(errno != 0 ? errno : EIO));
            }
            if (watchQueries)
                queries->line(line);
        });
    }

    // A script that cannot be read again (a pipe) is hashed as the run reads it.
    Sha256 scriptHash;
    std::uint64_t scriptBytes = 0;
    const bool hashAsRead = (outputs || log->file) && !plan.scriptIsFile;
    if (hashAsRead)
        M.OnScriptBytes = [&scriptHash, &scriptBytes](std::string_view bytes) {
            scriptHash.add(bytes);
            scriptBytes += bytes.size();
        };
    transcript->note("run", "pellomar-run " PELLOMAR_VERSION_TEXT " " + o.scripts.front());
    const int scriptStatus = runScript(*app, o, plan, tcpAddress, *console, *transcript);
    int status = scriptStatus;
    // A run that stopped inside an upload's line still records its reply.
    endReply();
    const std::string scriptSha = hashAsRead ? scriptHash.hex() : std::string();
    if (hashAsRead)
        WriteScriptReadLine(*transcript, o.scripts.front(), scriptBytes, scriptSha);
    queries->finish();
    console->record({ "done", { std::to_string(UtcNowMs()), std::to_string(scriptStatus) } });
    transcript->note("run", "exit status " + std::to_string(status));
    if (log->file && log->error.empty()) {
        errno = 0;
        if (std::fflush(log->file) != 0)
            logBroke(std::strerror(errno != 0 ? errno : EIO));
    }
    // As for a report that cannot be written: the run's record is not whole.
    if (!log->error.empty())
        status = kExitUsage;
    if (outputs) {
        // Held to the end, so that a stop request now cannot cut this short
        // (the run's own thread may take it again for a last line).
        outputs->mutex.lock();
        outputs->scriptSha256 = scriptSha;
        status = outputs->finish(status, false, [console](const std::string& text) { console->error(text); });
    }
    console->finish();
    loop.exitProcess(status);
    host::ExitNow(status); // not reached: the loop ends the process
}

} // namespace pellomar::cli

#include "cli/Gang.h"

#include "cli/Console.h"
#include "cli/EventStream.h"
#include "cli/Host.h"
#include "cli/RunOutputs.h"
#include "cli/RunReport.h"
#include "platform/net/NetworkPortName.h"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace pellomar::cli {

namespace {

struct Child {
    PlannedUnit unit;
    UnitRecord record;
    std::vector<std::string> args;
    // Null for a unit that was not started. The reader thread uses it by raw pointer, so it must
    // live until the threads are joined.
    std::unique_ptr<host::Child> process;
    std::string partial; // a line not yet ended
    std::string bar; // the progress line while a transfer runs
    RepeatFilter repeats;
};

// The exit status a stop request stands for (130 for Ctrl-C), 0 while none
// came. Set where a signal handler runs.
std::atomic<int> gStopStatus { 0 };

// Runs in a signal handler, so it only stores a flag and sends signals. The flag also keeps
// RunGang from starting the units still waiting.
void onGangStop(int status)
{
    gStopStatus.store(status);
    // Every unit stops as on Ctrl-C, and says so in its own words.
    host::StopAllChildren();
}

// Lines of several units on stderr; on a terminal, below them one line per
// running transfer, redrawn in place.
class GangScreen {
public:
    GangScreen(std::vector<Child>& children, bool bars, bool quiet)
        : children_(children)
        , bars_(bars)
        , quiet_(quiet)
    {
    }

    void show(Child& c, const RunEvent& e)
    {
        const auto field = [&e](std::size_t i) { return i < e.fields.size() ? e.fields[i] : std::string(); };
        const std::string& k = e.kind;
        if (k == "message" || k == "question")
            print(c, field(1) + ": " + OneLine(field(2)));
        else if (k == "error")
            print(c, field(1));
        else if (quiet_)
            return;
        else if (k == "status" && field(1).find_first_not_of(' ') != std::string::npos)
            print(c, OneLine(field(1)));
        else if (k == "info")
            print(c, field(1));
    }

    // The filter belongs to the child, so lines of other units in between do not break its count
    // of repeats.
    void print(Child& c, const std::string& text) { put(c, c.repeats.take(text)); }
    // A unit's last lines: the count of a repeating one.
    void finish(Child& c) { put(c, c.repeats.finish()); }

    void barsChanged()
    {
        clearBars();
        drawBars();
    }

    // Each bar ends in a line break, so the cursor stands just below the last one: with three bars
    // drawn, ESC[3A goes up to the first and ESC[J erases from there down.
    void clearBars()
    {
        if (barLines_ > 0) {
            std::fprintf(stderr, "\x1b[%dA\x1b[J", barLines_);
            barLines_ = 0;
        }
    }

private:
    void put(const Child& c, const std::vector<std::string>& lines)
    {
        if (lines.empty())
            return;
        clearBars();
        for (const std::string& text : lines) {
            host::WriteText(stderr, "[" + c.unit.entry.name + "] " + text + "\n");
        }
        drawBars();
        // Not every C library leaves stderr unbuffered when it is a file.
        std::fflush(stderr);
    }

    void drawBars()
    {
        if (!bars_ || quiet_)
            return;
        const std::size_t width = std::size_t(host::StderrColumns());
        for (const Child& c : children_) {
            if (c.bar.empty())
                continue;
            std::string line = "[" + c.unit.entry.name + "] " + c.bar;
            // A wrapped line would break the count of lines to redraw.
            if (line.size() > width - 1)
                line.resize(width - 1);
            line += "\n";
            host::WriteText(stderr, line);
            ++barLines_;
        }
        std::fflush(stderr);
    }

    std::vector<Child>& children_;
    bool bars_;
    bool quiet_;
    int barLines_ = 0;
};

// An event of a unit: its record takes it, then the events file, in the
// order the units' lines arrive.
void apply(Child& c, const RunEvent& event, EventStream* events)
{
    ApplyEvent(c.record, event);
    if (events)
        events->event(c.record, event);
}

void takeLine(Child& c, const std::string& line, GangScreen& screen, EventStream* events)
{
    const auto event = DecodeEvent(line);
    if (!event) {
        // What the child printed outside the protocol (a crash, a library).
        if (!line.empty()) {
            apply(c, { "error", { std::to_string(UtcNowMs()), line } }, events);
            screen.print(c, line);
        }
        return;
    }
    if (event->kind == "bar" || event->kind == "endbar") {
        c.bar = event->kind == "bar" && !event->fields.empty() ? event->fields[0] : std::string();
        screen.barsChanged();
        return;
    }
    apply(c, *event, events);
    screen.show(c, *event);
}

void takeOutput(Child& c, const std::string& bytes, GangScreen& screen, EventStream* events)
{
    c.partial += bytes;
    std::size_t start = 0;
    for (auto end = c.partial.find('\n'); end != std::string::npos; end = c.partial.find('\n', start)) {
        std::string line = c.partial.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        takeLine(c, line, screen, events);
        start = end + 1;
    }
    c.partial.erase(0, start);
}

std::vector<std::string> childArgs(
    const RunOptions& o, const RunPlan& plan, const Child& c, const std::string& program, bool bars)
{
    std::vector<std::string> a { program, "--child", c.unit.entry.name, "--child-parent",
        std::to_string(host::ProcessId()) };
    if (bars)
        a.push_back("--child-bars");
    const UnitLink& l = c.unit.entry.link;
    switch (l.kind) {
    case UnitLink::Kind::Tcp:
        a.insert(a.end(), { "--tcp", HostAndPort(c.unit.address, l.tcp->port) });
        break;
    case UnitLink::Kind::Com:
        a.insert(a.end(), { "--com", std::to_string(l.com) });
        break;
    case UnitLink::Kind::Device: {
        // A network port goes to its unit with the address looked up here.
        std::string why;
        auto name = LooksLikeNetworkPort(l.device) ? ParseNetworkPortName(l.device, why) : std::nullopt;
        if (name && !c.unit.address.empty())
            name->host = c.unit.address;
        a.insert(a.end(), { "--device", name ? FormatNetworkPortName(*name) : l.device });
        break;
    }
    }
    if (plan.settings)
        a.insert(a.end(), { "--settings", *plan.settings });
    if (o.baud)
        a.insert(a.end(), { "--baud", std::to_string(*o.baud) });
    if (o.answer)
        a.insert(a.end(), { "--answer", *o.answer ? "ok" : "cancel" });
    for (const std::string& pattern : o.failOn)
        a.insert(a.end(), { "--fail-on", pattern });
    if (c.record.transcript)
        a.insert(a.end(), { "--log", *c.record.transcript });
    a.insert(a.end(), { "--", plan.script });
    return a;
}

// What the children write, gathered by one thread each (a blocking read is
// what every system offers on a pipe) and handed to the main thread.
class Mailbox {
public:
    void put(std::size_t child, std::string bytes, bool ended)
    {
        std::lock_guard<std::mutex> lock(m_);
        items_.push_back({ child, std::move(bytes), ended });
        cv_.notify_one();
    }
    struct Item {
        std::size_t child;
        std::string bytes;
        bool ended;
    };
    // Waits up to waitMs for something, then empties the whole queue in one swap, so the readers
    // are not held up while the main thread works on it. The result is empty after a timeout.
    // Items keep their order, so a child's end comes after all its bytes.
    std::deque<Item> take(int waitMs)
    {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return !items_.empty(); });
        std::deque<Item> out;
        out.swap(items_);
        return out;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Item> items_;
};

} // namespace

int RunGang(const RunOptions& o, const RunPlan& plan, const std::string& program)
{
    const std::int64_t startMs = UtcNowMs();
    const bool terminal = host::StderrIsTerminal();

    std::vector<Child> children;
    children.reserve(plan.units.size());
    for (const PlannedUnit& u : plan.units) {
        Child c;
        c.unit = u;
        c.record.name = u.entry.name;
        c.record.link = DescribeLink(u.entry.link);
        c.record.address = u.address;
        c.record.transcript = u.logPath;
        c.args = childArgs(o, plan, c, program, terminal && !o.quiet);
        children.push_back(std::move(c));
    }

    // Before any unit starts: an older run's report never stands for this
    // one, and a run killed outright leaves one that says it did not finish.
    const auto reportAt = [&](std::optional<int> exitStatus, std::vector<UnitRecord> units) {
        RunReport report;
        report.scriptPath = o.scripts.front();
        if (exitStatus)
            report.scriptSha256 = plan.scriptSha256.empty() ? Sha256OfFile(plan.script) : plan.scriptSha256;
        report.startMs = startMs;
        report.endMs = UtcNowMs();
        report.exitStatus = exitStatus;
        report.units = std::move(units);
        report.failOn = o.failOn;
        return report;
    };
    if (o.reportFile) {
        std::vector<UnitRecord> units;
        for (const Child& c : children) {
            units.push_back(c.record);
            units.back().startMs = units.back().endMs = startMs;
        }
        if (const std::string why = WriteFileAtomically(*o.reportFile, ReportJson(reportAt(std::nullopt, units)));
            !why.empty()) {
            host::WriteText(stderr, "pellomar-run: cannot write report " + *o.reportFile + ": " + why + "\n");
            return kExitUsage;
        }
    }

    host::OnStopRequest(onGangStop);
    EventStream* events = plan.events.get();
    if (events) {
        std::vector<UnitRecord> units;
        for (const Child& c : children)
            units.push_back(c.record);
        const std::string& script = o.scripts.front();
        events->runStart(startMs, script,
            !plan.scriptSha256.empty() ? plan.scriptSha256
                : plan.scriptIsFile    ? Sha256OfFile(script)
                                       : std::string(),
            units);
    }
    GangScreen screen(children, terminal, o.quiet);
    Mailbox mailbox;
    std::vector<std::thread> readers;
    std::size_t running = 0;
    for (std::size_t i = 0; i < children.size(); ++i) {
        Child& c = children[i];
        c.record.startMs = UtcNowMs();
        if (events)
            events->unitStart(c.record);
        std::string why;
        if (c.unit.notRun.empty() && gStopStatus.load() == 0)
            c.process = host::Spawn(c.args, why);
        if (c.process) {
            ++running;
            readers.emplace_back([&mailbox, i, child = c.process.get()] {
                char buffer[8192];
                for (long n; (n = child->Read(buffer, sizeof buffer)) > 0;)
                    mailbox.put(i, std::string(buffer, std::size_t(n)), false);
                mailbox.put(i, {}, true);
            });
            continue;
        }
        // Not run: the others are.
        c.record.endMs = c.record.startMs;
        const std::string text = !c.unit.notRun.empty() ? c.unit.notRun
            : gStopStatus.load() != 0                  ? std::string("not started: the run was stopped")
                                                       : "cannot start: " + why;
        c.record.exitStatus = gStopStatus.load() != 0 && c.unit.notRun.empty() ? kExitInterrupted : kExitUsage;
        apply(c, { "error", { std::to_string(c.record.startMs), text } }, events);
        screen.print(c, text);
        if (events)
            events->unitEnd(c.record);
    }

    while (running > 0) {
        for (Mailbox::Item& item : mailbox.take(500)) {
            Child& c = children[item.child];
            if (!item.ended) {
                takeOutput(c, item.bytes, screen, events);
                continue;
            }
            if (!c.partial.empty())
                takeLine(c, c.partial, screen, events);
            c.partial.clear();
            const host::Child::End end = c.process->Wait();
            --running;
            c.record.endMs = UtcNowMs();
            c.record.exitStatus = end.status;
            screen.finish(c);
            if (!end.cause.empty()) {
                c.record.endCause = end.cause;
                apply(c, { "error", { std::to_string(c.record.endMs), end.cause } }, events);
                screen.print(c, end.cause);
            }
            if (events)
                events->unitEnd(c.record);
            if (!c.bar.empty()) {
                c.bar.clear();
                screen.barsChanged();
            }
        }
    }
    for (std::thread& t : readers)
        t.join();
    screen.clearBars();
    std::fflush(stderr);

    int status = kExitSuccess;
    bool transcriptsWhole = true;
    for (const Child& c : children) {
        if (c.record.exitStatus != kExitSuccess)
            status = kExitScriptFailed;
        transcriptsWhole = transcriptsWhole && c.record.transcriptError.empty();
    }
    // As for a report that cannot be written: a unit's record is not whole.
    if (!transcriptsWhole)
        status = kExitUsage;
    const int stopStatus = gStopStatus.load();
    if (stopStatus != 0)
        status = stopStatus;

    std::vector<UnitRecord> records;
    for (const Child& c : children)
        records.push_back(c.record);
    // Standard output may be the events'.
    std::FILE* tableOut = events && events->onStdout() ? stderr : stdout;
    const std::string table = SummaryTable(records);
    host::WriteText(tableOut, table);
    std::fflush(tableOut);

    if (o.reportFile || o.junitFile || events) {
        const RunReport report = reportAt(status, records);
        if (o.reportFile) {
            if (const std::string why = WriteFileAtomically(*o.reportFile, ReportJson(report)); !why.empty()) {
                host::WriteText(stderr, "pellomar-run: cannot write report " + *o.reportFile + ": " + why + "\n");
                if (stopStatus == 0)
                    status = kExitUsage;
            }
        }
        status = FinishOutputs(o, report, events, status, stopStatus != 0,
            [](const std::string& text) { host::WriteText(stderr, text + "\n"); });
        if (events)
            events->runEnd(status);
    }
    if (stopStatus != 0)
        std::fputs("pellomar-run: interrupted\n", stderr);
    std::fflush(stderr);
    return status;
}

} // namespace pellomar::cli

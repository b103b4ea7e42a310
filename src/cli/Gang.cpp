#include "cli/Gang.h"

#include "cli/Console.h"
#include "cli/RunReport.h"
#include "platform/qt/ComPortNames.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace pellomar::cli {

namespace {

struct Child {
    UnitEntry entry;
    UnitRecord record;
    std::vector<std::string> args;
    pid_t pid = -1;
    int fd = -1;
    std::string unresolved; // why its host name did not resolve
    std::string partial; // a line not yet ended
    std::string bar; // the progress line while a transfer runs
    RepeatFilter repeats;
};

// Read by the signal handler: set before it is installed, not resized after.
// gStopSignal: the signal that stops the run (Ctrl-C, a service manager's
// SIGTERM, a closed terminal's SIGHUP), 0 while none came.
volatile std::sig_atomic_t gStopSignal = 0;
std::vector<Child>* gChildren = nullptr;

extern "C" void onGangStop(int signal)
{
    gStopSignal = signal;
    if (!gChildren)
        return;
    // Every unit stops as on Ctrl-C, and says so in its own words.
    for (const Child& c : *gChildren) {
        if (c.pid > 0)
            ::kill(c.pid, SIGINT);
    }
}

int exitStatusOf(int wait)
{
    if (WIFEXITED(wait))
        return WEXITSTATUS(wait);
    return 128 + (WIFSIGNALED(wait) ? WTERMSIG(wait) : 0);
}

// Why a unit's process ended without an exit of its own, for its last line.
std::string killedBy(int wait)
{
    if (!WIFSIGNALED(wait))
        return {};
    const int signal = WTERMSIG(wait);
    const char* name = ::strsignal(signal);
    return "the unit's process ended on signal " + std::to_string(signal) + (name ? std::string(" (") + name + ")" : "");
}

// Lines of several units on stderr; on a terminal, below them one line per
// running transfer, redrawn in place.
class GangScreen {
public:
    GangScreen(std::vector<Child>& children, bool terminal, bool quiet)
        : children_(children)
        , terminal_(terminal)
        , quiet_(quiet)
    {
    }

    void show(Child& c, const RunEvent& e)
    {
        const auto field = [&e](std::size_t i) { return i < e.fields.size() ? e.fields[i] : std::string(); };
        const std::string& k = e.kind;
        if (k == "message")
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

    void print(Child& c, const std::string& text) { put(c, c.repeats.take(text)); }
    // A unit's last lines: the count of a repeating one.
    void finish(Child& c) { put(c, c.repeats.finish()); }

    void put(const Child& c, const std::vector<std::string>& lines)
    {
        if (lines.empty())
            return;
        clearBars();
        for (const std::string& text : lines) {
            const std::string line = "[" + c.entry.name + "] " + text + "\n";
            std::fwrite(line.data(), 1, line.size(), stderr);
        }
        drawBars();
    }

    void barsChanged()
    {
        clearBars();
        drawBars();
    }

    void clearBars()
    {
        if (barLines_ > 0) {
            std::fprintf(stderr, "\x1b[%dA\x1b[J", barLines_);
            barLines_ = 0;
        }
    }

    void drawBars()
    {
        if (!terminal_ || quiet_)
            return;
        winsize ws {};
        const std::size_t width
            = ::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1 ? ws.ws_col : 80;
        for (const Child& c : children_) {
            if (c.bar.empty())
                continue;
            std::string line = "[" + c.entry.name + "] " + c.bar;
            // A wrapped line would break the count of lines to redraw.
            if (line.size() > width - 1)
                line.resize(width - 1);
            line += "\n";
            std::fwrite(line.data(), 1, line.size(), stderr);
            ++barLines_;
        }
        std::fflush(stderr);
    }

private:
    std::vector<Child>& children_;
    bool terminal_;
    bool quiet_;
    int barLines_ = 0;
};

void takeLine(Child& c, const std::string& line, GangScreen& screen)
{
    const auto event = DecodeEvent(line);
    if (!event) {
        // What the child printed outside the protocol (a crash, a library).
        if (!line.empty()) {
            c.record.messages.push_back({ UtcNowMs(), "error", {}, line });
            screen.print(c, line);
        }
        return;
    }
    if (event->kind == "bar" || event->kind == "endbar") {
        c.bar = event->kind == "bar" && !event->fields.empty() ? event->fields[0] : std::string();
        screen.barsChanged();
        return;
    }
    ApplyEvent(c.record, *event);
    screen.show(c, *event);
}

// Reads what is there; false at the end of the child's output.
bool readChild(Child& c, GangScreen& screen)
{
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(c.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        if (n <= 0) {
            if (!c.partial.empty())
                takeLine(c, c.partial, screen);
            c.partial.clear();
            return false;
        }
        c.partial.append(buffer, std::size_t(n));
        std::size_t start = 0;
        for (auto end = c.partial.find('\n'); end != std::string::npos; end = c.partial.find('\n', start)) {
            takeLine(c, c.partial.substr(start, end - start), screen);
            start = end + 1;
        }
        c.partial.erase(0, start);
    }
}

std::vector<std::string> childArgs(const RunOptions& o, const Child& c, const std::string& program,
    const std::string& tcpAddress, bool bars, const std::string& script, const std::optional<std::string>& settings)
{
    std::vector<std::string> a { program, "--child", c.entry.name, "--child-parent", std::to_string(::getpid()) };
    if (bars)
        a.push_back("--child-bars");
    const UnitLink& l = c.entry.link;
    switch (l.kind) {
    case UnitLink::Kind::Tcp:
        a.insert(a.end(), { "--tcp", HostAndPort(tcpAddress, l.tcp->port) });
        break;
    case UnitLink::Kind::Com:
        a.insert(a.end(), { "--com", std::to_string(l.com) });
        break;
    case UnitLink::Kind::Device:
        a.insert(a.end(), { "--device", l.device });
        break;
    }
    if (settings)
        a.insert(a.end(), { "--settings", *settings });
    if (o.baud)
        a.insert(a.end(), { "--baud", std::to_string(*o.baud) });
    if (o.answer)
        a.insert(a.end(), { "--answer", *o.answer ? "ok" : "cancel" });
    if (c.record.transcript)
        a.insert(a.end(), { "--log", *c.record.transcript });
    a.insert(a.end(), { "--", script });
    return a;
}

bool spawnChild(Child& c)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    std::vector<char*> argv;
    for (std::string& s : c.args)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&c.pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        c.pid = -1;
        errno = rc;
        return false;
    }
    c.fd = fds[0];
    ::fcntl(c.fd, F_SETFL, ::fcntl(c.fd, F_GETFL) | O_NONBLOCK);
    return true;
}

std::string folderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// What a link reaches, so that two spellings of one unit are found out:
// the resolved address and port, or the device behind a path or COM number.
std::string linkIdentity(const UnitLink& l, const std::string& address)
{
    std::string device;
    switch (l.kind) {
    case UnitLink::Kind::Tcp:
        return "tcp " + HostAndPort(address, l.tcp->port);
    case UnitLink::Kind::Com:
        device = comPortDevice(l.com).path;
        if (device.empty())
            return "com " + std::to_string(l.com);
        break;
    case UnitLink::Kind::Device:
        device = l.device;
        break;
    }
    std::error_code ec;
    const auto canonical = std::filesystem::canonical(device, ec);
    return "serial " + (ec ? device : canonical.string());
}

// Inputs that only one reader can read (a pipe, /dev/stdin): read once here,
// into a private folder, so that every unit runs the same bytes.
class SharedInputs {
public:
    ~SharedInputs()
    {
        for (const std::string& f : files_)
            ::unlink(f.c_str());
        if (!folder_.empty())
            ::rmdir(folder_.c_str());
    }
    // The path every unit reads; `hash` gets the SHA-256 of what they read.
    // Empty and `why` set when the input cannot be read.
    std::string share(const std::string& path, const std::string& name, std::string* hash, std::string& why)
    {
        struct stat st { };
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            return path;
        if (folder_.empty()) {
            const char* tmp = std::getenv("TMPDIR");
            std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pellomar-run-XXXXXX";
            if (!::mkdtemp(pattern.data())) {
                why = std::strerror(errno);
                return {};
            }
            folder_ = pattern;
        }
        std::FILE* in = std::fopen(path.c_str(), "rb");
        if (!in) {
            why = std::strerror(errno);
            return {};
        }
        const std::string copy = folder_ + "/" + name;
        std::FILE* out = std::fopen(copy.c_str(), "wb");
        if (!out) {
            why = std::strerror(errno);
            std::fclose(in);
            return {};
        }
        files_.push_back(copy);
        Sha256 sha;
        char buffer[65536];
        std::size_t n;
        bool failed = false;
        while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
            sha.add(std::string_view(buffer, n));
            failed = failed || std::fwrite(buffer, 1, n, out) != n;
        }
        const int readError = std::ferror(in) ? errno : 0;
        std::fclose(in);
        failed = std::fclose(out) != 0 || failed;
        if (readError != 0 || failed) {
            why = std::strerror(readError != 0 ? readError : EIO);
            return {};
        }
        if (hash)
            *hash = sha.hex();
        return copy;
    }

private:
    std::string folder_;
    std::vector<std::string> files_;
};

} // namespace

int RunUnits(const RunOptions& o, const std::string& program)
{
    const std::int64_t startMs = UtcNowMs();
    const bool terminal = ::isatty(STDERR_FILENO) == 1;

    SharedInputs inputs;
    std::string why;
    std::string scriptHash;
    const std::string script = inputs.share(o.scripts.front(), "script.sld", &scriptHash, why);
    if (script.empty()) {
        std::fprintf(stderr, "pellomar-run: Error opening file %s for read. %s\n", o.scripts.front().c_str(),
            why.c_str());
        return kExitUsage;
    }
    if (script == o.scripts.front())
        scriptHash.clear(); // a file: hashed as it stands at the end
    std::optional<std::string> settings;
    if (o.settings) {
        settings = inputs.share(*o.settings, "LoaderDefault.ini", nullptr, why);
        if (settings->empty()) {
            std::fprintf(stderr, "pellomar-run: cannot read settings file %s: %s\n", o.settings->c_str(), why.c_str());
            return kExitUsage;
        }
    }

    static std::vector<Child> children;
    children.clear();
    std::map<std::string, std::string> identities; // what a link reaches -> its unit
    for (const UnitEntry& entry : o.units) {
        Child c;
        c.entry = entry;
        c.record.name = entry.name;
        c.record.link = DescribeLink(entry.link);
        if (o.logFile) {
            c.record.transcript = LogPathForUnit(*o.logFile, entry.name);
            if (::access(folderOf(*c.record.transcript).c_str(), W_OK) != 0) {
                std::fprintf(stderr, "pellomar-run: [%s] cannot write log %s: %s\n", entry.name.c_str(),
                    c.record.transcript->c_str(), std::strerror(errno));
                return kExitUsage;
            }
        }
        // Each name is looked up once, here, before any unit starts. A name
        // that does not resolve leaves its unit out, as a port that cannot
        // be opened does; the others are flashed.
        if (entry.link.kind == UnitLink::Kind::Tcp) {
            const ResolvedHost host = ResolveTcpHost(entry.link.tcp->host);
            if (!host.error.empty())
                c.unresolved = "cannot resolve " + entry.link.tcp->host + ": " + host.error;
            c.record.address = host.address;
        }
        if (c.unresolved.empty()) {
            const std::string identity = linkIdentity(entry.link, c.record.address);
            const auto [at, added] = identities.emplace(identity, entry.name);
            if (!added) {
                std::fprintf(stderr, "pellomar-run: units %s and %s reach the same unit (%s)\n", at->second.c_str(),
                    entry.name.c_str(), identity.c_str());
                return kExitUsage;
            }
        }
        c.args = childArgs(o, c, program, c.record.address, terminal && !o.quiet, script, settings);
        children.push_back(std::move(c));
    }

    gChildren = &children;
    struct sigaction sa { };
    sa.sa_handler = onGangStop;
    sigemptyset(&sa.sa_mask);
    for (const int signal : { SIGINT, SIGTERM, SIGHUP })
        ::sigaction(signal, &sa, nullptr);

    GangScreen screen(children, terminal, o.quiet);
    for (Child& c : children) {
        c.record.startMs = UtcNowMs();
        if (!c.unresolved.empty()) {
            c.record.endMs = c.record.startMs;
            c.record.exitStatus = kExitUsage;
            c.record.messages.push_back({ c.record.startMs, "error", {}, c.unresolved });
            screen.print(c, c.unresolved);
        } else if (gStopSignal != 0 || !spawnChild(c)) {
            c.record.endMs = c.record.startMs;
            c.record.exitStatus = gStopSignal != 0 ? kExitInterrupted : kExitUsage;
            const std::string text
                = gStopSignal != 0 ? std::string("not started: the run was stopped") : std::string("cannot start: ") + std::strerror(errno);
            c.record.messages.push_back({ c.record.startMs, "error", {}, text });
            screen.print(c, text);
        }
    }

    for (;;) {
        std::vector<pollfd> polls;
        std::vector<Child*> owners;
        for (Child& c : children) {
            if (c.fd >= 0) {
                polls.push_back({ c.fd, POLLIN, 0 });
                owners.push_back(&c);
            }
        }
        if (polls.empty())
            break;
        const int ready = ::poll(polls.data(), polls.size(), 500);
        if (ready < 0 && errno != EINTR)
            break;
        for (std::size_t i = 0; i < polls.size() && ready > 0; ++i) {
            if (polls[i].revents == 0)
                continue;
            Child& c = *owners[i];
            if (readChild(c, screen))
                continue;
            ::close(c.fd);
            c.fd = -1;
            int wait = 0;
            while (::waitpid(c.pid, &wait, 0) < 0 && errno == EINTR) { }
            c.pid = -1;
            c.record.endMs = UtcNowMs();
            c.record.exitStatus = exitStatusOf(wait);
            screen.finish(c);
            if (const std::string cause = killedBy(wait); !cause.empty()) {
                c.record.endCause = cause;
                c.record.messages.push_back({ c.record.endMs, "error", {}, cause });
                screen.print(c, cause);
            }
            if (!c.bar.empty()) {
                c.bar.clear();
                screen.barsChanged();
            }
        }
    }
    screen.clearBars();
    std::fflush(stderr);

    int status = kExitSuccess;
    for (const Child& c : children) {
        if (c.record.exitStatus != kExitSuccess)
            status = kExitScriptFailed;
    }
    const int stopSignal = gStopSignal;
    if (stopSignal != 0)
        status = 128 + stopSignal;

    std::vector<UnitRecord> records;
    for (const Child& c : children)
        records.push_back(c.record);
    const std::string table = SummaryTable(records);
    std::fwrite(table.data(), 1, table.size(), stdout);
    std::fflush(stdout);

    if (o.reportFile) {
        RunReport report;
        report.scriptPath = o.scripts.front();
        report.scriptSha256 = scriptHash.empty() ? Sha256OfFile(report.scriptPath) : scriptHash;
        report.startMs = startMs;
        report.endMs = UtcNowMs();
        report.exitStatus = status;
        report.units = records;
        if (const std::string why = WriteFileAtomically(*o.reportFile, ReportJson(report)); !why.empty()) {
            std::fprintf(
                stderr, "pellomar-run: cannot write report %s: %s\n", o.reportFile->c_str(), why.c_str());
            if (stopSignal == 0)
                status = kExitUsage;
        }
    }
    if (stopSignal != 0)
        std::fputs("pellomar-run: interrupted\n", stderr);
    gChildren = nullptr;
    return status;
}

} // namespace pellomar::cli

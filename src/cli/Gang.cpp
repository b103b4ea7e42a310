#include "cli/Gang.h"

#include "cli/Console.h"
#include "cli/RunReport.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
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
    std::string partial; // a line not yet ended
    std::string bar; // the progress line while a transfer runs
};

// Read by the Ctrl-C handler: set before it is installed, not resized after.
volatile std::sig_atomic_t gInterrupted = 0;
std::vector<Child>* gChildren = nullptr;

extern "C" void onGangInterrupt(int)
{
    gInterrupted = 1;
    if (!gChildren)
        return;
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

    void show(const Child& c, const RunEvent& e)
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

    void print(const Child& c, const std::string& text)
    {
        clearBars();
        const std::string line = "[" + c.entry.name + "] " + text + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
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

std::vector<std::string> childArgs(
    const RunOptions& o, const Child& c, const std::string& program, const std::string& tcpAddress, bool bars)
{
    std::vector<std::string> a { program, "--child", c.entry.name };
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
    if (o.settings)
        a.insert(a.end(), { "--settings", *o.settings });
    if (o.baud)
        a.insert(a.end(), { "--baud", std::to_string(*o.baud) });
    if (o.answer)
        a.insert(a.end(), { "--answer", *o.answer ? "ok" : "cancel" });
    if (c.record.transcript)
        a.insert(a.end(), { "--log", *c.record.transcript });
    a.insert(a.end(), { "--", o.scripts.front() });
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

} // namespace

int RunUnits(const RunOptions& o, const std::string& program)
{
    const std::int64_t startMs = UtcNowMs();
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    if (o.reportFile && ::access(folderOf(*o.reportFile).c_str(), W_OK) != 0) {
        std::fprintf(stderr, "pellomar-run: cannot write report %s: %s\n", o.reportFile->c_str(),
            std::strerror(errno));
        return kExitUsage;
    }

    static std::vector<Child> children;
    children.clear();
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
        // Each name is looked up once, here, before any unit starts.
        if (entry.link.kind == UnitLink::Kind::Tcp) {
            const ResolvedHost host = ResolveTcpHost(entry.link.tcp->host);
            if (!host.error.empty()) {
                std::fprintf(stderr, "pellomar-run: [%s] cannot resolve %s: %s\n", entry.name.c_str(),
                    entry.link.tcp->host.c_str(), host.error.c_str());
                return kExitUsage;
            }
            c.record.address = host.address;
        }
        c.args = childArgs(o, c, program, c.record.address, terminal && !o.quiet);
        children.push_back(std::move(c));
    }

    gChildren = &children;
    struct sigaction sa { };
    sa.sa_handler = onGangInterrupt;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);

    GangScreen screen(children, terminal, o.quiet);
    for (Child& c : children) {
        c.record.startMs = UtcNowMs();
        if (!spawnChild(c)) {
            c.record.endMs = c.record.startMs;
            c.record.exitStatus = kExitUsage;
            const std::string why = std::string("cannot start: ") + std::strerror(errno);
            c.record.messages.push_back({ c.record.startMs, "error", {}, why });
            screen.print(c, why);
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
    if (gInterrupted)
        status = kExitInterrupted;

    std::vector<UnitRecord> records;
    for (const Child& c : children)
        records.push_back(c.record);
    const std::string table = SummaryTable(records);
    std::fwrite(table.data(), 1, table.size(), stdout);
    std::fflush(stdout);

    if (o.reportFile) {
        RunReport report;
        report.scriptPath = o.scripts.front();
        report.scriptSha256 = Sha256OfFile(report.scriptPath);
        report.startMs = startMs;
        report.endMs = UtcNowMs();
        report.exitStatus = status;
        report.units = records;
        if (const std::string why = WriteFileAtomically(*o.reportFile, ReportJson(report)); !why.empty()) {
            std::fprintf(
                stderr, "pellomar-run: cannot write report %s: %s\n", o.reportFile->c_str(), why.c_str());
            if (status != kExitInterrupted)
                status = kExitUsage;
        }
    }
    if (gInterrupted)
        std::fputs("pellomar-run: interrupted\n", stderr);
    gChildren = nullptr;
    return status;
}

} // namespace pellomar::cli

#include "cli/Host.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace pellomar::cli::host {

namespace {

StopHandler gStopHandler = nullptr;

// SIGINT (2) gives 130, SIGTERM (15) gives 143, SIGHUP (1) gives 129.
extern "C" void onSignal(int signal)
{
    if (gStopHandler)
        gStopHandler(128 + signal);
}

// The children a stop request reaches; fixed, so that a signal handler may
// walk it while the main thread adds to it.
constexpr std::size_t kMaxChildren = 1024;
std::array<std::atomic<pid_t>, kMaxChildren> gChildren {};
std::atomic<std::size_t> gChildCount { 0 };

class PosixChild : public Child {
public:
    PosixChild(pid_t pid, int fd, std::size_t slot)
        : pid_(pid)
        , fd_(fd)
        , slot_(slot)
    {
    }
    ~PosixChild() override
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    long Id() const override { return long(pid_); }
    long Read(char* buffer, std::size_t size) override
    {
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, size);
            if (n < 0 && errno == EINTR)
                continue;
            return long(n);
        }
    }
    // To be called once, as it reaps the process. After that the pid may go to another process, so
    // the slot is set to 0, which StopAllChildren skips.
    End Wait() override
    {
        int wait = 0;
        while (::waitpid(pid_, &wait, 0) < 0 && errno == EINTR) { }
        gChildren[slot_].store(0);
        End end;
        if (WIFEXITED(wait)) {
            end.status = WEXITSTATUS(wait);
        } else if (WIFSIGNALED(wait)) {
            const int signal = WTERMSIG(wait);
            end.status = 128 + signal;
            const char* name = ::strsignal(signal);
            end.cause = "the unit's process ended on signal " + std::to_string(signal)
                + (name ? std::string(" (") + name + ")" : std::string());
        }
        return end;
    }

private:
    pid_t pid_;
    int fd_;
    std::size_t slot_;
};

} // namespace

void WriteText(std::FILE* stream, std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stream);
}

void SetBinary(std::FILE*) { }

std::string StandardInputName(std::string&)
{
    return "/dev/stdin";
}

bool StdinIsTerminal()
{
    return ::isatty(STDIN_FILENO) == 1;
}

bool StderrIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

int StderrColumns()
{
    winsize ws {};
    // A terminal may report 0 columns. Only a width above 1 is taken, so a caller can subtract one
    // and still have room.
    return ::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1 ? ws.ws_col : 80;
}

int WaitForInput(int ms)
{
    pollfd p { STDIN_FILENO, POLLIN, 0 };
    const int ready = ::poll(&p, 1, ms);
    if (ready < 0)
        return errno == EINTR ? 0 : -1;
    return ready > 0 ? 1 : 0;
}

int ReadInputByte(char& c)
{
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 ? -1 : int(n);
    }
}

void WriteStderrRaw(const char* text)
{
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text, std::strlen(text));
}

void WriteStderr(std::string_view bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(STDERR_FILENO, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += std::size_t(n);
    }
}

void OnStopRequest(StopHandler handler)
{
    gStopHandler = handler;
    struct sigaction sa { };
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    for (const int signal : { SIGINT, SIGTERM, SIGHUP })
        ::sigaction(signal, &sa, nullptr);
    // A reader that went away is an error of the write, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
}

void ExitNow(int status)
{
    ::_exit(status);
}

void StartSockets() { }

long ProcessId()
{
    return long(::getpid());
}

std::string ProgramPath(const char* argv0)
{
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n > 0)
        return std::string(path, std::size_t(n));
    return argv0 ? argv0 : "pellomar-run";
}

// The order matters: a parent that dies after the prctl call causes SIGTERM, and one that died
// before it shows as a different parent id.
bool TieToParent(long parentId)
{
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent may have gone before the tie was made.
    return long(::getppid()) == parentId;
}

Kind KindOf(const std::string& path, int& error)
{
    struct stat st { };
    if (::stat(path.c_str(), &st) != 0) {
        error = errno;
        return Kind::Missing;
    }
    error = 0;
    if (S_ISDIR(st.st_mode))
        return Kind::Folder;
    return S_ISREG(st.st_mode) ? Kind::Regular : Kind::Other;
}

std::string CanRead(const std::string& path)
{
    int error = 0;
    switch (KindOf(path, error)) {
    case Kind::Missing:
        return std::strerror(error);
    case Kind::Folder:
        // Opening a folder with O_RDONLY would succeed, so it is refused explicitly.
        return std::strerror(EISDIR);
    case Kind::Other:
        return ::access(path.c_str(), R_OK) == 0 ? std::string() : std::strerror(errno);
    case Kind::Regular:
        break;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    ::close(fd);
    return {};
}

std::string CanCreateIn(const std::string& folder)
{
    std::string probe = folder + "/.pellomar-XXXXXX";
    const int fd = ::mkstemp(probe.data());
    if (fd < 0)
        return std::strerror(errno);
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
}

namespace {

// A new file beside path, under a name nobody can have chosen: O_EXCL
// refuses whatever is there already, a link included, and 0666 leaves the
// permissions to the umask. `temp` gets its name.
int createFresh(const std::string& path, std::string& temp, std::string& why)
{
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[64];
        std::snprintf(
            suffix, sizeof suffix, ".tmp%ld-%08x%08x", static_cast<long>(::getpid()), random(), random());
        temp = path + suffix;
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST) {
            why = std::strerror(errno);
            return -1;
        }
    }
    why = std::strerror(EEXIST);
    return -1;
}

bool writeAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

} // namespace

std::string WriteFileAtomically(const std::string& path, const std::string& text)
{
    std::string temp, why;
    const int fd = createFresh(path, temp, why);
    if (fd < 0)
        return why;
    if (!writeAll(fd, text) || ::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return std::strerror(err);
    }
    if (::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return std::strerror(err);
    }
    return {};
}

namespace {

// ReplaceFileForWriting's file as a descriptor; -1, and why, when it cannot be had.
int replaceFile(const std::string& path, std::string& why)
{
    struct stat st { };
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            why = std::strerror(EISDIR);
            return -1;
        }
        // A terminal or a pipe is written as it is, also through a link to
        // it (/dev/stderr is one); no other file ever is. Nothing is
        // created or emptied here, and what was opened is looked at again:
        // a file put in the device's place meanwhile is not written.
        if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (fd < 0) {
                why = std::strerror(errno);
                return -1;
            }
            if (::fstat(fd, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
                ::close(fd);
                why = "it is no longer a device or a pipe";
                return -1;
            }
            return fd;
        }
    }
    std::string temp;
    const int fd = createFresh(path, temp, why);
    if (fd < 0)
        return -1;
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        why = std::strerror(errno);
        ::close(fd);
        ::unlink(temp.c_str());
        return -1;
    }
    return fd;
}

} // namespace

std::FILE* ReplaceFileForWriting(const std::string& path, std::string& why)
{
    const int fd = replaceFile(path, why);
    if (fd < 0)
        return nullptr;
    std::FILE* f = ::fdopen(fd, "w");
    if (!f) {
        why = std::strerror(errno);
        ::close(fd);
    }
    return f;
}

FileHandle ReplaceFileForStreaming(const std::string& path, std::string& why)
{
    const int fd = replaceFile(path, why);
    return fd < 0 ? kNoFile : FileHandle(fd);
}

// An empty TMPDIR counts as unset. mkdtemp creates the folder with mode 0700, and folder is
// changed only on success.
std::string MakePrivateFolder(std::string& folder)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pellomar-run-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return std::strerror(errno);
    folder = pattern;
    return {};
}

void RemoveFile(const std::string& path)
{
    ::unlink(path.c_str());
}

// rmdir takes only an empty folder, so its files must be removed first.
void RemoveFolder(const std::string& path)
{
    ::rmdir(path.c_str());
}

std::string ErrorText(int error)
{
    return std::strerror(error);
}

FileHandle StandardOutput()
{
    return STDOUT_FILENO;
}

bool WriteAll(FileHandle file, const char* data, std::size_t size, std::string* why)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(int(file), data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (why)
                *why = n < 0 ? std::strerror(errno) : "nothing written";
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

void CloseFile(FileHandle file)
{
    if (file != kNoFile && file != STDOUT_FILENO)
        ::close(int(file));
}

// Returns null and sets why on failure. Call it from one thread at a time: the slot is read here
// and taken only at the end. Slots are not reused, so kMaxChildren limits all starts of this
// process, not the children running at once.
std::unique_ptr<Child> Spawn(const std::vector<std::string>& args, std::string& why)
{
    const std::size_t slot = gChildCount.load();
    if (slot >= kMaxChildren) {
        why = "too many units";
        return nullptr;
    }
    int fds[2];
    // Close-on-exec keeps both ends out of children started later; one holding a write end would
    // keep this child's Read from seeing the end. The copy that adddup2 makes on stderr does stay
    // open.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        why = std::strerror(errno);
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& s : copy)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    // The write end is closed next whether or not the spawn worked: while this process held it,
    // Read would never see the end of the pipe.
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        why = std::strerror(rc);
        return nullptr;
    }
    // First the pid, then the count, so a handler that sees the new count finds the pid in place.
    gChildren[slot].store(pid);
    gChildCount.store(slot + 1);
    return std::make_unique<PosixChild>(pid, fds[0], slot);
}

void StopAllChildren()
{
    const std::size_t n = gChildCount.load();
    for (std::size_t i = 0; i < n; ++i) {
        // The check matters: kill with pid 0 would signal this whole process group.
        if (const pid_t pid = gChildren[i].load(); pid > 0)
            ::kill(pid, SIGINT);
    }
}

void SetEnvironment(const std::string& name, const std::string& value)
{
    ::setenv(name.c_str(), value.c_str(), 1);
}

} // namespace pellomar::cli::host

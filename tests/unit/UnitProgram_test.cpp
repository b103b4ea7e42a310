// pellomar-unit as a real process, over TCP on loopback and over its pty.
// Real time, so kept short: every wait is bounded by a few seconds.
#include "UnitTestHelpers.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace pellomar::unit::test {
namespace {

using Clock = std::chrono::steady_clock;

// Reads from fd until `done` says the collected text is complete, or the time is up.
template<class Done> std::string readUntil(int fd, Done done, int timeoutMs = 3000)
{
    std::string got;
    // The deadline is set once, so data trickling in does not extend the wait.
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done(got)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0)
            break;
        pollfd p { fd, POLLIN, 0 };
        // A timeout or an interrupted poll goes round again, and the time check above ends the
        // loop.
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // End of file or a read error stops the collecting. The caller gets what came so far and
        // notices the loss when it compares.
        if (n <= 0)
            break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

// Looks at the last byte alone, so it suits answers that hold the character nowhere but at their
// end. The lambda keeps its own copy of c and may outlive this call.
auto endsWith(char c)
{
    return [c](const std::string& s) { return !s.empty() && s.back() == c; };
}

bool writeAll(int fd, const std::string& s)
{
    std::size_t done = 0;
    while (done < s.size()) {
        // A write may take just part of the data, so the loop goes on from where the last one
        // stopped.
        const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Runs the program as a child and owns its process id and the read end of its stdout pipe. The
// destructor kills a child that is still running, so a failed ASSERT leaves no process behind.
class UnitProcess {
public:
    explicit UnitProcess(std::vector<std::string> args)
    {
        int out[2];
        if (::pipe(out) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            // The pointers refer to args and program, which stay alive in the child until execv
            // replaces it.
            std::vector<char*> argv;
            static std::string program = PELLOMAR_UNIT_BINARY;
            argv.push_back(program.data());
            for (auto& a : args)
                argv.push_back(a.data());
            // execv needs the closing null pointer. If it fails, _exit ends the child at once, so
            // it does not carry on as a second copy of the test run.
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        // The parent has closed its copy of the write end, so reading reports end of file once the
        // child is gone instead of waiting for the timeout.
        out_ = out[0];
    }

    ~UnitProcess()
    {
        // Once the child has been waited for, its id may belong to another process and must not be
        // signalled.
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            ::close(out_);
    }

    // The next stdout line, or "" when none comes in time.
    std::string line(int timeoutMs = 3000)
    {
        // One read may bring several lines or part of one. What follows the newline stays in
        // buffered_ for the next call, and the timeout starts afresh for each further piece.
        while (true) {
            const auto nl = buffered_.find('\n');
            if (nl != std::string::npos) {
                std::string l = buffered_.substr(0, nl);
                buffered_.erase(0, nl + 1);
                return l;
            }
            const std::string more = readUntil(
                out_, [](const std::string& s) { return !s.empty(); }, timeoutMs);
            if (more.empty())
                return "";
            buffered_ += more;
        }
    }

    // Lines up to "ready", keyed by their first word.
    std::map<std::string, std::string> startLines()
    {
        std::map<std::string, std::string> lines;
        // A timeout ends the loop too, as line() then returns "". The tests therefore check that
        // the entries they need are present.
        for (std::string l = line(); !l.empty() && l != "ready"; l = line()) {
            const auto sp = l.find(' ');
            lines[l.substr(0, sp)] = sp == std::string::npos ? "" : l.substr(sp + 1);
        }
        return lines;
    }

    // Sends SIGTERM; the exit status, or -1 when it does not end in time.
    int terminate()
    {
        ::kill(pid_, SIGTERM);
        // 300 tries, 10 ms apart, give the child about three seconds.
        for (int i = 0; i < 300; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                // Death by signal is reported as 128 plus its number, 143 for SIGTERM, so it
                // cannot pass for the exit status 0 of an orderly stop.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            ::usleep(10000);
        }
        // reaped_ is still false here, so the destructor kills the child.
        return -1;
    }

    // Says that the fork worked, not that the program ran: a failed execv shows up as missing
    // start lines.
    bool started() const { return pid_ > 0 && out_ >= 0; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    bool reaped_ = false;
    std::string buffered_;
};

int connectTcp(const std::string& hostPort)
{
    const auto colon = hostPort.rfind(':');
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(std::stoi(hostPort.substr(colon + 1))));
    if (::inet_pton(AF_INET, hostPort.substr(0, colon).c_str(), &a.sin_addr) != 1)
        return -1;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int openRawPty(const std::string& path)
{
    // O_NOCTTY keeps the pty from becoming the test's controlling terminal.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // Raw mode matters because the tests compare exact bytes. The terminal's default settings
    // would hold input back until a line end, turn carriage returns into line feeds and echo what
    // arrives.
    termios t {};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    return fd;
}

class TempDir {
public:
    TempDir()
    {
        char tmpl[] = "/tmp/unit-program-XXXXXX";
        // mkdtemp writes the final name into tmpl, which is why that is a writable array and not a
        // pointer to a literal.
        path_ = ::mkdtemp(tmpl) ? tmpl : "";
    }
    ~TempDir()
    {
        std::error_code ec;
        // The overload with an error code reports failures without throwing, which a destructor
        // must not do.
        std::filesystem::remove_all(path_, ec);
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string readFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(UnitProgram, ServesTcpAndPtyFlashesAnImageAndStopsCleanly)
{
    // Declared before the process, so it is destroyed after it: the unit is gone before its
    // directory is removed.
    TempDir dir;
    const std::string link = dir / "ttyUNIT";
    // Port 0 lets the system pick a free one; the test learns it from the "tcp" start line.
    UnitProcess unit({ "--port", "0", "--pty", "--link", link, "--flash-dir", dir / "flash" });
    ASSERT_TRUE(unit.started());
    auto lines = unit.startLines();
    ASSERT_EQ(lines.count("tcp"), 1u);
    ASSERT_EQ(lines.count("pty"), 1u);
    EXPECT_EQ(lines["tcp"].rfind("127.0.0.1:", 0), 0u);
    EXPECT_EQ(lines["link"], link);
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), lines["pty"]);

    // TCP: no echo; a prompt, then a query the way the tool asks it.
    const int sock = connectTcp(lines["tcp"]);
    ASSERT_GE(sock, 0);
    ASSERT_TRUE(writeAll(sock, "\r\n"));
    EXPECT_EQ(readUntil(sock, endsWith('#')), "\r\n#");
    ASSERT_TRUE(writeAll(sock, "VER?"));
    ::usleep(200000);
    // The line end is sent apart from the query after a pause, so the unit must hold the
    // unfinished line across reads.
    ASSERT_TRUE(writeAll(sock, "\r\n"));
    const Collected reply = collectLikeQuery(readUntil(sock, endsWith('#')), '#');
    EXPECT_EQ(reply.reply, "PELLOMAR-UNIT 1.0");
    EXPECT_GE(reply.promptAt, 10);
    ::close(sock);

    // The pty, through the link: echo on, loader mode, an upload.
    const int tty = openRawPty(link);
    ASSERT_GE(tty, 0);
    ASSERT_TRUE(writeAll(tty, "LOADR\r\n"));
    // The echoed "LOADR" comes first, as echo is on for the pty and off for TCP by default.
    EXPECT_EQ(readUntil(tty, endsWith('>')), "LOADR\r\nLoader ready\r\n>");
    std::string data;
    // 7 is odd, so the values run through all 256 bytes, including prompts, carriage returns and
    // NUL, which must be stored as data and not acted on.
    for (int i = 0; i < 5000; ++i)
        data.push_back(static_cast<char>((i * 7 + 3) & 0xFF));
    char head[64];
    // The size goes out in decimal and the byte sum, modulo 65536, in hex: the bytes add up to
    // 636700, sent as b71c.
    std::snprintf(
        head, sizeof head, "LF 4000 %zu %x T1\r", data.size(), static_cast<unsigned>(byteSum(data)));
    ASSERT_TRUE(writeAll(tty, head));
    // Waits for the echo of the header, less its carriage return, before sending data. The answer
    // further down starts straight with "\r\nOK", so the data itself is not echoed.
    EXPECT_EQ(readUntil(tty, [&](const std::string& s) { return s.size() >= std::strlen(head) - 1; }),
        std::string(head, std::strlen(head) - 1));
    ASSERT_TRUE(writeAll(tty, data));
    EXPECT_EQ(readUntil(tty, endsWith('>')), "\r\nOK 5000 bytes at 4000\r\n>");
    EXPECT_EQ(unit.line(), "image 4000 5000 ok");
    EXPECT_EQ(readFile(dir / "flash/image-4000.bin"), data);
    EXPECT_EQ(std::filesystem::directory_iterator(dir / "flash")->path().filename(), "image-4000.bin");
    ::close(tty);

    EXPECT_EQ(unit.terminate(), 0);
    // symlink_status looks at the link itself. Following it would report a dangling link as absent
    // even if it had been left behind.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

TEST(UnitProgram, SurvivesGarbageAndAClientLostMidUpload)
{
    UnitProcess unit({ "--port", "0", "--no-tcp", "--pty", "--start-in-loader" });
    // --no-tcp plus the port is allowed; only the pty is served.
    ASSERT_TRUE(unit.started());
    auto only = unit.startLines();
    EXPECT_EQ(only.count("tcp"), 0u);
    ASSERT_EQ(only.count("pty"), 1u);
    EXPECT_EQ(unit.terminate(), 0);

    UnitProcess tcpUnit({ "--port", "0", "--start-in-loader" });
    auto lines = tcpUnit.startLines();
    ASSERT_EQ(lines.count("tcp"), 1u);
    int sock = connectTcp(lines["tcp"]);
    ASSERT_GE(sock, 0);
    std::string garbage;
    // A fixed seed makes the same garbage in each run. The top byte is taken because the low bits
    // of such a generator repeat after short periods.
    std::uint32_t x = 1;
    for (int i = 0; i < 200000; ++i) {
        x = x * 1664525u + 1013904223u;
        garbage.push_back(static_cast<char>(x >> 24));
    }
    ASSERT_TRUE(writeAll(sock, garbage + "\r"));
    // Whatever the garbage did, a few empty lines bring the loader prompt back.
    ASSERT_TRUE(writeAll(sock, "\r\r"));
    // Two prompts in a row answer the two empty lines. Waiting for a single '>' could stop at a
    // prompt given in the middle of the garbage.
    const std::string tail = "\r\n>\r\n>";
    const std::string answers = readUntil(sock, [&](const std::string& s) {
        return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
    });
    EXPECT_GE(answers.size(), tail.size());
    // Announces 100 bytes, sends 7 and hangs up.
    ASSERT_TRUE(writeAll(sock, "LF 1000 100 0 V\rpartial"));
    ::close(sock);

    sock = connectTcp(lines["tcp"]);
    ASSERT_GE(sock, 0);
    ASSERT_TRUE(writeAll(sock, "\r"));
    // The new client gets a prompt, so the old upload was dropped; otherwise the carriage return
    // would have counted as its eighth data byte.
    EXPECT_EQ(readUntil(sock, endsWith('>')), "\r\n>");
    ::close(sock);
    EXPECT_EQ(tcpUnit.terminate(), 0);
}

// A long answer leaves the pty a few KiB per write while the reader is slow:
// it must arrive whole and in order, as the model produced it.
TEST(UnitProgram, LongAnswerCrossesThePtyWholeAndInOrder)
{
    constexpr int kFlood = 300000;
    UnitProcess unit({ "--no-tcp", "--pty", "--flood", std::to_string(kFlood) });
    auto lines = unit.startLines();
    ASSERT_EQ(lines.count("pty"), 1u);
    const int tty = openRawPty(lines["pty"]);
    ASSERT_GE(tty, 0);
    ASSERT_TRUE(writeAll(tty, "VER?\r"));
    ::usleep(300000); // let the unit fill the pty and wait for room
    std::string got;
    const auto end = Clock::now() + std::chrono::seconds(20);
    // The garbage holds no '#', so the closing prompt alone ends the loop early. The 20 seconds
    // bound the whole transfer, and the short sleep in each round keeps the reader slow.
    while ((got.empty() || got.back() != '#') && Clock::now() < end) {
        const std::string part = readUntil(
            tty, [](const std::string& s) { return s.size() >= 1000; }, 1000);
        got += part;
        ::usleep(500);
    }
    ::close(tty);

    // The same flood is produced in virtual time as the reference. Echo is off here because the
    // echoed query is compared separately.
    UnitConfig c;
    c.echo = false;
    c.floodBytes = kFlood;
    Bench model(c);
    const std::string expected = model.say("VER?\r");
    ASSERT_EQ(expected.size(), std::size_t(kFlood) + 3);
    // The pty echoes the query first.
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got.substr(0, 4), "VER?");
    EXPECT_EQ(got.size() - 4, expected.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 300000 bytes.
    EXPECT_TRUE(got.compare(4, std::string::npos, expected) == 0) << "the answer differs from the model's";
    EXPECT_EQ(unit.terminate(), 0);
}

// The timing line the benchmarks read: the data phase as the unit saw it,
// paced here to 100000 bytes per second, so 20000 bytes take about 200 ms.
TEST(UnitProgram, ReportsWhenAnUploadsDataArrived)
{
    UnitProcess unit({ "--port", "0", "--start-in-loader", "--baud", "1000000", "--report-timing" });
    auto lines = unit.startLines();
    ASSERT_EQ(lines.count("tcp"), 1u);
    const int sock = connectTcp(lines["tcp"]);
    ASSERT_GE(sock, 0);
    const std::string data(20000, 'x');
    char head[64];
    std::snprintf(head, sizeof head, "LF 7000 %zu %x T\r", data.size(), static_cast<unsigned>(byteSum(data)));
    // Header and data go out together, so the unit must switch from line to data within the bytes
    // it has received.
    ASSERT_TRUE(writeAll(sock, std::string(head) + data));
    EXPECT_EQ(readUntil(sock, endsWith('>')), "\r\nOK 20000 bytes at 7000\r\n>");
    EXPECT_EQ(unit.line(), "image 7000 20000 ok");
    std::istringstream timing(unit.line());
    std::string word, address;
    std::size_t size = 0;
    // If the line is missing, the extractions leave these values as they are, and the check that
    // first is above 0 fails.
    double first = -1, last = -1;
    timing >> word >> address >> size >> first >> last;
    EXPECT_EQ(word, "timing");
    EXPECT_EQ(address, "7000");
    EXPECT_EQ(size, data.size());
    EXPECT_GT(first, 0.0);
    // 20000 bytes at 100000 per second take 200 ms. The lower bound allows for a short burst at
    // the start, the upper one for a busy machine.
    EXPECT_GT(last - first, 150.0);
    EXPECT_LT(last - first, 2000.0);
    ::close(sock);
    EXPECT_EQ(unit.terminate(), 0);
}

} // namespace
} // namespace pellomar::unit::test

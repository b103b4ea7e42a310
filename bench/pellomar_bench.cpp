// Runs every benchmark against pellomar-unit and prints one markdown table:
// the serial and TCP data phases (measured at the unit, against a raw copy
// through the same link in the same run), the CPU share of pellomar-run
// while it waits for a prompt and while it transfers (against the bare wait
// step), peak memory, several units at once against one alone, and the
// desktop tool's start-up time. Figures only: it never fails on a time.
//
//   pellomar_bench [--repeat N] [--serial-bytes N] [--tcp-bytes N] [--network-bytes N] [--only ROW...]
#include "support/UnitProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

QElapsedTimer gClock; // the bench's own clock, ms

double nowMs()
{
    return double(gClock.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

QByteArray pseudoRandom(qint64 size, std::uint32_t seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (auto& b : bytes) {
        seed = seed * 1664525u + 1013904223u;
        b = char(seed >> 24);
    }
    return bytes;
}

QByteArray header(const char* address, const QByteArray& data)
{
    std::uint32_t sum = 0;
    for (char c : data)
        sum += static_cast<unsigned char>(c);
    return QByteArray("LF ") + address + " " + QByteArray::number(data.size()) + " "
        + QByteArray::number(sum & 0xFFFF, 16) + " RAW\r";
}

// ---- child processes measured from outside --------------------------------

struct Child {
    pid_t pid = -1;
    int status = -1;
    rusage usage {};
    bool done = false;
};

Child spawn(const std::vector<std::string>& args, const QString& dir, const QString& errFile,
    const std::map<std::string, std::string>& env = {})
{
    Child c;
    c.pid = ::fork();
    if (c.pid == 0) {
        if (::chdir(dir.toLocal8Bit().constData()) != 0)
            ::_exit(126);
        const int nul = ::open("/dev/null", O_RDWR);
        const int err = ::open(errFile.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(nul, 0);
        ::dup2(nul, 1);
        ::dup2(err, 2);
        for (const auto& [k, v] : env)
            ::setenv(k.c_str(), v.c_str(), 1);
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return c;
}

bool reap(Child& c, bool block)
{
    if (c.done)
        return true;
    const pid_t r = ::wait4(c.pid, &c.status, block ? 0 : WNOHANG, &c.usage);
    c.done = r == c.pid;
    return c.done;
}

void stopChild(Child& c)
{
    if (!c.done) {
        ::kill(c.pid, SIGKILL);
        reap(c, true);
    }
}

// CPU seconds of a process: the scheduler's nanosecond run time of each of
// its threads where the kernel keeps it, else utime + stime in clock ticks
// (10 ms steps, too coarse for a share of 1-2 % over a few seconds).
double cpuOf(pid_t pid)
{
    const QDir tasks(QString("/proc/%1/task").arg(pid));
    double ns = 0;
    bool any = false;
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks.filePath(tid + "/schedstat"));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        bool ok = false;
        const double run = f.readAll().split(' ').value(0).toDouble(&ok);
        if (ok) {
            ns += run;
            any = true;
        }
    }
    if (any)
        return ns / 1e9;
    QFile f(QString("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    // After the name: state is field 3, utime 14 and stime 15.
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

// ---- the unit --------------------------------------------------------------

class Unit : public pellomar::test::UnitProcess {
public:
    Unit()
        : UnitProcess(PELLOMAR_UNIT_BIN)
    {
    }

    bool start(const QStringList& args)
    {
        startedAt_ = nowMs();
        return UnitProcess::start(args + QStringList { "--report-timing" }, QProcess::ForwardedErrorChannel);
    }

    struct Timing {
        qint64 size = 0;
        double first = 0, last = 0; // on the bench's clock
        double bytesPerSecond() const { return last > first ? double(size) / ((last - first) / 1000.0) : 0; }
    };

    // The timing line of the upload at this address, when it comes in time.
    std::optional<Timing> timing(const QString& address, int timeoutMs)
    {
        const QRegularExpression re(
            "^timing " + QRegularExpression::escape(address) + " (\\d+) (\\S+) (\\S+)(?: \\S+)?$",
            QRegularExpression::MultilineOption);
        QElapsedTimer t;
        t.start();
        for (;;) {
            out_ += QString::fromUtf8(proc_.readAllStandardOutput());
            const auto m = re.match(out_);
            if (m.hasMatch()) {
                out_.remove(m.capturedStart(), m.capturedLength());
                // The unit's clock starts a moment after the process; near enough.
                return Timing { m.captured(1).toLongLong(), startedAt_ + m.captured(2).toDouble(),
                    startedAt_ + m.captured(3).toDouble() };
            }
            if (t.elapsed() > timeoutMs || proc_.state() == QProcess::NotRunning)
                return std::nullopt;
            proc_.waitForReadyRead(100);
        }
    }

private:
    double startedAt_ = 0;
};

bool writeAll(int fd, const char* data, qint64 n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, data, size_t(std::min<qint64>(n, 65536)));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        data += w;
        n -= w;
    }
    return true;
}

void drainInput(int fd)
{
    char buf[4096];
    while (::read(fd, buf, sizeof buf) > 0) { }
}

// A raw copy through the pty: the header by hand, then the file in one go.
double threadCpuSeconds()
{
    timespec ts {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// cpuShare: what moving the data alone costs, in % of one core while the
// paced link takes it.
bool rawCopyPty(const std::string& path, const QByteArray& data, double* cpuShare)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0)
        return false;
    termios tio {};
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(fd, TCSANOW, &tio);
    const QByteArray head = header("40000", data);
    bool ok = writeAll(fd, head.constData(), head.size());
    QThread::msleep(300);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    drainInput(fd);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const double t0 = nowMs(), c0 = threadCpuSeconds();
    ok = ok && writeAll(fd, data.constData(), data.size());
    ::tcdrain(fd);
    if (ok && cpuShare && nowMs() > t0 + 200)
        *cpuShare = 100.0 * (threadCpuSeconds() - c0) / ((nowMs() - t0) / 1000.0);
    QThread::msleep(300);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    drainInput(fd);
    ::close(fd);
    return ok;
}

bool rawCopyTcp(int port, const QByteArray& data)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(quint16(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return false;
    }
    const QByteArray head = header("40000", data);
    bool ok = writeAll(fd, head.constData(), head.size());
    QThread::msleep(300);
    ok = ok && writeAll(fd, data.constData(), data.size());
    QThread::msleep(300);
    ::close(fd);
    return ok;
}

// ---- the rows ----------------------------------------------------------------

struct TableRow {
    QString what, figure, reference, ratio, target;
};
std::vector<TableRow> gTable;

QString fmt(double v, int decimals = 1)
{
    return QString::number(v, 'f', decimals);
}

struct Options {
    int repeat = 3;
    qint64 serialBytes = 1 << 20;
    qint64 tcpBytes = 10'000'000;
    qint64 networkBytes = 256 * 1024; // at 115200 baud; scaled with the rate
    QStringList only;
    bool wants(const QString& row) const { return only.isEmpty() || only.contains(row); }
};

struct ToolRun {
    std::optional<Unit::Timing> tool, raw;
    double cpuShare = -1; // of one core, inside the data phase
    double bareShare = -1; // of the bare wait step run alongside, same window
    double rawCpuShare = -1; // of the raw copy through the same link
    double floorShare = -1; // of the bare step writing the same blocks, same window
    double peakRssMb = -1;
    int exitStatus = -1;
};

// One upload by pellomar-run and one raw copy through the same unit.
ToolRun uploadRun(const QTemporaryDir& dir, const QByteArray& image, bool serial, long baud)
{
    ToolRun r;
    Unit unit;
    QStringList args { "--start-in-loader" };
    if (serial)
        args << "--no-tcp"
             << "--pty"
             << "--baud" << QString::number(baud);
    else
        args << "--port"
             << "0";
    if (!unit.start(args))
        return r;
    std::vector<std::string> run { PELLOMAR_RUN_BIN, "--quiet" };
    if (serial)
        run.insert(run.end(), { "--device", unit.ptyPath.toStdString(), "--baud", "115200" });
    else
        run.insert(run.end(), { "--tcp", "127.0.0.1:" + std::to_string(unit.port) });
    run.push_back("upload.sld");

    Child c = spawn(run, dir.path(), dir.filePath("run.err"));
    // The reference steps through the same window on the same machine, so a
    // busy neighbour or a slow host weighs on both alike.
    Child bare = spawn({ BARE_LOOP_BIN, "3600" }, dir.path(), dir.filePath("bare.err"));
    // On a pty, the same step also writing 2000-byte blocks to a unit of its
    // own at the same rate: what moving the data costs without our code.
    Unit floorUnit;
    std::optional<Child> floor;
    if (serial
        && floorUnit.start({ "--start-in-loader", "--no-tcp", "--pty", "--baud", QString::number(baud) }))
        floor = spawn({ BARE_LOOP_BIN, "3600", floorUnit.ptyPath.toStdString() }, dir.path(),
            dir.filePath("floor.err"));
    struct Sample {
        double at, tool, bare, floor; // bench time, cpu seconds of each
    };
    std::vector<Sample> samples;
    while (!reap(c, false)) {
        samples.push_back({ nowMs(), cpuOf(c.pid), cpuOf(bare.pid), floor ? cpuOf(floor->pid) : -1 });
        QThread::msleep(50);
    }
    stopChild(bare);
    if (floor)
        stopChild(*floor);
    r.exitStatus = WIFEXITED(c.status) ? WEXITSTATUS(c.status) : -1;
    r.peakRssMb = double(c.usage.ru_maxrss) / 1024.0;
    r.tool = unit.timing("30000", 5000);
    if (r.tool) {
        // Inside the data phase only, away from its edges.
        const double from = r.tool->first + 300, to = r.tool->last - 300;
        std::optional<Sample> a, b;
        for (const auto& s : samples) {
            if (s.at >= from && !a)
                a = s;
            if (s.at <= to)
                b = s;
        }
        if (a && b && b->at > a->at + 200) {
            const double seconds = (b->at - a->at) / 1000.0;
            r.cpuShare = 100.0 * (b->tool - a->tool) / seconds;
            r.bareShare = 100.0 * (b->bare - a->bare) / seconds;
            if (a->floor >= 0 && b->floor >= 0)
                r.floorShare = 100.0 * (b->floor - a->floor) / seconds;
        }
    }
    const bool copied = serial ? rawCopyPty(unit.ptyPath.toStdString(), image, &r.rawCpuShare)
                               : rawCopyTcp(unit.port, image);
    if (copied)
        r.raw = unit.timing("40000", 10000);
    return r;
}

// image.bin and the script upload.sld in the folder.
void writeUpload(const QTemporaryDir& dir, const QByteArray& image, const char* script)
{
    QFile f(dir.filePath("image.bin"));
    f.open(QIODevice::WriteOnly);
    f.write(image);
    QFile s(dir.filePath("upload.sld"));
    s.open(QIODevice::WriteOnly);
    s.write(script);
}

} // namespace

#include "NetworkSerialBench.h"

namespace {

void dataPhaseRows(const Options& o, bool serial, long baud, std::vector<double>* rssDuringTcp)
{
    QTemporaryDir dir;
    const QByteArray image = pseudoRandom(serial ? o.serialBytes : o.tcpBytes, 11);
    writeUpload(dir, image, "_TC \"^M\"\n_LF image.bin\n_LA 30000\n_LV 1\n_LP 1\n_LD\n");
    std::vector<double> tool, raw, ratio;
    // CPU inside the data phase: the tool, the bare wait step run alongside
    // in the same window, and the raw copy of the same bytes.
    std::vector<double> cpuTool, cpuBare, cpuRatio, cpuRaw, cpuFloor, cpuFloorRatio;
    for (int i = 0; i < o.repeat; ++i) {
        const ToolRun r = uploadRun(dir, image, serial, baud);
        if (!r.tool || !r.raw || r.tool->size != image.size()) {
            std::fprintf(stderr, "bench: run %d of %s gave no timing (exit %d)\n", i + 1,
                serial ? "serial" : "tcp", r.exitStatus);
            continue;
        }
        tool.push_back(r.tool->bytesPerSecond());
        raw.push_back(r.raw->bytesPerSecond());
        ratio.push_back(r.tool->bytesPerSecond() / r.raw->bytesPerSecond());
        if (serial && r.cpuShare >= 0 && r.bareShare > 0) {
            cpuTool.push_back(r.cpuShare);
            cpuBare.push_back(r.bareShare);
            cpuRatio.push_back(r.cpuShare / r.bareShare);
            if (r.rawCpuShare >= 0)
                cpuRaw.push_back(r.rawCpuShare);
            if (r.floorShare > 0) {
                cpuFloor.push_back(r.floorShare);
                cpuFloorRatio.push_back(r.cpuShare / r.floorShare);
            }
        }
        if (rssDuringTcp)
            rssDuringTcp->push_back(r.peakRssMb);
        std::fprintf(stderr,
            "bench: %s run %d: tool %.0f B/s, raw %.0f B/s, cpu %.2f %% (bare loop alongside %.2f %%, bare "
            "loop "
            "writing the same blocks %.2f %%, raw copy %.2f %%), rss %.1f MB\n",
            serial ? qPrintable(QString("serial %1").arg(baud)) : "tcp", i + 1, tool.back(), raw.back(),
            r.cpuShare, r.bareShare, r.floorShare, r.rawCpuShare, r.peakRssMb);
    }
    if (tool.empty())
        return;
    if (serial) {
        const double line = double(baud) / 10.0;
        gTable.push_back(
            { QString("serial data phase, pty at %1 baud, %2 KiB").arg(baud).arg(image.size() / 1024),
                fmt(median(tool), 0) + " B/s (" + fmt(median(tool) / line, 3) + " of line rate "
                    + fmt(line, 0) + ")",
                "raw copy " + fmt(median(raw), 0) + " B/s (" + fmt(median(raw) / line, 3) + " of line rate)",
                fmt(median(ratio), 3), baud <= 115200 ? ">= 0.97 of raw" : ">= 0.95 of raw" });
        if (!cpuTool.empty()) {
            QString ref = "bare wait step alongside " + fmt(median(cpuBare), 2) + " %";
            if (!cpuFloor.empty())
                ref += "; the same step writing the same blocks " + fmt(median(cpuFloor), 2) + " % (tool "
                    + fmt(median(cpuFloorRatio), 2) + " of it)";
            if (!cpuRaw.empty())
                ref += "; blocking raw copy " + fmt(median(cpuRaw), 2) + " %";
            gTable.push_back(
                { QString("CPU of one core during a transfer (pty at %1 baud, data phase)").arg(baud),
                    fmt(median(cpuTool), 2) + " %", ref, fmt(median(cpuRatio), 2), "<= 1.10 of bare loop" });
        }
    } else {
        gTable.push_back({ QString("TCP data phase, %1 MB").arg(double(image.size()) / 1e6, 0, 'f', 0),
            fmt(median(tool) / 1e6, 1) + " MB/s", "raw socket copy " + fmt(median(raw) / 1e6, 1) + " MB/s",
            fmt(median(ratio), 3),
            "(figure) bound: 1 ms sleep before and after each 2000-byte block, at most 1 MB/s" });
    }
}

// Several units at once on paced ptys: one pellomar-run for all of them
// (a child process per unit) against one pellomar-run for one unit alone,
// each transfer about 20 s of line time. CPU per unit: the whole process
// tree of pellomar-run (wait4 counts the children it reaped) over the units.
// A whole flash as an operator runs it: loader entry, staging, a 1 s
// post-upload pause and the upload, at 115200 baud on a paced pty. Its wall
// time against the least any tool could take: the line time of the bytes
// plus the pauses the exchange prescribes for this script.
void wholeFlashRow(const Options& o)
{
    constexpr long kBaud = 115200;
    constexpr qint64 kImage = 256 * 1024;
    // _TC: 100 ms before and 500 ms after its check; _LD: 3000 + 1000 ms after
    // the header, 100 ms before the first block; _LP 1: 1000 ms after it.
    constexpr double kPausesMs = 100 + 500 + 3000 + 1000 + 100 + 1000;
    QTemporaryDir dir;
    const QByteArray image = pseudoRandom(kImage, 17);
    writeUpload(dir, image, "_TC \"^M\"\n_LF image.bin\n_LA 30000\n_LV 1\n_LP 1\n_LD\n");
    const double lineMs = 1000.0 * double(kImage) / (double(kBaud) / 10.0);
    std::vector<double> wall, ratio;
    for (int i = 0; i < o.repeat; ++i) {
        Unit unit;
        if (!unit.start({ "--start-in-loader", "--no-tcp", "--pty", "--baud", QString::number(kBaud) }))
            continue;
        const double start = nowMs();
        Child c = spawn({ PELLOMAR_RUN_BIN, "--quiet", "--device", unit.ptyPath.toStdString(), "--baud",
                            std::to_string(kBaud), "upload.sld" },
            dir.path(), dir.filePath("flash.err"));
        reap(c, true);
        const double ms = nowMs() - start;
        const auto t = unit.timing("30000", 5000);
        const int status = WIFEXITED(c.status) ? WEXITSTATUS(c.status) : -1;
        if (status != 0 || !t || t->size != kImage) {
            std::fprintf(stderr, "bench: whole flash run %d failed (exit %d)\n", i + 1, status);
            continue;
        }
        wall.push_back(ms / 1000.0);
        ratio.push_back(ms / (lineMs + kPausesMs));
        std::fprintf(stderr, "bench: whole flash run %d: %.2f s (%.3f of line time + pauses)\n", i + 1,
            wall.back(), ratio.back());
    }
    if (wall.empty())
        return;
    gTable.push_back({ "whole flash of a 256 KiB image (`_TC`, staging, `_LP 1`, `_LD`), pty at 115200 baud",
        fmt(median(wall), 2) + " s (process start to exit)",
        "line time " + fmt(lineMs / 1000.0, 2) + " s + prescribed pauses " + fmt(kPausesMs / 1000.0, 1)
            + " s = " + fmt((lineMs + kPausesMs) / 1000.0, 2) + " s",
        fmt(median(ratio), 3), "(figure)" });
}

// pellomar-run.exe, the Windows build, under wine on a paced pty that the
// wine prefix maps to COM8: the data phase at the unit against the line rate
// and against a raw copy of the same file through the same link, and a whole
// flash against its line time and pauses. The build is named by
// PELLOMAR_WINDOWS_BUILD (scripts/bench.sh --windows builds it).
void wineRows(const Options& o, long baud, bool wholeFlash)
{
    const QString build = qEnvironmentVariable("PELLOMAR_WINDOWS_BUILD");
    if (build.isEmpty()) {
        std::fprintf(stderr, "bench: PELLOMAR_WINDOWS_BUILD names no Windows build; wine rows left out\n");
        return;
    }
    const QString link = build + "/wine-ports/com8";
    const std::vector<std::string> runner { (build + "/wine-run.sh").toStdString(),
        (build + "/src/cli/pellomar-run.exe").toStdString() };
    QTemporaryDir dir;
    const qint64 size = wholeFlash ? 256 * 1024 : o.serialBytes;
    const QByteArray image = pseudoRandom(size, 19);
    writeUpload(dir, image, "_TC \"^M\"\n_LF image.bin\n_LA 30000\n_LV 1\n_LP 1\n_LD\n");
    constexpr double kPausesMs = 100 + 500 + 3000 + 1000 + 100 + 1000;
    const double line = double(baud) / 10.0;
    const double lineMs = 1000.0 * double(size) / line;
    std::vector<double> tool, raw, ratio, wall, wallRatio;
    for (int i = 0; i < o.repeat; ++i) {
        Unit unit;
        if (!unit.start({ "--start-in-loader", "--no-tcp", "--pty", "--baud", QString::number(baud) }))
            continue;
        QFile::remove(link);
        if (!QFile::link(unit.ptyPath, link))
            continue;
        std::vector<std::string> run = runner;
        run.insert(run.end(), { "--quiet", "--com", "8", "--baud", std::to_string(baud), "upload.sld" });
        const double start = nowMs();
        Child c = spawn(run, dir.path(), dir.filePath("wine.err"));
        reap(c, true);
        const double ms = nowMs() - start;
        QFile::remove(link);
        const auto t = unit.timing("30000", 5000);
        const int status = WIFEXITED(c.status) ? WEXITSTATUS(c.status) : -1;
        if (status != 0 || !t || t->size != size) {
            std::fprintf(stderr, "bench: wine run %d at %ld baud failed (exit %d)\n", i + 1, baud, status);
            continue;
        }
        if (wholeFlash) {
            wall.push_back(ms / 1000.0);
            wallRatio.push_back(ms / (lineMs + kPausesMs));
            std::fprintf(stderr, "bench: wine whole flash run %d: %.2f s\n", i + 1, wall.back());
            continue;
        }
        if (!rawCopyPty(unit.ptyPath.toStdString(), image, nullptr))
            continue;
        const auto r = unit.timing("40000", 10000);
        if (!r)
            continue;
        tool.push_back(t->bytesPerSecond());
        raw.push_back(r->bytesPerSecond());
        ratio.push_back(t->bytesPerSecond() / r->bytesPerSecond());
        std::fprintf(stderr, "bench: wine serial %ld run %d: tool %.0f B/s, raw %.0f B/s\n", baud, i + 1,
            tool.back(), raw.back());
    }
    if (wholeFlash && !wall.empty()) {
        gTable.push_back({ QString("`pellomar-run.exe` under wine: whole flash of a 256 KiB image, pty as COM8 at %1 baud")
                               .arg(baud),
            fmt(median(wall), 2) + " s (process start to exit, wine's start included)",
            "line time " + fmt(lineMs / 1000.0, 2) + " s + prescribed pauses " + fmt(kPausesMs / 1000.0, 1)
                + " s = " + fmt((lineMs + kPausesMs) / 1000.0, 2) + " s",
            fmt(median(wallRatio), 3), "(figure)" });
    }
    if (!tool.empty()) {
        gTable.push_back({ QString("`pellomar-run.exe` under wine: serial data phase, pty as COM8 at %1 baud, %2 KiB")
                               .arg(baud)
                               .arg(size / 1024),
            fmt(median(tool), 0) + " B/s (" + fmt(median(tool) / line, 3) + " of line rate " + fmt(line, 0) + ")",
            "raw copy " + fmt(median(raw), 0) + " B/s (" + fmt(median(raw) / line, 3) + " of line rate)",
            fmt(median(ratio), 3), "(figure)" });
    }
    if (wholeFlash) {
        for (const char* exe : { "/src/cli/pellomar-run.exe", "/src/ui-win32/pellomar.exe" }) {
            const QFileInfo f(build + exe);
            if (f.exists())
                gTable.push_back({ QString("size of `%1` (static, Release)").arg(f.fileName()),
                    fmt(double(f.size()) / 1e6, 2) + " MB", "", "", "a few MB" });
        }
    }
}

void gangRows(const Options& o, int units, long baud)
{
    QTemporaryDir dir;
    const double line = double(baud) / 10.0;
    const QByteArray image = pseudoRandom(qint64(line * 20), 13);
    writeUpload(dir, image, "_TC \"^M\"\n_LF image.bin\n_LA 30000\n_LV 1\n_LP 1\n_LD\n_WP\n");
    struct Outcome {
        double wallMs = 0, cpuSeconds = 0, slowestRate = 0;
        bool ok = false;
    };
    const auto runOnce = [&](int count) {
        Outcome out;
        std::vector<std::unique_ptr<Unit>> pool;
        std::vector<std::string> run { PELLOMAR_RUN_BIN, "--quiet" };
        for (int i = 0; i < count; ++i) {
            pool.push_back(std::make_unique<Unit>());
            if (!pool.back()->start(
                    { "--start-in-loader", "--no-tcp", "--pty", "--baud", QString::number(baud) }))
                return out;
            run.insert(run.end(), { "--device", pool.back()->ptyPath.toStdString() });
        }
        run.push_back("upload.sld");
        const double start = nowMs();
        Child c = spawn(run, dir.path(), dir.filePath("gang.err"));
        reap(c, true);
        out.wallMs = nowMs() - start;
        out.cpuSeconds = double(c.usage.ru_utime.tv_sec + c.usage.ru_stime.tv_sec)
            + double(c.usage.ru_utime.tv_usec + c.usage.ru_stime.tv_usec) / 1e6;
        out.ok = WIFEXITED(c.status) && WEXITSTATUS(c.status) == 0;
        out.slowestRate = -1;
        for (auto& u : pool) {
            const auto t = u->timing("30000", 5000);
            if (!t || t->size != image.size()) {
                out.ok = false;
                continue;
            }
            out.slowestRate
                = out.slowestRate < 0 ? t->bytesPerSecond() : std::min(out.slowestRate, t->bytesPerSecond());
        }
        return out;
    };
    std::vector<double> slowest, wallRatio, gangWall, aloneWall, gangCpu, aloneCpu;
    for (int i = 0; i < o.repeat; ++i) {
        const Outcome alone = runOnce(1);
        const Outcome gang = runOnce(units);
        if (!alone.ok || !gang.ok) {
            std::fprintf(stderr, "bench: gang of %d at %ld, run %d failed (alone ok %d, gang ok %d)\n", units,
                baud, i + 1, alone.ok, gang.ok);
            continue;
        }
        slowest.push_back(gang.slowestRate);
        gangWall.push_back(gang.wallMs / 1000.0);
        aloneWall.push_back(alone.wallMs / 1000.0);
        wallRatio.push_back(gang.wallMs / alone.wallMs);
        gangCpu.push_back(gang.cpuSeconds / units);
        aloneCpu.push_back(alone.cpuSeconds);
        std::fprintf(stderr,
            "bench: gang of %d at %ld run %d: slowest data phase %.0f B/s (%.3f of line), wall %.2f s (alone "
            "%.2f s, %.3f), cpu per unit %.2f s (alone %.2f s)\n",
            units, baud, i + 1, gang.slowestRate, gang.slowestRate / line, gang.wallMs / 1000.0,
            alone.wallMs / 1000.0, gang.wallMs / alone.wallMs, gang.cpuSeconds / units, alone.cpuSeconds);
    }
    if (slowest.empty())
        return;
    const QString what = QString("%1 units at once, ptys at %2 baud, %3 KiB each")
                             .arg(units)
                             .arg(baud)
                             .arg(image.size() / 1024);
    gTable.push_back({ what + ": slowest unit's data phase",
        fmt(median(slowest), 0) + " B/s (" + fmt(median(slowest) / line, 3) + " of line rate " + fmt(line, 0)
            + ")",
        "", fmt(median(slowest) / line, 3), ">= 0.95 of line rate" });
    gTable.push_back({ what + ": wall time of the whole run", fmt(median(gangWall), 2) + " s",
        "one unit alone " + fmt(median(aloneWall), 2) + " s", fmt(median(wallRatio), 3),
        "<= 1.10 of one alone" });
    gTable.push_back({ what + ": CPU per unit (pellomar-run and its children)",
        fmt(median(gangCpu), 2) + " s (" + fmt(100.0 * median(gangCpu) / median(gangWall), 2)
            + " % of a core)",
        "one unit alone " + fmt(median(aloneCpu), 2) + " s", fmt(median(gangCpu) / median(aloneCpu), 2),
        "(figure)" });
}

void promptWaitRow(const Options& o)
{
    const double seconds = 20;
    std::vector<double> ptyShare, tcpShare, bareShare;
    for (int i = 0; i < o.repeat; ++i) {
        QTemporaryDir dir;
        QFile s(dir.filePath("wait.sld"));
        s.open(QIODevice::WriteOnly);
        s.write("_WP\n"); // a silent unit: the waits repeat without end
        s.close();
        Unit ptyUnit, tcpUnit;
        if (!ptyUnit.start({ "--silent", "--no-tcp", "--pty" })
            || !tcpUnit.start({ "--silent", "--port", "0" }))
            return;
        Child pty = spawn({ PELLOMAR_RUN_BIN, "--device", ptyUnit.ptyPath.toStdString(), "wait.sld" },
            dir.path(), dir.filePath("pty.err"));
        Child tcp
            = spawn({ PELLOMAR_RUN_BIN, "--tcp", "127.0.0.1:" + std::to_string(tcpUnit.port), "wait.sld" },
                dir.path(), dir.filePath("tcp.err"));
        QThread::msleep(3000); // past the connection and the first probes
        QProcess bare;
        bare.start(BARE_LOOP_BIN, { QString::number(seconds) });
        const double t0 = nowMs(), p0 = cpuOf(pty.pid), c0 = cpuOf(tcp.pid);
        bare.waitForFinished(int(seconds * 1000) + 10000);
        const double wall = (nowMs() - t0) / 1000.0;
        const double p1 = cpuOf(pty.pid), c1 = cpuOf(tcp.pid);
        stopChild(pty);
        stopChild(tcp);
        const auto m = QRegularExpression("bare-loop CPU (\\S+)")
                           .match(QString::fromUtf8(bare.readAllStandardOutput()));
        if (!m.hasMatch() || p0 < 0 || p1 < 0 || c0 < 0 || c1 < 0)
            continue;
        ptyShare.push_back(100.0 * (p1 - p0) / wall);
        tcpShare.push_back(100.0 * (c1 - c0) / wall);
        bareShare.push_back(m.captured(1).toDouble());
        std::fprintf(stderr, "bench: prompt wait run %d: pty %.2f %%, tcp %.2f %%, bare loop %.2f %%\n",
            i + 1, ptyShare.back(), tcpShare.back(), bareShare.back());
    }
    if (bareShare.empty())
        return;
    const double bare = median(bareShare);
    const QString ref = "bare wait step " + fmt(bare, 2) + " %";
    gTable.push_back({ "CPU of one core, waiting for a prompt 20 s (pty, `_WP`, silent unit)",
        fmt(median(ptyShare), 2) + " %", ref, fmt(median(ptyShare) / bare, 2), "<= 1.10 of bare loop" });
    gTable.push_back({ "CPU of one core, waiting for a prompt 20 s (TCP, `_WP`, silent unit)",
        fmt(median(tcpShare), 2) + " %", ref, fmt(median(tcpShare) / bare, 2), "<= 1.10 of bare loop" });
}

void guiRows(const Options& o)
{
    const QString gui = PELLOMAR_GUI_BIN;
    if (gui.isEmpty())
        return;
    QTemporaryDir dir;
    QFile in(QString(PELLOMAR_SOURCE_DIR) + "/examples/LoaderDefault.ini");
    if (!in.open(QIODevice::ReadOnly))
        return;
    QByteArray ini = in.readAll();
    ini.replace("SkipComSearch = FALSE", "SkipComSearch = TRUE");
    QFile out(dir.filePath("LoaderDefault.ini"));
    out.open(QIODevice::WriteOnly);
    out.write(ini);
    out.close();
    std::vector<double> wall, inside, rss;
    for (int i = 0; i < std::max(o.repeat, 5); ++i) {
        const double t0 = nowMs();
        Child c = spawn({ gui.toStdString() }, dir.path(), dir.filePath("gui.err"),
            { { "QT_QPA_PLATFORM", "offscreen" }, { "PELLOMAR_EXIT_WHEN_SHOWN", "1" } });
        QElapsedTimer t;
        t.start();
        while (!reap(c, false) && t.elapsed() < 30000)
            QThread::msleep(1);
        stopChild(c);
        QFile err(dir.filePath("gui.err"));
        err.open(QIODevice::ReadOnly);
        const auto m
            = QRegularExpression("main window shown after (\\S+) ms").match(QString::fromUtf8(err.readAll()));
        if (!m.hasMatch())
            continue;
        wall.push_back(nowMs() - t0);
        inside.push_back(m.captured(1).toDouble());
        rss.push_back(double(c.usage.ru_maxrss) / 1024.0);
    }
    if (wall.empty())
        return;
    gTable.push_back({ "`pellomar` start to main window shown (offscreen, no search)",
        fmt(median(wall), 0) + " ms (process start to exit at first show)",
        fmt(median(inside), 0) + " ms of it inside main()", "", "(figure)" });
    gTable.push_back({ "`pellomar` peak RSS after start-up (offscreen)", fmt(median(rss), 1) + " MB", "", "",
        "(figure)" });
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    gClock.start();
    Options o;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--repeat" && i + 1 < args.size())
            o.repeat = std::max(1, args[++i].toInt());
        else if (args[i] == "--serial-bytes" && i + 1 < args.size())
            o.serialBytes = args[++i].toLongLong();
        else if (args[i] == "--tcp-bytes" && i + 1 < args.size())
            o.tcpBytes = args[++i].toLongLong();
        else if (args[i] == "--network-bytes" && i + 1 < args.size())
            o.networkBytes = args[++i].toLongLong();
        else if (args[i] == "--only" && i + 1 < args.size())
            o.only << args[++i];
        else {
            std::fprintf(stderr,
                "usage: pellomar_bench [--repeat N] [--serial-bytes N] [--tcp-bytes N] "
                "[--only serial115200|serial921600|tcp|flash115200|gang115200|gang921600|wait|gui|wine115200|"
                "wine921600|wineflash115200|net115200|net921600]... [--network-bytes N]\n");
            return 2;
        }
    }
    std::signal(SIGPIPE, SIG_IGN);

    std::vector<double> rssTcp;
    if (o.wants("serial115200"))
        dataPhaseRows(o, true, 115200, nullptr);
    if (o.wants("serial921600"))
        dataPhaseRows(o, true, 921600, nullptr);
    if (o.wants("tcp"))
        dataPhaseRows(o, false, 0, &rssTcp);
    if (!rssTcp.empty()) {
        gTable.push_back({ QString("`pellomar-run` peak RSS, %1 MB upload over TCP")
                               .arg(double(o.tcpBytes) / 1e6, 0, 'f', 0),
            fmt(median(rssTcp), 1) + " MB", "", "", "<= 40 MB" });
    }
    if (o.wants("net115200"))
        networkRows(o, 115200);
    if (o.wants("net921600"))
        networkRows(o, 921600);
    if (o.wants("flash115200"))
        wholeFlashRow(o);
    if (o.wants("gang115200"))
        gangRows(o, 4, 115200);
    if (o.wants("gang921600"))
        gangRows(o, 8, 921600);
    if (o.wants("wait"))
        promptWaitRow(o);
    if (o.wants("gui"))
        guiRows(o);
    if (o.wants("wine115200"))
        wineRows(o, 115200, false);
    if (o.wants("wine921600"))
        wineRows(o, 921600, false);
    if (o.wants("wineflash115200"))
        wineRows(o, 115200, true);

    std::printf("| Benchmark | Measured | Reference (same run) | Ratio | Target |\n|---|---|---|---|---|\n");
    for (const TableRow& r : gTable)
        std::printf("| %s | %s | %s | %s | %s |\n", qPrintable(r.what), qPrintable(r.figure),
            qPrintable(r.reference), qPrintable(r.ratio), qPrintable(r.target));
    std::printf("\nMedians of %d runs each (start-up: %d).\n", o.repeat, std::max(o.repeat, 5));
    return 0;
}

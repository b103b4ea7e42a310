// The data phase through a serial port on another machine, as a lab has
// it: pellomar-unit on a paced pseudo-terminal, exported by ser2net (raw and
// telnet(rfc2217)) on 127.0.0.1, and between the tool and ser2net a delaying
// proxy of the bench's own that holds every byte a fixed time each way. Part
// of pellomar_bench.cpp (its helpers), kept apart for reading.
#pragma once

#include "support/Ser2netProcess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>
#include <deque>
#include <poll.h>
#include <thread>

namespace {

// A connection to 127.0.0.1:port, or -1.
int connectLoopback(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(quint16(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Listens on 127.0.0.1 and passes one connection at a time to `target`,
// each byte delayMs later than it came, in both directions.
class DelayingProxy {
public:
    DelayingProxy(int target, int delayMs)
        : target_(target)
        , delay_(delayMs)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 4);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~DelayingProxy()
    {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }

private:
    struct Held {
        double due;
        std::string bytes;
    };
    struct Direction {
        int from = -1, to = -1;
        std::deque<Held> held;
    };

    void serve(int client)
    {
        const int server = connectLoopback(target_);
        if (server < 0) {
            ::close(client);
            return;
        }
        const int one = 1;
        for (int fd : { client, server })
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        Direction dirs[2];
        dirs[0].from = client;
        dirs[0].to = server;
        dirs[1].from = server;
        dirs[1].to = client;
        bool open = true;
        while (open && !stop_) {
            pollfd p[2] = { { client, POLLIN, 0 }, { server, POLLIN, 0 } };
            ::poll(p, 2, 1);
            const double now = nowMs();
            for (int i = 0; i < 2 && open; ++i) {
                if (p[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                    char buf[65536];
                    const ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
                    if (n <= 0)
                        open = false;
                    else
                        dirs[i].held.push_back({ now + delay_, std::string(buf, std::size_t(n)) });
                }
            }
            for (Direction& d : dirs) {
                while (!d.held.empty() && d.held.front().due <= nowMs()) {
                    if (!writeAll(d.to, d.held.front().bytes.data(), qint64(d.held.front().bytes.size())))
                        open = false;
                    d.held.pop_front();
                }
            }
        }
        ::close(client);
        ::close(server);
    }

    void run()
    {
        while (!stop_) {
            pollfd p { listener_, POLLIN, 0 };
            if (::poll(&p, 1, 20) == 1) {
                const int c = ::accept(listener_, nullptr, nullptr);
                if (c >= 0)
                    serve(c);
            }
        }
    }

    int target_;
    int delay_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_ { false };
};

// A raw copy through an export: the header by hand, then the file in one go,
// as fast as the connection takes it.
bool rawCopyThrough(int port, const QByteArray& data, const char* address, long baud)
{
    // ser2net lets the tool's connection go first: until it has, the device
    // is in use and the other export turns a client away.
    QThread::msleep(1500);
    const int fd = connectLoopback(port);
    if (fd < 0)
        return false;
    QThread::msleep(200); // the export opens its device
    const QByteArray head = header(address, data);
    bool ok = writeAll(fd, head.constData(), head.size());
    QThread::msleep(300);
    ok = ok && writeAll(fd, data.constData(), data.size());
    // Held until the unit has it all: closing would make ser2net drop the rest.
    QThread::msleep(qint64(double(data.size()) * 1000.0 / (double(baud) / 10.0)) + 3000);
    ::close(fd);
    return ok;
}

// One row per baud rate, protocol and delay: the unit's rate against the line
// rate and a raw copy through the same raw export and the same delay, and the
// rate pellomar-run reports (its --report) against the unit's.
void networkRows(const Options& o, long baud)
{
    const qint64 bytes = qint64(o.networkBytes) * baud / 115200;
    const double line = double(baud) / 10.0;
    for (const int delay : { 0, 4 }) {
        for (const bool rfc2217 : { false, true }) {
            std::vector<double> tool, raw, reported;
            for (int i = 0; i < o.repeat; ++i) {
                QTemporaryDir dir;
                const QByteArray image = pseudoRandom(bytes, 17 + i);
                writeUpload(dir, image, "_LF image.bin\n_LA 30000\n_LV 1\n_LP 1\n_LD\n");
                Unit unit;
                if (!unit.start({ "--start-in-loader", "--no-tcp", "--pty", "--baud", QString::number(baud),
                        "--data-timeout", "30000" }))
                    continue;
                pellomar::test::Ser2netProcess ser2net;
                QVector<pellomar::test::Ser2netProcess::Export> exports { { unit.ptyPath, rfc2217 },
                    { unit.ptyPath, false } };
                if (!ser2net.start(dir.path(), exports)) {
                    std::fprintf(stderr, "bench: ser2net did not start\n");
                    continue;
                }
                DelayingProxy toTool(exports[0].port, delay), toCopy(exports[1].port, delay);
                const std::string url = std::string(rfc2217 ? "rfc2217" : "socket")
                    + "://127.0.0.1:" + std::to_string(toTool.port());
                Child c = spawn({ PELLOMAR_RUN_BIN, "--quiet", "--device", url, "--baud",
                                    std::to_string(baud), "--report", "run.json", "upload.sld" },
                    dir.path(), dir.filePath("run.err"));
                reap(c, true);
                const auto t = unit.timing("30000", 5000);
                const int status = WIFEXITED(c.status) ? WEXITSTATUS(c.status) : -1;
                if (status != 0 || !t || t->size != image.size()) {
                    std::fprintf(stderr, "bench: network run at %ld baud failed (exit %d)\n", baud, status);
                    continue;
                }
                QFile report(dir.filePath("run.json"));
                report.open(QIODevice::ReadOnly);
                const double said = QJsonDocument::fromJson(report.readAll())
                                        .object()["units"]
                                        .toArray()[0]
                                        .toObject()["uploads"]
                                        .toArray()[0]
                                        .toObject()["bytesPerSecond"]
                                        .toDouble();
                std::optional<Unit::Timing> copy;
                if (rawCopyThrough(toCopy.port(), image, "40000", baud))
                    copy = unit.timing("40000", 10000);
                if (!copy) {
                    std::fprintf(stderr, "bench: raw copy at %ld baud gave no timing; the unit said: %s\n",
                        baud, qPrintable(unit.output().right(300)));
                    continue;
                }
                tool.push_back(t->bytesPerSecond());
                raw.push_back(copy->bytesPerSecond());
                reported.push_back(said);
                std::fprintf(stderr,
                    "bench: %s %ld baud, %d ms each way, run %d: unit %.0f B/s, reported %.0f B/s, raw copy "
                    "%.0f B/s\n",
                    rfc2217 ? "rfc2217" : "raw", baud, delay, i + 1, tool.back(), said, raw.back());
            }
            if (tool.empty())
                continue;
            const double atUnit = median(tool), said = median(reported);
            gTable.push_back(
                { QString(
                      "network serial data phase, ser2net %1, pty at %2 baud, %3 ms added each way, %4 KiB")
                        .arg(rfc2217 ? "telnet(rfc2217)" : "raw")
                        .arg(baud)
                        .arg(delay)
                        .arg(bytes / 1024),
                    fmt(atUnit, 0) + " B/s at the unit (" + fmt(atUnit / line, 3) + " of line rate "
                        + fmt(line, 0) + "); reported " + fmt(said, 0) + " B/s (" + fmt(said / atUnit, 3)
                        + " of the unit's)",
                    "raw copy through the raw export " + fmt(median(raw), 0) + " B/s ("
                        + fmt(median(raw) / line, 3) + " of line rate)",
                    fmt(atUnit / line, 3), ">= 0.97 of line rate; reported within 2 %" });
        }
    }
}

} // namespace

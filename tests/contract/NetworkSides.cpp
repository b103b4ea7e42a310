// Network serial ports as contract sides on Linux: the network port on the
// system's sockets, against a station of the tests' own on 127.0.0.1 (it
// records every negotiation, control request and purge, and plays the
// device in memory), and against Debian's ser2net exporting a
// pseudo-terminal, raw and telnet(rfc2217), started here with a YAML file of
// its own, in the foreground, and stopped by its process id.
#include "contract/NetworkSides.h"

#include "contract/PtyDevice.h"
#include "platform/net/NetworkSerialPort.h"
#include "platform/qt/NetworkStream_unix.h"
#include "platform/qt/QtEventLoop.h"
#include "support/PtyBaud.h"
#include "support/Rfc2217Station.h"

#include <arpa/inet.h>
#include <csignal>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace pellomar::test {

namespace {

// A free port on 127.0.0.1 for a server that binds it itself.
int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

bool accepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(std::uint16_t(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// The station of the tests' own, on a thread, so that it takes and answers
// bytes whatever the engine's thread does.
class StationServer {
public:
    StationServer()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 4) != 0
            || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~StationServer() { goAway(); }

    int port() const { return port_; }
    template<class F> auto with(F f)
    {
        std::lock_guard lock(m_);
        return f(station_);
    }
    void send(const std::string& deviceBytes)
    {
        std::lock_guard lock(m_);
        writeAll(station_.fromDevice(deviceBytes));
    }
    void setEcho(bool on) { echo_ = on; }
    void answer(const std::string& text, int delayMs)
    {
        std::lock_guard lock(m_);
        answer_ = text;
        delay_ = delayMs;
    }
    void goAway()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        for (int* fd : { &conn_, &listener_ }) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
    }

private:
    void writeAll(const std::string& bytes)
    {
        for (std::size_t done = 0; done < bytes.size() && conn_ >= 0;) {
            const ssize_t n = ::send(conn_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n > 0)
                done += std::size_t(n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                return;
        }
    }
    void run()
    {
        while (!stop_) {
            pollfd p[2] = { { listener_, POLLIN, 0 }, { conn_, POLLIN, 0 } };
            if (::poll(p, conn_ >= 0 ? 2 : 1, 5) <= 0)
                continue;
            if (p[0].revents & POLLIN) {
                const int c = ::accept(listener_, nullptr, nullptr);
                std::lock_guard lock(m_);
                if (conn_ >= 0) {
                    ::close(c); // one client per port, as the exports are set up
                } else {
                    conn_ = c;
                    writeAll(station_.greeting());
                }
                continue;
            }
            if (conn_ < 0 || !(p[1].revents & (POLLIN | POLLHUP)))
                continue;
            char buf[4096];
            const ssize_t n = ::recv(conn_, buf, sizeof buf, 0);
            std::lock_guard lock(m_);
            if (n <= 0) {
                ::close(conn_);
                conn_ = -1;
                continue;
            }
            const std::size_t before = station_.deviceReceived.size();
            writeAll(station_.fromTool(std::string(buf, std::size_t(n))));
            const std::string fresh = station_.deviceReceived.substr(before);
            if (echo_)
                writeAll(station_.fromDevice(fresh));
            if (!answer_.empty() && fresh.find('\r') != std::string::npos) {
                // The answer comes later, from this thread: hold nothing else up for long.
                std::this_thread::sleep_for(std::chrono::milliseconds(delay_));
                writeAll(station_.fromDevice(answer_));
            }
        }
    }

    Rfc2217Station station_;
    int listener_ = -1;
    int conn_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_ { false };
    std::atomic<bool> echo_ { false };
    std::mutex m_;
    std::string answer_;
    int delay_ = 0;
};

// ser2net exporting a pseudo-terminal, as a lab station runs it.
class Ser2netExport {
public:
    // `filter`: what the accepter puts before TCP ("telnet(rfc2217)," or nothing).
    Ser2netExport(const std::string& filter, const std::string& pty)
    {
        port_ = freePort();
        dir_ = "/tmp/pellomar-ser2net-" + std::to_string(::getpid()) + "-" + std::to_string(port_);
        ::mkdir(dir_.c_str(), 0700);
        const std::string yaml = dir_ + "/ser2net.yaml";
        std::ofstream(yaml) << "connection: &unit\n  accepter: " << filter << "tcp,127.0.0.1," << port_
                            << "\n  connector: serialdev," << pty << ",38400n81,local\n"
                            << "  options:\n    max-connections: 1\n";
        pid_ = ::fork();
        if (pid_ == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            const std::string pidFile = dir_ + "/ser2net.pid";
            ::execlp("ser2net", "ser2net", "-n", "-u", "-c", yaml.c_str(), "-P", pidFile.c_str(), nullptr);
            ::_exit(127);
        }
        for (int i = 0; i < 300 && pid_ > 0 && !accepts(port_); ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ready_ = pid_ > 0 && accepts(port_);
    }
    ~Ser2netExport()
    {
        stop();
        std::remove((dir_ + "/ser2net.yaml").c_str());
        std::remove((dir_ + "/ser2net.pid").c_str());
        ::rmdir(dir_.c_str());
    }
    bool ready() const { return ready_; }
    int port() const { return port_; }
    void stop()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    std::string dir_;
    int port_ = 0;
    pid_t pid_ = -1;
    bool ready_ = false;
};

class NetworkPortSide : public NetworkSide {
public:
    static constexpr int kCom = 7;
    explicit NetworkPortSide(std::string kind)
        : kind_(std::move(kind))
    {
        if (kind_ == "Station") {
            station_ = std::make_unique<StationServer>();
            url_ = "rfc2217://127.0.0.1:" + std::to_string(station_->port());
        } else {
            device_ = std::make_unique<PtyDevice>();
            const bool raw = kind_ == "Ser2netRaw";
            export_ = std::make_unique<Ser2netExport>(raw ? "" : "telnet(rfc2217),", device_->slave());
            url_
                = std::string(raw ? "socket" : "rfc2217") + "://127.0.0.1:" + std::to_string(export_->port());
        }
    }
    ~NetworkPortSide() override { port_.close(); }
    EventLoop& loop() override { return loop_; }
    SerialPort& port() override { return port_; }
    bool openPort() override
    {
        if (export_ && !export_->ready())
            return false;
        return port_.setComNumber(kCom) && port_.open();
    }
    std::string peerReceived() override
    {
        return station_ ? station_->with([](Rfc2217Station& s) { return s.deviceReceived; })
                        : device_->received();
    }
    void peerSend(const std::string& bytes) override
    {
        station_ ? station_->send(bytes) : device_->send(bytes);
    }
    void setEcho(bool on) override { station_ ? station_->setEcho(on) : device_->setEcho(on); }
    void answerCarriageReturn(const std::string& answer, int delayMs) override
    {
        station_ ? station_->answer(answer, delayMs) : device_->answer(answer, delayMs);
    }
    // The export goes away: the station's end, or ser2net stopped.
    void peerGoesAway() override { station_ ? station_->goAway() : export_->stop(); }

    bool controls() const override { return kind_ != "Ser2netRaw"; }
    int exportedBaud() override
    {
        if (station_)
            return int(station_->with([](Rfc2217Station& s) { return s.baud; }));
        return controls() ? PtyBaud(device_->slave()) : -1;
    }
    std::optional<Rfc2217Station> station() override
    {
        if (!station_)
            return std::nullopt;
        return station_->with([](Rfc2217Station& s) { return s; });
    }
    std::vector<std::string> notes() const override { return notes_; }

private:
    std::string kind_;
    std::unique_ptr<StationServer> station_;
    std::unique_ptr<PtyDevice> device_;
    std::unique_ptr<Ser2netExport> export_;
    std::string url_;
    std::vector<std::string> notes_;
    QtEventLoop loop_;
    NetworkSerialPort port_ { loop_, UnixNetworkStream::maker(),
        [this](int n) { return n == kCom ? std::optional<std::string>(url_) : std::nullopt; } };

public:
    void listen()
    {
        port_.OnNote = [this](const std::string& t) { notes_.push_back(t); };
    }
};

} // namespace

std::vector<NetworkSideMaker> NetworkSides()
{
    std::vector<NetworkSideMaker> makers;
    for (const char* kind : { "Station", "Ser2netRaw", "Ser2netRfc2217" }) {
        makers.push_back({ kind, [kind] {
                              auto side = std::make_unique<NetworkPortSide>(kind);
                              side->listen();
                              return std::unique_ptr<NetworkSide>(std::move(side));
                          } });
    }
    return makers;
}

} // namespace pellomar::test

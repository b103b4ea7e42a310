// The real sides on Linux: the Qt adapters on a pseudo-terminal whose
// device is a thread of ours, and on a loopback connection to a server that
// the test drives with the socket API.
#include "contract/PtyDevice.h"
#include "contract/Sides.h"
#include "platform/qt/QtClientSocket.h"
#include "platform/qt/QtEventLoop.h"
#include "platform/qt/QtSerialPort.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace pellomar::test {

namespace {

// ---- Qt on a pseudo-terminal and on loopback ----------------------------------

// COM 7 is a link to the device's pseudo-terminal, as pellomar-unit's
// --link or a /dev/serial/by-id/ name: a device that comes back is behind
// the same name.
class QtSerialSide : public SerialSide {
public:
    QtSerialSide()
    {
        char dir[] = "/tmp/pellomar-contract-XXXXXX";
        if (::mkdtemp(dir))
            link_ = std::string(dir) + "/com7";
        pointLink();
        ::setenv("PELLOMAR_COM7", link_.c_str(), 1);
    }
    ~QtSerialSide() override
    {
        port_.close();
        ::unsetenv("PELLOMAR_COM7");
        if (!link_.empty()) {
            ::unlink(link_.c_str());
            ::rmdir(link_.substr(0, link_.size() - 5).c_str());
        }
    }
    EventLoop& loop() override { return loop_; }
    SerialPort& port() override { return port_; }
    bool openPort() override
    {
        return !link_.empty() && !device_->slave().empty() && port_.setComNumber(7) && port_.open();
    }
    std::string peerReceived() override { return device_->received(); }
    void peerSend(const std::string& bytes) override { device_->send(bytes); }
    void setEcho(bool on) override { device_->setEcho(on); }
    void answerCarriageReturn(const std::string& answer, int delayMs) override
    {
        device_->answer(answer, delayMs);
    }
    void peerGoesAway() override
    {
        device_->goAway();
        // Its name goes with it, as a USB adapter's by-id link does.
        if (!link_.empty())
            ::unlink(link_.c_str());
    }
    void peerComesBack() override
    {
        device_ = std::make_unique<PtyDevice>();
        pointLink();
    }
    bool peerLine(int& baud, bool& rtsCts) override { return device_->line(baud, rtsCts); }

private:
    void pointLink()
    {
        if (link_.empty())
            return;
        const std::string temp = link_ + ".new";
        ::unlink(temp.c_str());
        if (::symlink(device_->slave().c_str(), temp.c_str()) != 0
            || ::rename(temp.c_str(), link_.c_str()) != 0)
            link_.clear();
    }

    std::unique_ptr<PtyDevice> device_ = std::make_unique<PtyDevice>();
    std::string link_;
    QtEventLoop loop_;
    QtSerialPort port_ { loop_ };
};

// A server on 127.0.0.1 that the test drives directly with the socket API,
// so that it takes bytes whether or not the engine's loop runs.
class QtSocketSide : public SocketSide {
public:
    QtSocketSide()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0
            || ::listen(listener_, 1) != 0
            || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size) != 0)
            return;
        port_ = ntohs(a.sin_port);
        socket_.OnConnect = [this] { ++connects; };
        socket_.OnDisconnect = [this] { ++disconnects; };
        socket_.OnError = [this](SocketError, int& code) {
            ++errors;
            code = 0;
        };
    }
    ~QtSocketSide() override
    {
        socket_.OnDisconnect = nullptr;
        socket_.Close();
        for (int fd : { conn_, listener_ }) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    EventLoop& loop() override { return loop_; }
    ClientSocket& socket() override { return socket_; }
    bool connect() override
    {
        if (port_ == 0)
            return false;
        socket_.Address = "127.0.0.1";
        socket_.Port = port_;
        socket_.Open();
        if (!pumpUntil(
                loop_, [this] { return connects == 1; }, 2000))
            return false;
        pollfd p { listener_, POLLIN, 0 };
        if (::poll(&p, 1, 2000) != 1)
            return false;
        conn_ = ::accept(listener_, nullptr, nullptr);
        if (conn_ >= 0)
            ::fcntl(conn_, F_SETFL, ::fcntl(conn_, F_GETFL) | O_NONBLOCK);
        return conn_ >= 0;
    }
    std::string peerReceived() override
    {
        char buf[4096];
        ssize_t n;
        while (conn_ >= 0 && (n = ::recv(conn_, buf, sizeof buf, 0)) > 0)
            received_.append(buf, std::size_t(n));
        return received_;
    }
    void peerSend(const std::string& bytes) override
    {
        [[maybe_unused]] const ssize_t n = ::send(conn_, bytes.data(), bytes.size(), 0);
    }
    void peerClose() override { closeConnection(false); }
    void peerReset() override { closeConnection(true); }

private:
    void closeConnection(bool reset)
    {
        if (conn_ < 0)
            return;
        if (reset) {
            const linger hard { 1, 0 };
            ::setsockopt(conn_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
        ::close(conn_);
        conn_ = -1;
    }

    QtEventLoop loop_;
    QtClientSocket socket_;
    int listener_ = -1;
    int conn_ = -1;
    int port_ = 0;
    std::string received_;
};

} // namespace

SideMaker RealSides()
{
    return { "Qt", [] { return std::make_unique<QtSerialSide>(); },
        [] { return std::make_unique<QtSocketSide>(); } };
}

} // namespace pellomar::test

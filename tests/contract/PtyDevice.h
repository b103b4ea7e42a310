// The device behind a pseudo-terminal on Linux, for the contract rows of
// the Qt serial adapter and of network ports whose export is ser2net.
#pragma once

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace pellomar::test {

// The device behind a pseudo-terminal: a thread that reads what the tool
// sends as a unit's UART would, whatever the tool's thread does meanwhile.
class PtyDevice {
public:
    PtyDevice()
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            return;
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        slave_ = ::ptsname(master_);
        // Held open to read the line's settings as the tool leaves them.
        slaveFd_ = ::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        thread_ = std::thread([this] { run(); });
    }
    bool line(int& baud, bool& rtsCts) const
    {
        termios t {};
        if (slaveFd_ < 0 || ::tcgetattr(slaveFd_, &t) != 0)
            return false;
        const std::pair<speed_t, int> rates[] = { { B9600, 9600 }, { B19200, 19200 }, { B38400, 38400 },
            { B57600, 57600 }, { B115200, 115200 }, { B230400, 230400 } };
        baud = 0;
        for (const auto& [code, rate] : rates) {
            if (::cfgetospeed(&t) == code)
                baud = rate;
        }
        rtsCts = (t.c_cflag & CRTSCTS) != 0;
        return true;
    }
    ~PtyDevice() { goAway(); }

    const std::string& slave() const { return slave_; }
    std::string received()
    {
        std::lock_guard lock(m_);
        return received_;
    }
    void send(const std::string& bytes)
    {
        std::lock_guard lock(m_);
        writeAll(bytes);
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
        if (master_ >= 0)
            ::close(master_);
        if (slaveFd_ >= 0)
            ::close(slaveFd_);
        master_ = slaveFd_ = -1;
    }

private:
    void writeAll(const std::string& bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size() && master_ >= 0) {
            const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n > 0)
                done += std::size_t(n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                return;
        }
    }
    void run()
    {
        while (!stop_) {
            pollfd p { master_, POLLIN, 0 };
            if (::poll(&p, 1, 5) <= 0 || !(p.revents & POLLIN))
                continue;
            char buf[4096];
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0)
                continue;
            const std::string bytes(buf, std::size_t(n));
            std::string answer;
            int delay = 0;
            {
                std::lock_guard lock(m_);
                received_ += bytes;
                if (echo_)
                    writeAll(bytes);
                if (!answer_.empty() && bytes.find('\r') != std::string::npos) {
                    answer = answer_;
                    delay = delay_;
                }
            }
            if (!answer.empty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                send(answer);
            }
        }
    }

    int master_ = -1;
    int slaveFd_ = -1;
    std::string slave_;
    std::thread thread_;
    std::atomic<bool> stop_ { false };
    std::atomic<bool> echo_ { false };
    std::mutex m_;
    std::string received_;
    std::string answer_;
    int delay_ = 0;
};

} // namespace pellomar::test

#include "unit/UnitServer.h"

#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sys/socket.h>
#include <unistd.h>

namespace pellomar::unit {

namespace {

constexpr std::size_t ReadChunk = 65536;
// Output the tool does not read piles up to about this much. On the pty more
// is dropped, as a serial line would lose it; a TCP client that does not read
// is not read from either until it catches up.
constexpr std::size_t MaxPendingOutput = 1 << 20;

void printLine(const std::string& line)
{
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::string escaped(const char* data, std::size_t n)
{
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        if (c == '\r') {
            s += "\\r";
        } else if (c == '\n') {
            s += "\\n";
        } else if (c == '\\') {
            s += "\\\\";
        } else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            s += buf;
        } else {
            s.push_back(static_cast<char>(c));
        }
    }
    return s;
}

} // namespace

UnitServer::UnitServer(const UnitOptions& options, QObject* parent)
    : QObject(parent)
    , opt_(options)
    , model_(options.model)
    , pacer_(static_cast<double>(options.baud) / 10.0)
{
    modelTimer_.setSingleShot(true);
    modelTimer_.setTimerType(Qt::PreciseTimer);
    connect(&modelTimer_, &QTimer::timeout, this, [this] {
        model_.poll(nowMs());
        afterModel();
    });
    paceTimer_.setSingleShot(true);
    paceTimer_.setTimerType(Qt::PreciseTimer);
    connect(&paceTimer_, &QTimer::timeout, this, [this] {
        setPtyReading(true);
        pumpInput();
    });
}

UnitServer::~UnitServer()
{
    stop();
}

bool UnitServer::start(std::string* error)
{
    clock_.start();
    if (!opt_.logFile.empty()) {
        log_.open(opt_.logFile, std::ios::out | std::ios::trunc);
        if (!log_) {
            *error = "cannot write the log file " + opt_.logFile;
            return false;
        }
    }
    if (!opt_.flashDir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(opt_.flashDir, ec);
        if (ec || !std::filesystem::is_directory(opt_.flashDir)) {
            *error = "cannot use the flash folder " + opt_.flashDir;
            return false;
        }
    }
    if (opt_.tcp) {
        QHostAddress address;
        if (!address.setAddress(QString::fromStdString(opt_.listenAddress))) {
            *error = "not a numeric address: " + opt_.listenAddress;
            return false;
        }
        server_ = new QTcpServer(this);
        if (!server_->listen(address, static_cast<quint16>(opt_.port))) {
            *error = "cannot listen on " + opt_.listenAddress + ":" + std::to_string(opt_.port) + ": "
                + server_->errorString().toStdString();
            return false;
        }
        connect(server_, &QTcpServer::newConnection, this, &UnitServer::onNewConnection);
        tcpPort_ = server_->serverPort();
        std::string host = server_->serverAddress().toString().toStdString();
        if (server_->serverAddress().protocol() == QAbstractSocket::IPv6Protocol)
            host = "[" + host + "]";
        printLine("tcp " + host + ":" + std::to_string(server_->serverPort()));
    }
    if (opt_.pty && !openPty(error))
        return false;
    log("start");
    printLine("ready");
    return true;
}

void UnitServer::stop()
{
    modelTimer_.stop();
    paceTimer_.stop();
    if (client_) {
        client_->disconnect(this);
        client_->abort();
        delete client_;
        client_ = nullptr;
    }
    if (server_)
        server_->close();
    removeLink();
    closePty();
    if (log_.is_open()) {
        log("stop");
        log_.close();
    }
}

bool UnitServer::openPty(std::string* error)
{
    if (!pty_.open(error))
        return false;
    ptyRead_ = std::make_unique<QSocketNotifier>(pty_.masterFd(), QSocketNotifier::Read);
    connect(ptyRead_.get(), &QSocketNotifier::activated, this, &UnitServer::pumpInput);
    ptyWrite_ = std::make_unique<QSocketNotifier>(pty_.masterFd(), QSocketNotifier::Write);
    ptyWrite_->setEnabled(false);
    connect(ptyWrite_.get(), &QSocketNotifier::activated, this, &UnitServer::writePty);
    if (!model_.ctsOn())
        ptyRead_->setEnabled(false);
    printLine("pty " + pty_.slavePath());
    log("pty " + pty_.slavePath());
    if (!opt_.link.empty()) {
        if (!makeLink(error))
            return false;
        printLine("link " + opt_.link);
    }
    return true;
}

void UnitServer::closePty()
{
    ptyRead_.reset();
    ptyWrite_.reset();
    ptyOut_.clear();
    ptyOutAt_ = 0;
    pty_.close();
}

bool UnitServer::makeLink(std::string* error)
{
    linkMade_ = MakeLinkTo(opt_.link, pty_.slavePath(), error);
    return linkMade_;
}

void UnitServer::removeLink()
{
    if (!linkMade_)
        return;
    linkMade_ = false;
    RemoveLinkTo(opt_.link, pty_.slavePath());
}

void UnitServer::onNewConnection()
{
    while (QTcpSocket* next = server_->nextPendingConnection()) {
        // The newest client wins: a tool that reconnects must not be locked
        // out by a connection it has given up on.
        if (client_) {
            log("tcp client replaced");
            client_->disconnect(this);
            client_->abort();
            client_->deleteLater();
            if (active_ == Source::Tcp) {
                model_.resetLink(nowMs());
                active_ = Source::None;
            }
        }
        client_ = next;
        client_->setReadBufferSize(16384); // so a stall reaches the sender through TCP
        connect(client_, &QTcpSocket::readyRead, this, &UnitServer::pumpInput);
        connect(client_, &QTcpSocket::disconnected, this, &UnitServer::onClientGone);
        connect(client_, &QTcpSocket::bytesWritten, this, [this] {
            if (client_ && client_->bytesAvailable() > 0)
                pumpInput();
        });
        log("tcp client " + client_->peerAddress().toString().toStdString() + ":"
            + std::to_string(client_->peerPort()));
    }
    setPtyReading(model_.ctsOn());
    pumpInput();
}

void UnitServer::onClientGone()
{
    auto* gone = qobject_cast<QTcpSocket*>(sender());
    if (!gone || gone != client_)
        return;
    log("tcp client gone");
    client_->disconnect(this);
    client_->deleteLater();
    client_ = nullptr;
    if (active_ == Source::Tcp) {
        model_.resetLink(nowMs());
        active_ = Source::None;
        setPtyReading(true);
        afterModel();
    }
}

void UnitServer::setPtyReading(bool on)
{
    if (ptyRead_)
        ptyRead_->setEnabled(on);
}

void UnitServer::pumpInput()
{
    if (!model_.ctsOn()) {
        // A stalled unit reads nothing more until its link is reset.
        setPtyReading(false);
        return;
    }
    const double now = nowMsPrecise();
    std::size_t budget = pacer_.allowance(now);
    static char buf[ReadChunk];

    const bool tcpBacklogged = client_ && client_->bytesToWrite() > static_cast<qint64>(MaxPendingOutput);
    if (client_ && client_->bytesAvailable() > 0 && budget > 0 && !tcpBacklogged) {
        const auto want
            = std::min<qint64>(client_->bytesAvailable(), static_cast<qint64>(std::min(budget, ReadChunk)));
        const qint64 n = client_->read(buf, want);
        if (n > 0) {
            pacer_.consume(static_cast<std::size_t>(n));
            budget -= static_cast<std::size_t>(n);
            feed(Source::Tcp, buf, static_cast<std::size_t>(n));
        }
    }
    if (pty_.isOpen() && ptyRead_ && ptyRead_->isEnabled() && budget > 0 && model_.ctsOn()) {
        const ssize_t n = ::read(pty_.masterFd(), buf, std::min(budget, ReadChunk));
        if (n > 0) {
            pacer_.consume(static_cast<std::size_t>(n));
            budget -= static_cast<std::size_t>(n);
            feed(Source::Pty, buf, static_cast<std::size_t>(n));
        }
    }
    if (!model_.ctsOn()) {
        setPtyReading(false);
        return;
    }
    const bool tcpLeft = client_ && client_->bytesAvailable() > 0 && !tcpBacklogged;
    if (pacer_.limited() && budget == 0) {
        // Out of credit: come back when the line has carried another byte.
        setPtyReading(false);
        paceTimer_.start(pacer_.msUntilNextByte(nowMsPrecise()));
    } else if (tcpLeft && !paceTimer_.isActive()) {
        paceTimer_.start(0);
    }
}

void UnitServer::feed(Source from, const char* data, std::size_t n)
{
    active_ = from;
    model_.setEcho(from == Source::Tcp ? opt_.echoTcp : opt_.echoPty);
    log(from == Source::Tcp ? "rx tcp" : "rx pty", data, n);
    const bool wasReceivingData = model_.receivingData();
    const bool noDataYet = !wasReceivingData || model_.stats().firstDataMs < 0;
    const std::uint64_t dataBefore = model_.stats().dataBytes;
    model_.receive(reinterpret_cast<const std::uint8_t*>(data), n, nowMs());
    if (!wasReceivingData && model_.receivingData())
        headerAt_ = nowMsPrecise(); // the header line ended in this read
    if (model_.stats().dataBytes > dataBefore) {
        const double now = nowMsPrecise();
        if (noDataYet)
            firstDataAt_ = now;
        lastDataAt_ = now;
    }
    afterModel();
}

void UnitServer::afterModel()
{
    if (model_.linkDropRequested())
        dropLink();
    if (model_.restartingSince() >= 0 && !restartScheduled_)
        startRestart();
    flushOutput();
    reportImages();
    const std::int64_t next = model_.nextOutputTime();
    if (next < 0)
        modelTimer_.stop();
    else
        modelTimer_.start(static_cast<int>(std::clamp<std::int64_t>(next - nowMs(), 0, 1 << 30)));
}

void UnitServer::flushOutput()
{
    const std::string out = model_.takeOutput(nowMs());
    if (out.empty())
        return;
    switch (active_) {
    case Source::Tcp:
        if (client_) {
            log("tx tcp", out.data(), out.size());
            client_->write(out.data(), static_cast<qint64>(out.size()));
        }
        break;
    case Source::Pty:
        if (pty_.isOpen()) {
            log("tx pty", out.data(), out.size());
            if (ptyOut_.size() - ptyOutAt_ < MaxPendingOutput)
                ptyOut_ += out;
            else
                log("pty output dropped: nobody reads it");
            writePty();
        }
        break;
    case Source::None:
        break;
    }
}

void UnitServer::writePty()
{
    // A pty takes a few KiB per write: consume from an offset, so that a long
    // answer (a flood of megabytes) is not moved down after every write.
    while (ptyOutAt_ < ptyOut_.size() && pty_.isOpen()) {
        const ssize_t n = ::write(pty_.masterFd(), ptyOut_.data() + ptyOutAt_, ptyOut_.size() - ptyOutAt_);
        if (n > 0) {
            ptyOutAt_ += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (ptyOutAt_ > ptyOut_.size() / 2) {
                ptyOut_.erase(0, ptyOutAt_);
                ptyOutAt_ = 0;
            }
            if (ptyWrite_)
                ptyWrite_->setEnabled(true);
            return;
        }
        log(std::string("pty write failed: ") + std::strerror(errno));
        break;
    }
    ptyOut_.clear();
    ptyOutAt_ = 0;
    if (ptyWrite_)
        ptyWrite_->setEnabled(false);
}

void UnitServer::dropLink()
{
    const std::int64_t now = nowMs();
    if (active_ == Source::Tcp && client_) {
        log("dropping the tcp link");
        client_->disconnect(this);
        client_->abort();
        client_->deleteLater();
        client_ = nullptr;
    } else if (active_ == Source::Pty && pty_.isOpen()) {
        // Closing the master hangs the tool's side up; a new pty (and the
        // link renamed to it) is ready for the tool to open again.
        log("dropping the pty link");
        closePty();
        std::string error;
        if (!openPty(&error)) {
            std::fprintf(stderr, "pellomar-unit: cannot reopen the pty: %s\n", error.c_str());
            log("cannot reopen the pty: " + error);
        }
    }
    model_.resetLink(now);
    active_ = Source::None;
    setPtyReading(true);
}

namespace {
// A unit that restarts finishes what it is doing before its network goes:
// the tool's command that asked for the restart returns with the link up.
constexpr int kRestartLinkDropMs = 1000;
} // namespace

// A unit whose USB serial port is its own: its device goes away with the
// reset and comes back as a new one, behind the same link unless it comes
// back under another name.
void UnitServer::startReenumeration()
{
    restartScheduled_ = true;
    log("resetting: the pty goes away in " + std::to_string(opt_.reenumerateAfterMs) + " ms");
    QTimer::singleShot(opt_.reenumerateAfterMs, this, [this] {
        removeLink();
        closePty();
        log("pty gone");
        printLine("gone");
        QTimer::singleShot(opt_.reenumerateMs, this, [this] {
            model_.completeRestart(nowMs());
            active_ = Source::None;
            restartScheduled_ = false;
            if (!opt_.reenumerateAs.empty())
                opt_.link = opt_.reenumerateAs;
            std::string error;
            if (!openPty(&error)) {
                std::fprintf(stderr, "pellomar-unit: cannot open the pty again: %s\n", error.c_str());
                log("cannot open the pty again: " + error);
                return;
            }
            log("pty back");
            setPtyReading(true);
            afterModel();
        });
    });
}

void UnitServer::startRestart()
{
    if (!opt_.reenumerateOn.empty()) {
        startReenumeration();
        return;
    }
    restartScheduled_ = true;
    log("restarting");
    QTimer::singleShot(kRestartLinkDropMs, this, [this] {
        if (client_) {
            log(opt_.restartReset ? "resetting the tcp link for the restart"
                                  : "dropping the tcp link for the restart");
            client_->disconnect(this);
            if (opt_.restartReset) {
                const linger hard { 1, 0 };
                ::setsockopt(
                    static_cast<int>(client_->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            }
            client_->abort();
            client_->deleteLater();
            client_ = nullptr;
            if (active_ == Source::Tcp)
                active_ = Source::None;
        }
        if (server_ && server_->isListening()) {
            server_->close();
            log("tcp not listening");
        }
    });
    const int rest = std::max(opt_.model.restartMs, kRestartLinkDropMs + 1);
    QTimer::singleShot(rest, this, [this] { finishRestart(); });
}

void UnitServer::finishRestart()
{
    model_.completeRestart(nowMs());
    active_ = Source::None;
    restartScheduled_ = false;
    if (server_ && !server_->isListening()) {
        QHostAddress address(QString::fromStdString(opt_.listenAddress));
        if (server_->listen(address, tcpPort_))
            log("tcp listening again");
        else
            std::fprintf(stderr, "pellomar-unit: cannot listen again after the restart: %s\n",
                server_->errorString().toStdString().c_str());
    }
    log("restarted");
    setPtyReading(true);
    afterModel();
}

void UnitServer::reportImages()
{
    const auto& images = model_.images();
    for (; imagesReported_ < images.size(); ++imagesReported_) {
        const UnitModel::Image& img = images[imagesReported_];
        if (img.checksumOk && !opt_.flashDir.empty()) {
            std::string error;
            if (!UnitModel::writeImageFile(opt_.flashDir, img, &error))
                std::fprintf(stderr, "pellomar-unit: %s\n", error.c_str());
        }
        const std::string line = "image " + img.address + " " + std::to_string(img.data.size()) + " "
            + (img.checksumOk ? "ok" : "bad-checksum");
        log(line);
        printLine(line);
        if (opt_.reportTiming) {
            char times[96];
            std::snprintf(times, sizeof times, " %.3f %.3f %.3f", firstDataAt_, lastDataAt_, headerAt_);
            printLine("timing " + img.address + " " + std::to_string(img.data.size()) + times);
        }
    }
}

double UnitServer::nowMsPrecise() const
{
    return static_cast<double>(clock_.nsecsElapsed()) / 1e6;
}

std::int64_t UnitServer::nowMs() const
{
    return clock_.elapsed();
}

void UnitServer::log(const std::string& what, const char* data, std::size_t n)
{
    if (!log_.is_open())
        return;
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%10.3f ", nowMsPrecise());
    log_ << stamp << what;
    if (data)
        log_ << " " << n << " \"" << escaped(data, n) << "\"";
    log_ << "\n";
    log_.flush();
}

} // namespace pellomar::unit

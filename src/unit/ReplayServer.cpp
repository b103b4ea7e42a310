#include "unit/ReplayServer.h"

#include "unit/ReplayOptions.h"

#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pellomar::unit {

namespace {

constexpr std::size_t ReadChunk = 65536;

void printLine(const std::string& line)
{
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void printError(const std::string& line)
{
    std::fputs((line + "\n").c_str(), stderr);
    std::fflush(stderr);
}

} // namespace

ReplayServer::ReplayServer(const UnitOptions& options, std::string transcript, replay::Recording recording,
    replay::ReplayOptions replayOptions, QObject* parent)
    : QObject(parent)
    , opt_(options)
    , transcript_(std::move(transcript))
    , replayOptions_(replayOptions)
    , recordingForStart_(std::move(recording))
{
    tcp_ = recordingForStart_.link == replay::LinkKind::Tcp;
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (!engine_)
            return;
        engine_->poll(nowMs());
        afterEngine();
    });
}

ReplayServer::~ReplayServer()
{
    stop();
}

bool ReplayServer::start(std::string* error)
{
    clock_.start();
    if (!opt_.logFile.empty()) {
        log_.open(opt_.logFile, std::ios::out | std::ios::trunc);
        if (!log_) {
            *error = "cannot write the log file " + opt_.logFile;
            return false;
        }
    }
    const replay::Recording& rec = recordingForStart_;
    engine_ = std::make_unique<replay::ReplayEngine>(rec, replayOptions_, nowMs());
    if (tcp_) {
        server_ = new QTcpServer(this);
        connect(server_, &QTcpServer::newConnection, this, &ReplayServer::onNewConnection);
        if (!listen(error))
            return false;
        std::string host = server_->serverAddress().toString().toStdString();
        if (server_->serverAddress().protocol() == QAbstractSocket::IPv6Protocol)
            host = "[" + host + "]";
        printLine("tcp " + host + ":" + std::to_string(port_));
        if (!engine_->listensAtStart())
            refuse();
    } else if (!openPty(error)) {
        return false;
    }
    printLine("replay " + transcript_ + ": " + std::to_string(rec.steps.size()) + " steps in "
        + std::to_string(rec.lines) + " lines, link "
        + (tcp_ ? std::string("tcp") : "serial (COM " + std::to_string(rec.com) + ")") + ", recorded by "
        + rec.program);
    for (const char* key : { "link", "serial", "unit", "settings", "script" })
        printLine(std::string("recorded ") + key + " " + rec.setup.at(key));
    log("replay " + transcript_);
    printLine("ready");
    afterEngine();
    return true;
}

void ReplayServer::stop()
{
    timer_.stop();
    if (engine_ && !ended_) {
        ended_ = true;
        printError("replay: stopped at line " + std::to_string(engine_->currentLine()) + " of "
            + std::to_string(engine_->recording().lines) + ", before the end of the recording");
        printLine("replay failed: stopped before the end");
    }
    if (client_) {
        client_->disconnect(this);
        client_->abort();
        delete client_;
        client_ = nullptr;
    }
    for (QTcpSocket* s : closing_) {
        s->disconnect(this);
        s->abort();
        delete s;
    }
    closing_.clear();
    if (server_)
        server_->close();
    if (holder_ >= 0)
        ::close(holder_);
    holder_ = -1;
    removeLink();
    ptyRead_.reset();
    ptyWrite_.reset();
    pty_.close();
    if (log_.is_open()) {
        log("stop");
        log_.close();
    }
}

int ReplayServer::exitStatus() const
{
    return engine_ && engine_->passed() ? 0 : kReplayDiverged;
}

bool ReplayServer::listen(std::string* error)
{
    QHostAddress address;
    if (!address.setAddress(QString::fromStdString(opt_.listenAddress))) {
        *error = "not a numeric address: " + opt_.listenAddress;
        return false;
    }
    if (!server_->listen(address, port_ ? port_ : static_cast<quint16>(opt_.port))) {
        *error = "cannot listen on " + opt_.listenAddress + ":" + std::to_string(port_ ? port_ : opt_.port)
            + ": " + server_->errorString().toStdString();
        return false;
    }
    port_ = server_->serverPort();
    return true;
}

// A port that is bound but not listening refuses connections, as a unit
// whose network is down does, and stays ours meanwhile.
void ReplayServer::refuse()
{
    if (server_ && server_->isListening())
        server_->close();
    if (holder_ >= 0)
        return;
    const bool v6 = opt_.listenAddress.find(':') != std::string::npos;
    holder_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(holder_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    int bound = -1;
    if (v6) {
        sockaddr_in6 a {};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port_);
        ::inet_pton(AF_INET6, opt_.listenAddress.c_str(), &a.sin6_addr);
        bound = ::bind(holder_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port_);
        ::inet_pton(AF_INET, opt_.listenAddress.c_str(), &a.sin_addr);
        bound = ::bind(holder_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (bound != 0)
        log(std::string("cannot hold the port while refusing: ") + std::strerror(errno));
    log("tcp refusing connections");
}

bool ReplayServer::openPty(std::string* error)
{
    if (!pty_.open(error))
        return false;
    toolHasPty_ = false;
    ptyGone_ = false;
    ptyRead_ = std::make_unique<QSocketNotifier>(pty_.masterFd(), QSocketNotifier::Read);
    connect(ptyRead_.get(), &QSocketNotifier::activated, this, &ReplayServer::readPty);
    ptyRead_->setEnabled(reading_);
    ptyWrite_ = std::make_unique<QSocketNotifier>(pty_.masterFd(), QSocketNotifier::Write);
    ptyWrite_->setEnabled(false);
    connect(ptyWrite_.get(), &QSocketNotifier::activated, this, &ReplayServer::writePty);
    printLine("pty " + pty_.slavePath());
    log("pty " + pty_.slavePath());
    if (!opt_.link.empty()) {
        if (!makeLink(error))
            return false;
        printLine("link " + opt_.link);
    }
    return true;
}

bool ReplayServer::makeLink(std::string* error)
{
    linkMade_ = MakeLinkTo(opt_.link, pty_.slavePath(), error);
    return linkMade_;
}

void ReplayServer::removeLink()
{
    if (!linkMade_)
        return;
    linkMade_ = false;
    RemoveLinkTo(opt_.link, pty_.slavePath());
}

void ReplayServer::onNewConnection()
{
    while (QTcpSocket* next = server_->nextPendingConnection()) {
        if (ended_) {
            next->abort();
            next->deleteLater();
            continue;
        }
        // The tool's earlier connection ends where the new one begins,
        // whichever of the two the system told first.
        if (client_) {
            QTcpSocket* old = client_;
            client_ = nullptr;
            closing_.insert(old);
            log("tcp client replaced");
            engine_->disconnected(nowMs());
        }
        client_ = next;
        client_->setReadBufferSize(16384); // so a unit that stops reading stops the sender too
        connect(client_, &QTcpSocket::readyRead, this, [this, next] { readClient(next); });
        connect(client_, &QTcpSocket::disconnected, this, [this, next] { onClientGone(next); });
        log("tcp client " + client_->peerAddress().toString().toStdString() + ":"
            + std::to_string(client_->peerPort()));
        reading_ = true;
        engine_->connected(nowMs());
        afterEngine();
        readClient(next);
    }
}

void ReplayServer::onClientGone(QTcpSocket* gone)
{
    if (closing_.erase(gone)) {
        gone->disconnect(this);
        gone->deleteLater();
        return;
    }
    if (gone != client_)
        return;
    log("tcp client gone");
    // What it sent before it went is still to be read.
    readClient(gone);
    client_->disconnect(this);
    client_->deleteLater();
    client_ = nullptr;
    reading_ = true;
    if (engine_) {
        engine_->disconnected(nowMs());
        afterEngine();
    }
}

void ReplayServer::readClient(QTcpSocket* from)
{
    static char buf[ReadChunk];
    if (closing_.count(from)) {
        from->readAll();
        return;
    }
    if (from != client_ || !reading_ || ended_)
        return;
    while (client_ && client_ == from && reading_ && client_->bytesAvailable() > 0) {
        const qint64 n = client_->read(buf, qint64(sizeof buf));
        if (n <= 0)
            break;
        log("rx tcp", buf, std::size_t(n));
        engine_->received(reinterpret_cast<const std::uint8_t*>(buf), std::size_t(n), nowMs());
        afterEngine();
    }
}

void ReplayServer::readPty()
{
    static char buf[ReadChunk];
    if (!pty_.isOpen() || !reading_ || ended_)
        return;
    const ssize_t n = ::read(pty_.masterFd(), buf, sizeof buf);
    if (n < 0 && errno == EIO) {
        // Every descriptor of the device is closed: the tool let go of it.
        log("pty closed by the tool");
        ptyRead_->setEnabled(false);
        ptyGone_ = true;
        engine_->disconnected(nowMs());
        afterEngine();
        return;
    }
    if (n <= 0)
        return;
    // The tool has the device open now: the end of its hold is to be seen.
    if (!toolHasPty_) {
        toolHasPty_ = true;
        pty_.releaseSlave();
    }
    log("rx pty", buf, std::size_t(n));
    engine_->received(reinterpret_cast<const std::uint8_t*>(buf), std::size_t(n), nowMs());
    afterEngine();
}

void ReplayServer::writePty()
{
    while (!ptyOut_.empty() && pty_.isOpen()) {
        const ssize_t n = ::write(pty_.masterFd(), ptyOut_.data(), ptyOut_.size());
        if (n > 0) {
            ptyOut_.erase(0, std::size_t(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (ptyWrite_)
                ptyWrite_->setEnabled(true);
            return;
        }
        log(std::string("pty write failed: ") + std::strerror(errno));
        ptyOut_.clear();
    }
    if (ptyWrite_)
        ptyWrite_->setEnabled(false);
}

void ReplayServer::afterEngine()
{
    if (!engine_)
        return;
    for (const replay::Action& a : engine_->takeActions())
        apply(a);
    for (const std::string& m : engine_->takeMessages()) {
        log(m);
        printError(m);
    }
    if (ended_)
        return;
    const bool wanted = engine_->wantsInput();
    if (ptyRead_)
        ptyRead_->setEnabled(wanted && !ptyGone_);
    if (wanted && !reading_) {
        reading_ = true;
        if (client_ && client_->bytesAvailable() > 0)
            QTimer::singleShot(0, this, [this, c = client_] { readClient(c); });
    }
    reading_ = wanted;
    const std::int64_t next = engine_->nextTime();
    if (next < 0)
        timer_.stop();
    else
        timer_.start(static_cast<int>(std::clamp<std::int64_t>(next - nowMs(), 0, 1 << 30)));
}

void ReplayServer::dropClient(bool reset)
{
    if (!client_)
        return;
    QTcpSocket* c = client_;
    client_ = nullptr;
    if (reset) {
        // RST, as a unit whose network stack restarts under the connection.
        c->disconnect(this);
        const linger hard { 1, 0 };
        ::setsockopt(static_cast<int>(c->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        c->abort();
        c->deleteLater();
        return;
    }
    // An orderly end: the tool reads the end of the stream whatever it still
    // sends, which is read and thrown away until it closes too.
    ::shutdown(static_cast<int>(c->socketDescriptor()), SHUT_WR);
    closing_.insert(c);
    c->readAll();
}

void ReplayServer::apply(const replay::Action& a)
{
    using K = replay::Action::Kind;
    const std::string at = " (line " + std::to_string(a.line) + ")";
    switch (a.kind) {
    case K::Send:
        if (tcp_) {
            if (client_) {
                log("tx tcp", a.bytes.data(), a.bytes.size());
                client_->write(a.bytes.data(), qint64(a.bytes.size()));
            } else {
                log("no tcp client for line " + std::to_string(a.line));
            }
        } else if (pty_.isOpen()) {
            log("tx pty", a.bytes.data(), a.bytes.size());
            ptyOut_ += a.bytes;
            writePty();
        }
        break;
    case K::Close:
        log("closing the tcp link" + at);
        dropClient(false);
        break;
    case K::Reset:
        log("resetting the tcp link" + at);
        dropClient(true);
        break;
    case K::DropDevice: {
        // The tool's device hangs up; a new pty (and the link renamed to it)
        // takes its place, as when a unit's USB serial adapter re-enumerates.
        log("dropping the pty link" + at);
        ptyRead_.reset();
        ptyWrite_.reset();
        ptyOut_.clear();
        pty_.close();
        std::string error;
        if (!openPty(&error)) {
            printError("pellomar-unit: cannot reopen the pty: " + error);
            log("cannot reopen the pty: " + error);
        }
        break;
    }
    case K::StopListening:
        refuse();
        break;
    case K::Listen: {
        if (holder_ >= 0)
            ::close(holder_);
        holder_ = -1;
        std::string error;
        if (listen(&error))
            log("tcp listening again" + at);
        else
            printError("pellomar-unit: " + error);
        break;
    }
    case K::StopReading:
        log("reading stopped" + at);
        reading_ = false;
        if (ptyRead_)
            ptyRead_->setEnabled(false);
        break;
    case K::Finish: {
        ended_ = true;
        timer_.stop();
        const int n = engine_->divergences();
        const std::string result = engine_->passed()
            ? "replay passed: the tool did as recorded"
            : "replay failed: " + std::to_string(n) + (n == 1 ? " difference" : " differences");
        log(result);
        printLine(result);
        emit ended();
        break;
    }
    }
}

std::int64_t ReplayServer::nowMs() const
{
    return clock_.elapsed();
}

void ReplayServer::log(const std::string& what, const char* data, std::size_t n)
{
    if (!log_.is_open())
        return;
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%10.3f ", double(clock_.nsecsElapsed()) / 1e6);
    log_ << stamp << what;
    if (data)
        log_ << " " << n << " \"" << replay::Escape(std::string_view(data, n)) << "\"";
    log_ << "\n";
    log_.flush();
}

} // namespace pellomar::unit

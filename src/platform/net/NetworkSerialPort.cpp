#include "platform/net/NetworkSerialPort.h"

#include "platform/EventLoop.h"

#include <algorithm>
#include <cmath>

namespace pellomar {

namespace {

constexpr int kLineSampleMs = 100;
constexpr int kReadChunk = 16384;

std::uint32_t parityCode(Parity p)
{
    // RFC 2217: 1 none, 2 odd, 3 even, 4 mark, 5 space.
    return static_cast<std::uint32_t>(p) + 1;
}

} // namespace

NetworkSerialPort::NetworkSerialPort(EventLoop& loop, NetworkStreamMaker makeStream, NameFor nameFor)
    : SerialPort(loop)
    , makeStream_(std::move(makeStream))
    , nameFor_(nameFor ? std::move(nameFor) : NameFor(NetworkPortVariable))
    , codec_(kAnswerWaitMs)
{
}

NetworkSerialPort::~NetworkSerialPort()
{
    if (stream_)
        stream_->OnReadable = nullptr;
}

std::optional<NetworkPortName> NetworkSerialPort::target(int n, std::string& why) const
{
    const std::optional<std::string> text = nameFor_(n);
    if (!text) {
        why = "not mapped";
        return std::nullopt;
    }
    std::string bad;
    auto name = ParseNetworkPortName(*text, bad);
    if (!name)
        why = *text + ": " + bad;
    return name;
}

std::string NetworkSerialPort::resolved(const std::string& host, std::string& why) const
{
    if (const auto at = addresses_.find(host); at != addresses_.end())
        return at->second;
    auto stream = makeStream_();
    std::string address = stream->resolve(host, why);
    if (!address.empty())
        addresses_[host] = address;
    else
        why = "cannot resolve " + host + ": " + why;
    return address;
}

bool NetworkSerialPort::setComNumber(int n)
{
    const bool wasOpen = isOpen();
    if (wasOpen)
        close();
    comNumber_ = n;
    return wasOpen ? open() : true;
}

bool NetworkSerialPort::open()
{
    if (isOpen())
        return true;
    if (comNumber_ == 0) {
        lastError_ = "no port number";
        return false;
    }
    std::string why;
    const std::optional<NetworkPortName> name = target(comNumber_, why);
    if (!name) {
        lastError_ = why;
        return false;
    }
    const std::string address = resolved(name->host, why);
    if (address.empty()) {
        lastError_ = why;
        return false;
    }
    NetworkPortName numeric = *name;
    numeric.host = address;
    where_ = FormatNetworkPortName(numeric);
    auto stream = makeStream_();
    if (const std::string failed = stream->connect(address, name->port, kConnectMs); !failed.empty()) {
        lastError_ = "no connection to " + where_ + ": " + failed;
        return false;
    }
    stream_ = std::move(stream);
    stream_->OnReadable = [this] { onReadable(); };
    opening_ = true;
    const bool opened = negotiate(*name);
    opening_ = false;
    if (!opened && stream_)
        close();
    return opened;
}

bool NetworkSerialPort::negotiate(const NetworkPortName& name)
{
    in_.clear();
    inAt_ = 0;
    out_.clear();
    lineBusyUntilUs_ = 0;
    linesKnown_ = false;
    modemState_ = 0;
    received_ = sent_ = 0;
    lastError_.clear();
    codec_ = TelnetCodec(kAnswerWaitMs);

    purgeAnswers_ = true;
    awaitingPurge_ = false;
    if (name.protocol == NetworkPortName::Protocol::Raw) {
        mode_ = Mode::Raw;
        note(where_ + ": raw TCP, the port's settings stay as the server has them");
        loop_.sleep(kRawSettleMs);
        readAvailable(false);
        return isOpen();
    }
    mode_ = Mode::Telnet;
    sendRaw(codec_.start());
    // The server's answer to COM-PORT-OPTION decides what this port can do;
    // a server that never gives one is waited for only so long.
    const std::int64_t deadline = loop_.now() + kNegotiationMs;
    while (stream_ && !codec_.comPortAgreed() && !codec_.comPortRefused() && loop_.now() < deadline) {
        stream_->waitReadable(int(std::min<std::int64_t>(deadline - loop_.now(), 50)));
        readAvailable(false);
    }
    if (!stream_) {
        lastError_ = where_ + ": " + (lastError_.empty() ? std::string("connection closed") : lastError_);
        return false;
    }
    if (codec_.comPortAgreed()) {
        mode_ = Mode::TelnetControl;
        note(where_ + ": telnet, COM-PORT-OPTION agreed");
        applySettings();
        request(TelnetCodec::SetControl, TelnetCodec::kHardwareFlowControl);
    } else if (codec_.comPortRefused()) {
        note(where_
            + ": the server refused COM-PORT-OPTION: a raw port, whose baud rate, framing, flow "
              "control and purges stay as the server has them");
    } else if (!codec_.heardTelnet()) {
        mode_ = Mode::Raw;
        note(where_ + ": no telnet answer within " + std::to_string(kNegotiationMs)
            + " ms: taken as raw TCP, the port's settings stay as the server has them");
    } else {
        note(where_ + ": no answer to COM-PORT-OPTION within " + std::to_string(kNegotiationMs)
            + " ms: a raw port, whose settings stay as the server has them");
    }
    // What the device said before the port was open is not the unit's answer
    // to anything of ours.
    in_.clear();
    inAt_ = 0;
    return true;
}

void NetworkSerialPort::close()
{
    if (stream_) {
        stream_->OnReadable = nullptr;
        stream_->close();
        stream_.reset();
    }
    in_.clear();
    inAt_ = 0;
    out_.clear();
    lineBusyUntilUs_ = 0;
}

void NetworkSerialPort::gone(const std::string& why)
{
    ++errors_;
    if (!stream_)
        return;
    close();
    lastError_ = why;
    if (opening_)
        return;
    if (auto handler = OnDeviceGone)
        handler(why);
}

void NetworkSerialPort::note(const std::string& text)
{
    if (auto handler = OnNote)
        handler(text);
}

void NetworkSerialPort::sendRaw(const std::string& bytes)
{
    out_ += bytes;
    moveOutput();
}

void NetworkSerialPort::moveOutput()
{
    while (stream_ && !out_.empty()) {
        const int n = stream_->send(reinterpret_cast<const std::uint8_t*>(out_.data()), int(out_.size()));
        if (n < 0) {
            gone("connection to " + where_ + " lost: " + stream_->lastError());
            return;
        }
        if (n == 0)
            return;
        out_.erase(0, std::size_t(n));
    }
}

void NetworkSerialPort::request(TelnetCodec::Command command, std::uint32_t value)
{
    if (mode_ != Mode::TelnetControl || !stream_)
        return;
    sendRaw(codec_.request(command, value, loop_.now()));
}

void NetworkSerialPort::applySettings()
{
    request(TelnetCodec::SetBaudRate, std::uint32_t(baud_));
    request(TelnetCodec::SetDataSize, std::uint32_t(dataBits_));
    request(TelnetCodec::SetParity, parityCode(parity_));
    request(TelnetCodec::SetStopSize, std::uint32_t(stopBits_ == 2 ? 2 : 1));
}

void NetworkSerialPort::setBaud(int baud)
{
    // The line model counts what is still on the line at the rate it was
    // handed over at; new output goes at the new rate.
    baud_ = baud;
    request(TelnetCodec::SetBaudRate, std::uint32_t(baud_));
}

void NetworkSerialPort::setDataBits(int bits)
{
    dataBits_ = bits;
    request(TelnetCodec::SetDataSize, std::uint32_t(dataBits_));
}

void NetworkSerialPort::setParity(Parity p)
{
    parity_ = p;
    request(TelnetCodec::SetParity, parityCode(parity_));
}

void NetworkSerialPort::setStopBits(int bits)
{
    stopBits_ = bits;
    request(TelnetCodec::SetStopSize, std::uint32_t(stopBits_ == 2 ? 2 : 1));
}

double NetworkSerialPort::charactersPerSecond() const
{
    const int bits
        = 1 + std::clamp(dataBits_, 5, 8) + (parity_ == Parity::None ? 0 : 1) + (stopBits_ == 2 ? 2 : 1);
    return std::max(1, baud_) / double(bits);
}

int NetworkSerialPort::linePending() const
{
    const std::int64_t nowUs = loop_.now() * 1000;
    if (lineBusyUntilUs_ <= nowUs)
        return 0;
    return int(std::ceil(double(lineBusyUntilUs_ - nowUs) * charactersPerSecond() / 1e6));
}

int NetworkSerialPort::OutBuffUsed() const
{
    if (!stream_)
        return 0;
    const int held = int(out_.size()) + std::max(0, stream_->unsent());
    return std::max(linePending(), held);
}

int NetworkSerialPort::OutBuffFree() const
{
    return std::max(0, kOutBufferSize - OutBuffUsed());
}

bool NetworkSerialPort::PutString(std::string_view text)
{
    return PutBlock(reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<int>(text.size()));
}

bool NetworkSerialPort::PutBlock(const std::uint8_t* data, int count)
{
    if (!stream_ || count < 0 || count > OutBuffFree())
        return false;
    if (count == 0)
        return true;
    const std::int64_t now = loop_.now();
    const std::int64_t nowUs = now * 1000;
    lineBusyUntilUs_
        = std::max(lineBusyUntilUs_, nowUs) + std::int64_t(std::llround(count * 1e6 / charactersPerSecond()));
    sent_ += count;
    if (mode_ == Mode::Raw)
        sendRaw(std::string(reinterpret_cast<const char*>(data), std::size_t(count)));
    else
        sendRaw(codec_.encode(data, std::size_t(count)));
    if (auto tap = OnSentTap)
        tap(data, std::size_t(count), now);
    return isOpen();
}

int NetworkSerialPort::GetBlock(std::uint8_t* dest, int count)
{
    const int n = std::clamp(count, 0, InBuffUsed());
    std::copy_n(in_.data() + inAt_, n, dest);
    inAt_ += static_cast<std::size_t>(n);
    return n;
}

void NetworkSerialPort::onReadable()
{
    readAvailable(true);
}

void NetworkSerialPort::readAvailable(bool deliver)
{
    std::uint8_t buffer[kReadChunk];
    while (stream_) {
        const int n = stream_->receive(buffer, kReadChunk);
        if (n == 0)
            break;
        if (n < 0) {
            const std::string why = stream_->lastError();
            gone("connection to " + where_ + " ended" + (why.empty() ? std::string() : ": " + why));
            return;
        }
        if (mode_ == Mode::Raw) {
            TelnetCodec::Output out;
            out.data.assign(reinterpret_cast<const char*>(buffer), std::size_t(n));
            takeOutput(out, deliver);
        } else {
            takeOutput(codec_.receive(buffer, std::size_t(n), loop_.now()), deliver);
        }
    }
    expireRequests();
}

void NetworkSerialPort::takeOutput(const TelnetCodec::Output& out, bool deliver)
{
    if (!out.reply.empty())
        sendRaw(out.reply);
    std::size_t keepFrom = deliver ? 0 : out.data.size();
    for (const TelnetCodec::Event& e : out.events) {
        // What came before the purge's answer was purged with it; what came
        // after is the device's news.
        if (awaitingPurge_ && e.kind == TelnetCodec::Event::Kind::Answer
            && e.command == TelnetCodec::PurgeData && e.value == TelnetCodec::kPurgeReceive) {
            awaitingPurge_ = false;
            keepFrom = e.at;
        }
        takeEvent(e);
    }
    if (keepFrom >= out.data.size() || !stream_)
        return;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(out.data.data()) + keepFrom;
    const std::size_t count = out.data.size() - keepFrom;
    received_ += std::int64_t(count);
    if (auto tap = OnDataTap)
        tap(bytes, count);
    in_.erase(0, inAt_);
    inAt_ = 0;
    in_.append(reinterpret_cast<const char*>(bytes), count);
    if (in_.size() > std::size_t(kInBufferSize))
        inAt_ = in_.size() - std::size_t(kInBufferSize);
    if (auto trigger = OnTriggerAvail)
        trigger(static_cast<int>(std::min(count, in_.size() - inAt_)));
}

void NetworkSerialPort::takeEvent(const TelnetCodec::Event& e)
{
    using Kind = TelnetCodec::Event::Kind;
    switch (e.kind) {
    case Kind::ComPortAccepted:
    case Kind::ComPortRefused:
        break; // open() looks at the codec's state
    case Kind::Notify:
        if (e.command == TelnetCodec::NotifyModemState) {
            modemState_ = std::uint8_t(e.value);
            // A server that cannot read the lines (ser2net on a
            // pseudo-terminal) reports every line off and no change; one
            // that reads them shows a line on or a change sooner or later.
            if (modemState_ != 0)
                linesKnown_ = true;
        }
        break;
    case Kind::Answer:
        if (e.command == TelnetCodec::SetBaudRate && e.value != 0 && int(e.value) != baud_) {
            note(where_ + ": the server set " + std::to_string(e.value) + " baud (asked "
                + std::to_string(baud_) + ")");
        }
        break;
    case Kind::NoAnswer:
        note(where_ + ": no answer to " + TelnetCodec::describe(e.command, e.value) + " within "
            + std::to_string(kAnswerWaitMs) + " ms");
        break;
    }
}

void NetworkSerialPort::expireRequests()
{
    if (mode_ != Mode::TelnetControl || codec_.pendingRequests() == 0)
        return;
    for (const TelnetCodec::Event& e : codec_.expire(loop_.now()))
        takeEvent(e);
}

void NetworkSerialPort::WaitForInput(int ms)
{
    if (!stream_ || ms <= 0) {
        SerialPort::WaitForInput(ms);
        return;
    }
    const std::int64_t start = loop_.now();
    stream_->waitReadable(ms);
    readAvailable(true);
    // An ended connection ends the wait at once; keep the pace of a sleep.
    const std::int64_t left = ms - (loop_.now() - start);
    if (!stream_ && left > 0)
        loop_.sleep(int(left));
}

void NetworkSerialPort::FlushInBuffer()
{
    // What the connection holds now came before the flush: read it (the
    // telnet commands in it still count) and drop its data.
    readAvailable(false);
    in_.clear();
    inAt_ = 0;
    if (mode_ != Mode::TelnetControl)
        return;
    request(TelnetCodec::PurgeData, TelnetCodec::kPurgeReceive);
    if (!purgeAnswers_)
        return;
    // Until the purge is done at the server, whatever arrives came before
    // it. A server that leaves it unanswered is not waited for again.
    awaitingPurge_ = true;
    const std::int64_t deadline = loop_.now() + kPurgeWaitMs;
    while (stream_ && awaitingPurge_ && loop_.now() < deadline) {
        stream_->waitReadable(int(std::min<std::int64_t>(deadline - loop_.now(), 50)));
        readAvailable(false);
    }
    if (awaitingPurge_) {
        awaitingPurge_ = false;
        purgeAnswers_ = false;
    }
}

void NetworkSerialPort::FlushOutBuffer()
{
    out_.clear();
    // Only what the line has not carried yet is discarded at the server; a
    // purge there after the line is done would only risk the next bytes.
    if (linePending() > 0) {
        request(TelnetCodec::PurgeData, TelnetCodec::kPurgeTransmit);
        lineBusyUntilUs_ = 0;
    }
}

void NetworkSerialPort::ProcessCommunications()
{
    moveOutput();
    expireRequests();
}

bool NetworkSerialPort::CTS() const
{
    if (!stream_)
        return false;
    if (mode_ != Mode::TelnetControl || !linesKnown_)
        return true;
    return (modemState_ & TelnetCodec::kModemCts) != 0;
}

bool NetworkSerialPort::IsPortAvailable(int n) const
{
    if (n < 1)
        return false;
    if (n == comNumber_ && stream_)
        return true;
    std::string why;
    const std::optional<NetworkPortName> name = target(n, why);
    if (!name)
        return false;
    const std::string address = resolved(name->host, why);
    if (address.empty())
        return false;
    // It exists when it takes a connection, also when its server then turns
    // the client away because another holds the port.
    probe_ = makeStream_();
    const bool accepted = probe_->connect(address, name->port, kProbeConnectMs).empty();
    probe_->close();
    probe_.reset();
    return accepted;
}

void NetworkSerialPort::setMonitoring(bool on)
{
    if (on == monitoring_)
        return;
    monitoring_ = on;
    if (!on) {
        if (monitor_)
            monitor_->setEnabled(false);
        return;
    }
    if (!monitor_) {
        monitor_ = loop_.createTimer();
        monitor_->setInterval(kLineSampleMs);
        monitor_->OnTimer = [this] { sampleLines(); };
    }
    received_ = sent_ = 0;
    monitor_->setEnabled(true);
}

void NetworkSerialPort::sampleLines()
{
    LineStates now;
    if (stream_) {
        now.cts = CTS();
        now.dcd = linesKnown_ && (modemState_ & TelnetCodec::kModemDcd) != 0;
        now.rxd = received_ > 0;
        now.txd = sent_ > 0;
    }
    received_ = sent_ = 0;
    const bool changed
        = now.cts != lines_.cts || now.dcd != lines_.dcd || now.rxd != lines_.rxd || now.txd != lines_.txd;
    lines_ = now;
    if (changed) {
        if (auto handler = OnLinesChanged)
            handler();
    }
}

} // namespace pellomar

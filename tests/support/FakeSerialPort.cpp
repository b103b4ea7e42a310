#include "support/FakeSerialPort.h"

namespace pellomar::test {

FakeSerialPort::FakeSerialPort(VirtualLoop& loop)
    : SerialPort(loop)
    , vloop_(loop)
{
    vloop_.addSource(this);
}

FakeSerialPort::~FakeSerialPort()
{
    vloop_.removeSource(this);
}

Peer* FakeSerialPort::peer() const
{
    auto it = ports_.find(number_);
    return it == ports_.end() ? nullptr : it->second;
}

bool FakeSerialPort::setComNumber(int n)
{
    const bool wasOpen = open_;
    if (wasOpen)
        close();
    number_ = n;
    return wasOpen ? open() : true;
}

bool FakeSerialPort::open()
{
    if (open_)
        return true;
    if (!IsPortAvailable(number_)) {
        lastError_ = "No such device";
        return false;
    }
    if (busy_.count(number_)) {
        lastError_ = "Permission denied";
        return false;
    }
    open_ = true;
    gone_ = false;
    ++opens;
    in_.clear();
    out_.clear();
    lastDrain_ = vloop_.now();
    drainCredit_ = 0;
    return true;
}

void FakeSerialPort::close()
{
    open_ = false;
    gone_ = false;
    arrived_.clear();
    in_.clear();
    out_.clear();
}

bool FakeSerialPort::PutString(std::string_view text)
{
    return PutBlock(reinterpret_cast<const std::uint8_t*>(text.data()), int(text.size()));
}

bool FakeSerialPort::PutBlock(const std::uint8_t* data, int count)
{
    if (!open_ || count < 0 || count > OutBuffFree())
        return false;
    const std::int64_t now = vloop_.now();
    if (gone_) {
        // The write fails: the device is not there any more.
        closeGone();
        return false;
    }
    if (out_.empty())
        lastDrain_ = now; // a paced line starts sending now, not at the last look
    out_.append(data, std::size_t(count));
    if (OnSentTap)
        OnSentTap(data, std::size_t(count), now);
    drain(now);
    return true;
}

void FakeSerialPort::closeGone()
{
    ++errors_;
    const bool wasOpen = open_;
    absent_.insert(number_);
    close();
    lastError_ = "device went away";
    if (wasOpen && OnDeviceGone)
        OnDeviceGone(lastError_);
}

int FakeSerialPort::GetBlock(std::uint8_t* dest, int count)
{
    return count > 0 ? int(in_.take(dest, std::size_t(count))) : 0;
}

void FakeSerialPort::FlushInBuffer()
{
    ++flushIns;
    // Whatever reached the driver by now goes, announced or not; what comes
    // later stays.
    transfer(vloop_.now());
    in_.clear();
    arrived_.clear();
}

void FakeSerialPort::ProcessCommunications()
{
    drain(vloop_.now());
}

bool FakeSerialPort::CTS() const
{
    if (ctsOverride)
        return *ctsOverride;
    Peer* p = peer();
    return !open_ || !p || p->cts();
}

void FakeSerialPort::sendToPeer(std::size_t n, std::int64_t at)
{
    const std::string bytes(out_.front(n));
    out_.drop(n);
    sent_[number_] += bytes;
    if (Peer* p = peer())
        p->fromTool(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), at);
}

void FakeSerialPort::drain(std::int64_t now)
{
    if (!open_ || gone_ || out_.empty() || !CTS()) {
        lastDrain_ = now; // flow control holds the line
        return;
    }
    if (drainBytesPerMs <= 0) {
        sendToPeer(out_.size(), now);
        lastDrain_ = now;
        return;
    }
    // Paced: each millisecond's bytes reach the peer at their own time, so
    // that a peer sees the line as it would be during a long sleep.
    while (lastDrain_ < now && !out_.empty() && CTS()) {
        ++lastDrain_;
        drainCredit_ += drainBytesPerMs;
        const auto n = std::min<std::size_t>(out_.size(), std::size_t(drainCredit_));
        if (n > 0) {
            drainCredit_ -= double(n);
            sendToPeer(n, lastDrain_);
        }
    }
    if (out_.empty())
        drainCredit_ = 0;
    lastDrain_ = now;
}

void FakeSerialPort::transfer(std::int64_t now)
{
    if (!open_ || gone_)
        return;
    drain(now);
    Peer* p = peer();
    if (!p)
        return;
    if (p->dropLink()) {
        // The device went away: what was on its way is lost.
        gone_ = true;
        out_.clear();
        p->linkDropped(now);
        return;
    }
    arrived_ += p->toTool(now);
}

void FakeSerialPort::background(std::int64_t now)
{
    transfer(now);
}

void FakeSerialPort::deliver(std::int64_t now)
{
    transfer(now);
    if (gone_) {
        closeGone();
        return;
    }
    if (arrived_.empty())
        return;
    const std::string bytes = std::move(arrived_);
    arrived_.clear();
    // The adapter reads the driver only here: what the waits can take has
    // passed the tap first.
    in_.append(bytes);
    if (in_.size() > std::size_t(kInBufferSize))
        in_.drop(in_.size() - std::size_t(kInBufferSize));
    if (OnDataTap)
        OnDataTap(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    if (OnTriggerAvail && open_)
        OnTriggerAvail(int(bytes.size()));
}

std::int64_t FakeSerialPort::nextDue() const
{
    if (!open_)
        return -1;
    Peer* p = peer();
    // Due at the next step: a close to report, input to announce, output
    // that moves (paced or not) while the line lets it.
    if (gone_ || !arrived_.empty() || (p && p->dropLink()) || (!out_.empty() && CTS()))
        return vloop_.now();
    return p ? p->nextDue() : -1;
}

} // namespace pellomar::test

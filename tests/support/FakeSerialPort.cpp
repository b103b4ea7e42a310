#include "support/FakeSerialPort.h"

namespace pellomar::test {

FakeSerialPort::FakeSerialPort(VirtualLoop& loop) : SerialPort(loop), vloop_(loop)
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
    out_.insert(out_.end(), data, data + count);
    return true;
}

int FakeSerialPort::GetBlock(std::uint8_t* dest, int count)
{
    int n = 0;
    while (n < count && !in_.empty()) {
        dest[n++] = in_.front();
        in_.pop_front();
    }
    return n;
}

void FakeSerialPort::FlushInBuffer()
{
    ++flushIns;
    in_.clear();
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

void FakeSerialPort::drain(std::int64_t now)
{
    if (!open_ || out_.empty()) {
        lastDrain_ = now;
        return;
    }
    if (!CTS()) {
        lastDrain_ = now; // flow control holds the line
        return;
    }
    std::size_t n = out_.size();
    if (drainBytesPerMs > 0) {
        drainCredit_ += double(now - lastDrain_) * drainBytesPerMs;
        n = std::min<std::size_t>(n, std::size_t(drainCredit_));
        drainCredit_ -= double(n);
    }
    lastDrain_ = now;
    Peer* p = peer();
    std::string bytes(out_.begin(), out_.begin() + std::ptrdiff_t(n));
    out_.erase(out_.begin(), out_.begin() + std::ptrdiff_t(n));
    sent_[number_] += bytes;
    if (p)
        p->fromTool(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), now);
}

bool FakeSerialPort::transfer(std::int64_t now)
{
    if (!open_)
        return false;
    drain(now);
    Peer* p = peer();
    if (!p)
        return true;
    if (p->dropLink()) {
        // The device went away.
        close();
        p->linkDropped(now);
        return false;
    }
    const std::string bytes = p->toTool(now);
    if (!bytes.empty()) {
        in_.insert(in_.end(), bytes.begin(), bytes.end());
        while (in_.size() > std::size_t(kInBufferSize))
            in_.pop_front();
        arrived_ += bytes;
    }
    return true;
}

void FakeSerialPort::background(std::int64_t now)
{
    transfer(now);
}

void FakeSerialPort::deliver(std::int64_t now)
{
    transfer(now);
    if (arrived_.empty())
        return;
    const std::string bytes = std::move(arrived_);
    arrived_.clear();
    if (OnDataTap)
        OnDataTap(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    if (OnTriggerAvail && open_)
        OnTriggerAvail(int(bytes.size()));
}

std::int64_t FakeSerialPort::nextDue() const
{
    Peer* p = peer();
    return open_ && p ? p->nextDue() : -1;
}

} // namespace pellomar::test

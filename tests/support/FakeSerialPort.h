// A serial port in virtual time. Ports are numbered as COM ports; each may
// have a peer. Output reaches the peer from the moment it is handed over, as
// a driver sends in the background: at once, or at drainBytesPerMs as
// virtual time passes (sleeps included) to model a paced line. The peer's
// answers reach the driver as time passes and the input buffer with their
// events (tap, OnTriggerAvail) at pump(), as the Qt adapter reads them. A device that goes away fails the
// next write at once and closes the port at the next pump, as the real one does.
//
//   FakeSerialPort port(loop);
//   port.addPort(3);                 // exists, silent
//   port.addPort(4, &unitPeer);      // exists, answers
//   ... port.sentTo(4) == "\r"
#pragma once

#include "platform/SerialPort.h"
#include "support/ByteQueue.h"
#include "support/Peer.h"
#include "support/VirtualLoop.h"

#include <map>
#include <set>
#include <string>

namespace pellomar::test {

class FakeSerialPort : public SerialPort, public EventSource {
public:
    explicit FakeSerialPort(VirtualLoop& loop);
    ~FakeSerialPort() override;

    void addPort(int n, Peer* peer = nullptr) { ports_[n] = peer; }
    void removePort(int n) { ports_.erase(n); }
    // A device that went away is not there until it comes back (a USB
    // adapter re-plugged, a unit that reset), with the peer it has then.
    bool present(int n) const { return ports_.count(n) > 0 && absent_.count(n) == 0; }
    void comesBack(int n, Peer* peer)
    {
        absent_.erase(n);
        ports_[n] = peer;
    }
    // The port exists but cannot be opened (held by another program).
    void makeBusy(int n) { busy_.insert(n); }
    // Bytes the tool sent to port n so far (all of them, in order).
    const std::string& sentTo(int n) { return sent_[n]; }
    void clearSent() { sent_.clear(); }
    // 0: output reaches the peer the moment it is handed over.
    double drainBytesPerMs = 0;
    // CTS override; otherwise the peer says.
    std::optional<bool> ctsOverride;
    int opens = 0;
    int flushIns = 0;

    bool setComNumber(int n) override;
    int comNumber() const override { return number_; }
    bool open() override;
    void close() override;
    bool isOpen() const override { return open_; }
    std::string lastError() const override { return lastError_; }

    void setBaud(int b) override { baud_ = b; }
    int baud() const override { return baud_; }
    void setDataBits(int b) override { dataBits_ = b; }
    int dataBits() const override { return dataBits_; }
    void setParity(Parity p) override { parity_ = p; }
    Parity parity() const override { return parity_; }
    void setStopBits(int b) override { stopBits_ = b; }
    int stopBits() const override { return stopBits_; }

    bool PutString(std::string_view text) override;
    bool PutBlock(const std::uint8_t* data, int count) override;
    int GetBlock(std::uint8_t* dest, int count) override;
    int InBuffUsed() const override { return int(in_.size()); }
    int OutBuffFree() const override { return kOutBufferSize - int(out_.size()); }
    int OutBuffUsed() const override { return int(out_.size()); }
    void FlushInBuffer() override;
    void FlushOutBuffer() override { out_.clear(); }
    void ProcessCommunications() override;
    // A device gone counts from the moment the driver knows, before the close.
    int ErrorCount() const override { return errors_ + (gone_ ? 1 : 0); }
    bool CTS() const override;
    bool IsPortAvailable(int n) const override { return n > 0 && present(n); }
    std::string deviceName() const override { return "COM" + std::to_string(number_); }

    void setMonitoring(bool on) override { monitoring_ = on; }
    bool monitoring() const override { return monitoring_; }
    LineStates lineStates() const override { return { CTS(), open_, false, false }; }

    void deliver(std::int64_t now) override;
    void background(std::int64_t now) override;
    std::int64_t nextDue() const override;

private:
    Peer* peer() const;
    void drain(std::int64_t now);
    void sendToPeer(std::size_t n, std::int64_t at);
    // Moves bytes both ways as the driver would, up to now.
    void transfer(std::int64_t now);
    void closeGone();

    VirtualLoop& vloop_;
    std::map<int, Peer*> ports_;
    std::set<int> busy_;
    std::set<int> absent_;
    std::map<int, std::string> sent_;
    int number_ = 1;
    bool open_ = false;
    // The device went away; the port closes at the next pump.
    bool gone_ = false;
    int errors_ = 0;
    std::string lastError_;
    int baud_ = 38400, dataBits_ = 8, stopBits_ = 1;
    Parity parity_ = Parity::None;
    bool monitoring_ = false;
    ByteQueue in_;
    ByteQueue out_;
    std::string arrived_; // with the driver, not yet read by an event
    std::int64_t lastDrain_ = 0;
    double drainCredit_ = 0;
};

} // namespace pellomar::test

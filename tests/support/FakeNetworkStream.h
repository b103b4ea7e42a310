// Stations on a virtual network, for network serial ports in virtual time.
// Each listening port has a station (Rfc2217Station) and the device behind
// it (a Peer, usually the simulated unit). What the tool sends reaches the
// station at once; the device's bytes and the station's answers come back
// as time passes, and OnReadable fires at pump(), as a socket notifier's
// would.
//
//   FakeNetwork net(loop);
//   Rfc2217Station station;
//   UnitPeer unit;
//   net.listen(2000, &station, &unit);
//   NetworkSerialPort port(loop, net.maker(), ...);
#pragma once

#include "platform/net/NetworkStream.h"
#include "support/Peer.h"
#include "support/Rfc2217Station.h"
#include "support/VirtualLoop.h"

#include <map>
#include <memory>
#include <string>

namespace pellomar::test {

class FakeNetwork {
public:
    explicit FakeNetwork(VirtualLoop& loop)
        : loop_(loop)
    {
    }
    void listen(int port, Rfc2217Station* station, Peer* device) { ports_[port] = { station, device }; }
    void stopListening(int port) { ports_.erase(port); }
    // Names the resolver knows; numeric addresses need none.
    std::map<std::string, std::string> names { { "localhost", "127.0.0.1" } };
    NetworkStreamMaker maker();

    int connects = 0;
    int resolves = 0;

private:
    friend class FakeNetworkStream;
    struct Listener {
        Rfc2217Station* station;
        Peer* device;
    };
    VirtualLoop& loop_;
    std::map<int, Listener> ports_;
};

class FakeNetworkStream : public NetworkStream, public EventSource {
public:
    explicit FakeNetworkStream(FakeNetwork& net);
    ~FakeNetworkStream() override;

    std::string resolve(const std::string& host, std::string& why) override;
    std::string connect(const std::string& address, int port, int timeoutMs) override;
    void close() override;
    bool isOpen() const override { return open_; }
    int send(const std::uint8_t* data, int count) override;
    int receive(std::uint8_t* dest, int count) override;
    int unsent() const override { return 0; }
    void waitReadable(int ms) override;
    std::string lastError() const override { return lastError_; }

    void deliver(std::int64_t now) override;
    std::int64_t nextDue() const override;

private:
    void fromDevice(std::int64_t now);

    FakeNetwork& net_;
    FakeNetwork::Listener far_ { nullptr, nullptr };
    bool open_ = false;
    bool ended_ = false;
    std::string in_;
    std::string lastError_;
};

} // namespace pellomar::test

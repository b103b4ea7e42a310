// The other end of a fake serial port or socket: usually the simulated unit
// (UnitPeer), or a ScriptedPeer whose answers a test writes by hand.
//
//   ScriptedPeer p;
//   p.onBytes = [&](std::string_view in, std::int64_t now) {
//       if (in.find('\r') != std::string_view::npos) p.say(">", now + 5);
//   };
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace pellomar::test {

class Peer {
public:
    virtual ~Peer() = default;
    // Bytes the tool sent, at virtual time now.
    virtual void fromTool(const std::uint8_t* data, std::size_t n, std::int64_t now) = 0;
    // Bytes for the tool that are due by now.
    virtual std::string toTool(std::int64_t now) = 0;
    virtual std::int64_t nextDue() const { return -1; }
    // The peer wants the link dropped.
    virtual bool dropLink() const { return false; }
    // The drop it wants is a reset (a unit that restarts), not a close.
    virtual bool resetsLink() const { return false; }
    virtual bool cts() const { return true; }
    // The transport dropped the link, or made a new connection.
    virtual void linkDropped(std::int64_t /*now*/) { }
    virtual void linkOpened(std::int64_t /*now*/) { }
};

class ScriptedPeer : public Peer {
public:
    void fromTool(const std::uint8_t* data, std::size_t n, std::int64_t now) override;
    std::string toTool(std::int64_t now) override;
    std::int64_t nextDue() const override;
    bool dropLink() const override { return drop; }
    bool cts() const override { return ctsOn; }

    // Queue text for the tool, due at the given time.
    void say(std::string_view text, std::int64_t at);

    // Called with each delivery from the tool.
    std::function<void(std::string_view bytes, std::int64_t now)> onBytes;
    std::string received;
    bool drop = false;
    bool ctsOn = true;

private:
    std::multimap<std::int64_t, std::string> pending_;
};

} // namespace pellomar::test

// The far end of a network serial port as a station exports it, without
// I/O: what the tool sends goes in, the device's bytes and the station's
// answers come out. It records every negotiation, control request and
// purge, so that tests can hold the tool to what it asked for. It can play
// a raw export, an RFC 2217 one (answering like ser2net, or leaving chosen
// requests unanswered), a telnet server that refuses COM-PORT-OPTION, and
// a raw server that the tool takes for telnet.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace pellomar::test {

class Rfc2217Station {
public:
    enum class Speaks { Raw, Rfc2217, TelnetWithoutComPort };
    explicit Rfc2217Station(Speaks speaks = Speaks::Rfc2217)
        : speaks(speaks)
    {
    }

    Speaks speaks;
    // Requests (client command numbers) that get no answer.
    std::set<std::uint8_t> unanswered;
    // The modem state reported once COM-PORT-OPTION is agreed (ser2net on a
    // pseudo-terminal: 0).
    std::uint8_t modemState = 0;

    // What the station says as a client connects.
    std::string greeting() const;
    // Bytes from the tool: the device's share goes to deviceReceived, the
    // return value is what the station sends back.
    std::string fromTool(const std::string& bytes);
    // The device's bytes as the station sends them to the tool.
    std::string fromDevice(const std::string& bytes) const;
    // A modem state change, as the station reports it.
    std::string notifyModemState(std::uint8_t state) const;

    // Bytes the station sends of its own accord (a modem state report), and
    // their taking by the transport.
    void say(const std::string& bytes) { outbox_ += bytes; }
    std::string takeSaid() { return std::exchange(outbox_, std::string()); }
    bool hasSaid() const { return !outbox_.empty(); }

    std::string deviceReceived;
    std::vector<std::string> negotiation; // "WILL 0", "DO 3", ...
    std::vector<std::pair<std::uint8_t, std::uint32_t>> requests; // command, value
    std::vector<std::uint32_t> purges;
    std::uint32_t baud = 0; // the last SET-BAUDRATE
    bool comPortAgreed = false;

private:
    enum class State { Data, Iac, Option, Sub, SubIac };
    std::string request(const std::string& sub);

    State state_ = State::Data;
    std::uint8_t verb_ = 0;
    std::string sub_;
    std::string outbox_;
};

} // namespace pellomar::test

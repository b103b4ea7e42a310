// Telnet with the RFC 2217 COM-PORT-OPTION, as the client of a network
// serial port speaks it, without any I/O: bytes from the server go in and
// come out as data bytes and events; data and control requests go in and
// come out as the bytes to send. One table of options says what we accept;
// control requests wait in a small queue until the server answers them or
// their bounded wait ends, so a server that never answers one slows
// nothing and hides nothing (its silence becomes an event too).
//
//   TelnetCodec codec;
//   send(codec.start());                        // our offers
//   auto out = codec.receive(bytes, n, now);    // data and events
//   send(codec.encode(data, n));                // 0xFF doubled
//   send(codec.request(TelnetCodec::SetBaudRate, 115200, now));
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace pellomar {

class TelnetCodec {
public:
    // Telnet's commands and the options this client knows.
    enum : std::uint8_t {
        SE = 240,
        NOP = 241,
        SB = 250,
        WILL = 251,
        WONT = 252,
        DO = 253,
        DONT = 254,
        IAC = 255,
    };
    enum : std::uint8_t { Binary = 0, Echo = 1, SuppressGoAhead = 3, ComPortOption = 44 };
    // COM-PORT-OPTION commands, client to server; the server answers with
    // the same number plus 100.
    enum Command : std::uint8_t {
        Signature = 0,
        SetBaudRate = 1,
        SetDataSize = 2,
        SetParity = 3,
        SetStopSize = 4,
        SetControl = 5,
        NotifyLineState = 6,
        NotifyModemState = 7,
        FlowControlSuspend = 8,
        FlowControlResume = 9,
        SetLineStateMask = 10,
        SetModemStateMask = 11,
        PurgeData = 12,
    };
    static constexpr std::uint8_t kServerOffset = 100;
    // SET-CONTROL values and PURGE-DATA values used here.
    static constexpr std::uint32_t kHardwareFlowControl = 3;
    static constexpr std::uint32_t kPurgeReceive = 1; // the server's buffer of what the device sent
    static constexpr std::uint32_t kPurgeTransmit = 2; // the server's buffer of what goes to the device
    // NOTIFY-MODEMSTATE bits.
    static constexpr std::uint8_t kModemCts = 0x10;
    static constexpr std::uint8_t kModemDcd = 0x80;
    // A subnegotiation longer than this is cut (its end is still found).
    static constexpr std::size_t kMaxSubnegotiation = 64;

    struct Event {
        enum class Kind {
            ComPortAccepted, // the server takes COM-PORT-OPTION
            ComPortRefused, // it does not: no port control on this connection
            Answer, // a server's answer to a request: command, value
            Notify, // NOTIFY-MODEMSTATE, NOTIFY-LINESTATE, flow control: command, value
            NoAnswer, // a request's bounded wait ended unanswered: command, value asked
        };
        Kind kind;
        std::uint8_t command = 0; // the client's command number (server's minus 100)
        std::uint32_t value = 0;
        std::string text; // SIGNATURE's text
        // Where in the delivery's data the event came: data before this
        // offset came before the event on the wire.
        std::size_t at = 0;
    };

    struct Output {
        std::string data; // the device's bytes
        std::string reply; // what to send back (negotiation answers)
        std::vector<Event> events;
    };

    // How long a request waits for its answer.
    explicit TelnetCodec(int answerWaitMs = 1000)
        : answerWaitMs_(answerWaitMs)
    {
    }

    // Our offers at connect: BINARY and SUPPRESS-GO-AHEAD both ways,
    // COM-PORT-OPTION on our side.
    std::string start();
    // Bytes from the server, in deliveries of any size (a command may be
    // split anywhere). Expired requests come out here too.
    Output receive(const std::uint8_t* bytes, std::size_t n, std::int64_t nowMs);
    // Data for the device: 0xFF doubled, CR followed by NUL until BINARY
    // holds for what we send.
    std::string encode(const std::uint8_t* bytes, std::size_t n) const;
    // A control request, remembered until answered or until its wait ends.
    // Empty (nothing to send) while COM-PORT-OPTION is not agreed.
    std::string request(Command command, std::uint32_t value, std::int64_t nowMs);
    // The requests whose wait ended by now, as NoAnswer events.
    std::vector<Event> expire(std::int64_t nowMs);

    bool comPortAgreed() const { return local_[ComPortOption]; }
    bool comPortRefused() const { return comPortRefused_; }
    // Whether the server has said anything in telnet yet.
    bool heardTelnet() const { return heardTelnet_; }
    bool binaryBothWays() const { return local_[Binary] && remote_[Binary]; }
    std::size_t pendingRequests() const { return pending_.size(); }
    // When the next pending request's wait ends; -1 when none waits.
    std::int64_t nextDeadline() const { return pending_.empty() ? -1 : pending_.front().deadline; }

    // A request's name and value for messages ("SET-BAUDRATE 115200").
    static std::string describe(std::uint8_t command, std::uint32_t value);

private:
    enum class State { Data, Iac, Option, Sub, SubIac, DataCr };
    struct Pending {
        std::uint8_t command;
        std::uint32_t value;
        std::int64_t deadline;
    };

    void negotiate(std::uint8_t verb, std::uint8_t option, Output& out);
    void subnegotiation(Output& out);
    void expireInto(std::int64_t nowMs, std::vector<Event>& events);

    int answerWaitMs_;
    State state_ = State::Data;
    std::uint8_t verb_ = 0;
    std::string sub_;
    bool subCut_ = false;
    // Options in force: ours (WILL) and the server's (DO from us).
    bool local_[256] = {};
    bool remote_[256] = {};
    // Offers of ours not yet answered, so that an answer is not answered.
    bool askedLocal_[256] = {};
    bool askedRemote_[256] = {};
    bool comPortRefused_ = false;
    bool heardTelnet_ = false;
    std::deque<Pending> pending_;
};

} // namespace pellomar

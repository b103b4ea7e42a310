#include "platform/net/TelnetCodec.h"

#include <array>

namespace pellomar {

namespace {

// What this client agrees to: on its own side (WILL) and on the server's
// (DO). Every other option is refused both ways. ECHO is refused: the unit
// echoes what it wants echoed, a server's echo would land in the replies.
struct OptionRule {
    std::uint8_t option;
    bool local;
    bool remote;
};
constexpr std::array kOptions {
    OptionRule { TelnetCodec::Binary, true, true },
    OptionRule { TelnetCodec::SuppressGoAhead, true, true },
    OptionRule { TelnetCodec::ComPortOption, true, false },
};

const OptionRule* ruleFor(std::uint8_t option)
{
    for (const OptionRule& r : kOptions) {
        if (r.option == option)
            return &r;
    }
    return nullptr;
}

std::string verb(std::uint8_t v, std::uint8_t option)
{
    return std::string { char(TelnetCodec::IAC), char(v), char(option) };
}

// Bytes of a request's value as the command carries it.
std::string valueBytes(std::uint8_t command, std::uint32_t value)
{
    if (command == TelnetCodec::SetBaudRate) {
        return std::string { char(value >> 24), char(value >> 16), char(value >> 8), char(value) };
    }
    if (command == TelnetCodec::Signature)
        return {};
    return std::string(1, char(value));
}

std::string escaped(const std::string& bytes)
{
    std::string out;
    for (char c : bytes) {
        out += c;
        if (std::uint8_t(c) == TelnetCodec::IAC)
            out += c;
    }
    return out;
}

} // namespace

std::string TelnetCodec::start()
{
    std::string out;
    for (const OptionRule& r : kOptions) {
        if (r.local && !local_[r.option]) {
            askedLocal_[r.option] = true;
            out += verb(WILL, r.option);
        }
        if (r.remote && !remote_[r.option]) {
            askedRemote_[r.option] = true;
            out += verb(DO, r.option);
        }
    }
    return out;
}

void TelnetCodec::negotiate(std::uint8_t v, std::uint8_t option, Output& out)
{
    heardTelnet_ = true;
    const OptionRule* rule = ruleFor(option);
    switch (v) {
    case WILL: // the server offers or agrees to do it
        if (remote_[option])
            break;
        if (rule && rule->remote) {
            remote_[option] = true;
            if (!askedRemote_[option])
                out.reply += verb(DO, option);
        } else if (!askedRemote_[option]) {
            out.reply += verb(DONT, option);
        }
        askedRemote_[option] = false;
        break;
    case WONT:
        if (remote_[option] && !askedRemote_[option])
            out.reply += verb(DONT, option);
        remote_[option] = false;
        askedRemote_[option] = false;
        break;
    case DO: // the server asks us to, or agrees that we do
        if (local_[option])
            break;
        if (rule && rule->local) {
            local_[option] = true;
            if (!askedLocal_[option])
                out.reply += verb(WILL, option);
            if (option == ComPortOption) {
                comPortRefused_ = false;
                out.events.push_back({ Event::Kind::ComPortAccepted, 0, 0, {}, out.data.size() });
            }
        } else if (!askedLocal_[option]) {
            out.reply += verb(WONT, option);
        }
        askedLocal_[option] = false;
        break;
    case DONT: {
        const bool wasOn = local_[option];
        if (wasOn && !askedLocal_[option])
            out.reply += verb(WONT, option);
        const bool answered = wasOn || askedLocal_[option];
        local_[option] = false;
        askedLocal_[option] = false;
        if (option == ComPortOption && answered && !comPortRefused_) {
            comPortRefused_ = true;
            pending_.clear();
            out.events.push_back({ Event::Kind::ComPortRefused, 0, 0, {}, out.data.size() });
        }
        break;
    }
    default:
        break;
    }
}

void TelnetCodec::subnegotiation(Output& out)
{
    heardTelnet_ = true;
    if (sub_.size() < 2 || std::uint8_t(sub_[0]) != ComPortOption)
        return; // another option's, or empty: nothing of ours
    const auto code = std::uint8_t(sub_[1]);
    if (code < kServerOffset)
        return; // a client's command: servers do not send these
    const auto command = std::uint8_t(code - kServerOffset);
    const std::string payload = sub_.substr(2);
    Event e { Event::Kind::Answer, command, 0, {}, out.data.size() };
    if (command == SetBaudRate) {
        if (payload.size() < 4)
            return;
        for (int i = 0; i < 4; ++i)
            e.value = (e.value << 8) | std::uint8_t(payload[std::size_t(i)]);
    } else if (command == Signature) {
        e.text = payload;
    } else if (!payload.empty()) {
        e.value = std::uint8_t(payload[0]);
    }
    const bool notify = command == NotifyLineState || command == NotifyModemState
        || command == FlowControlSuspend || command == FlowControlResume;
    // An answer settles the oldest request of its command. Servers answer a
    // mask request with the state it masks, so those count as answers too.
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        const bool matches = it->command == command
            || (it->command == SetModemStateMask && command == NotifyModemState)
            || (it->command == SetLineStateMask && command == NotifyLineState);
        if (matches) {
            pending_.erase(it);
            break;
        }
    }
    e.kind = notify ? Event::Kind::Notify : Event::Kind::Answer;
    out.events.push_back(std::move(e));
}

TelnetCodec::Output TelnetCodec::receive(const std::uint8_t* bytes, std::size_t n, std::int64_t nowMs)
{
    Output out;
    out.data.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t b = bytes[i];
        switch (state_) {
        case State::DataCr:
            state_ = State::Data;
            if (b == 0)
                break; // CR NUL is a CR
            [[fallthrough]];
        case State::Data:
            if (b == IAC) {
                state_ = State::Iac;
            } else {
                out.data += char(b);
                if (b == '\r' && !remote_[Binary])
                    state_ = State::DataCr;
            }
            break;
        case State::Iac:
            if (b == IAC) {
                out.data += char(IAC);
                state_ = State::Data;
            } else if (b == WILL || b == WONT || b == DO || b == DONT) {
                verb_ = b;
                state_ = State::Option;
            } else if (b == SB) {
                sub_.clear();
                subCut_ = false;
                state_ = State::Sub;
            } else {
                // NOP, GA, AYT, a stray SE...: nothing of the data.
                heardTelnet_ = true;
                state_ = State::Data;
            }
            break;
        case State::Option:
            negotiate(verb_, b, out);
            state_ = State::Data;
            break;
        case State::Sub:
            if (b == IAC)
                state_ = State::SubIac;
            else if (sub_.size() < kMaxSubnegotiation)
                sub_ += char(b);
            else
                subCut_ = true;
            break;
        case State::SubIac:
            if (b == IAC) {
                if (sub_.size() < kMaxSubnegotiation)
                    sub_ += char(IAC);
                state_ = State::Sub;
            } else if (b == SE) {
                if (!subCut_)
                    subnegotiation(out);
                state_ = State::Data;
            } else {
                // A command inside a subnegotiation ends it (RFC 854 leaves
                // this open): take the command as one.
                state_ = State::Iac;
                --i;
            }
            break;
        }
    }
    expireInto(nowMs, out.events);
    return out;
}

std::string TelnetCodec::encode(const std::uint8_t* bytes, std::size_t n) const
{
    std::string out;
    out.reserve(n + n / 64 + 8);
    const bool binary = local_[Binary];
    for (std::size_t i = 0; i < n; ++i) {
        out += char(bytes[i]);
        if (bytes[i] == IAC)
            out += char(IAC);
        else if (bytes[i] == '\r' && !binary)
            out += '\0';
    }
    return out;
}

std::string TelnetCodec::request(Command command, std::uint32_t value, std::int64_t nowMs)
{
    if (!comPortAgreed())
        return {};
    pending_.push_back({ command, value, nowMs + answerWaitMs_ });
    std::string out { char(IAC), char(SB), char(ComPortOption), char(command) };
    out += escaped(valueBytes(command, value));
    out += char(IAC);
    out += char(SE);
    return out;
}

void TelnetCodec::expireInto(std::int64_t nowMs, std::vector<Event>& events)
{
    while (!pending_.empty() && pending_.front().deadline <= nowMs) {
        events.push_back({ Event::Kind::NoAnswer, pending_.front().command, pending_.front().value, {}, 0 });
        pending_.pop_front();
    }
}

std::vector<TelnetCodec::Event> TelnetCodec::expire(std::int64_t nowMs)
{
    std::vector<Event> events;
    expireInto(nowMs, events);
    return events;
}

std::string TelnetCodec::describe(std::uint8_t command, std::uint32_t value)
{
    static const char* const names[] = { "SIGNATURE", "SET-BAUDRATE", "SET-DATASIZE", "SET-PARITY",
        "SET-STOPSIZE", "SET-CONTROL", "NOTIFY-LINESTATE", "NOTIFY-MODEMSTATE", "FLOWCONTROL-SUSPEND",
        "FLOWCONTROL-RESUME", "SET-LINESTATE-MASK", "SET-MODEMSTATE-MASK", "PURGE-DATA" };
    std::string name = command < std::size(names) ? names[command] : "command " + std::to_string(command);
    if (command == Signature || command == FlowControlSuspend || command == FlowControlResume)
        return name;
    return name + " " + std::to_string(value);
}

} // namespace pellomar

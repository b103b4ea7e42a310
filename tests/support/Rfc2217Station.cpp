#include "support/Rfc2217Station.h"

#include "platform/net/TelnetCodec.h"

namespace pellomar::test {

namespace {

using T = TelnetCodec;

std::string cmd(std::uint8_t verb, std::uint8_t option)
{
    return std::string { char(T::IAC), char(verb), char(option) };
}

std::string verbName(std::uint8_t v)
{
    switch (v) {
    case T::WILL:
        return "WILL";
    case T::WONT:
        return "WONT";
    case T::DO:
        return "DO";
    default:
        return "DONT";
    }
}

std::string doubled(const std::string& bytes)
{
    std::string out;
    for (char c : bytes) {
        out += c;
        if (std::uint8_t(c) == T::IAC)
            out += c;
    }
    return out;
}

} // namespace

std::string Rfc2217Station::greeting() const
{
    if (speaks == Speaks::Raw)
        return {};
    std::string g = cmd(T::WILL, T::SuppressGoAhead) + cmd(T::DO, T::SuppressGoAhead) + cmd(T::DO, T::Binary)
        + cmd(T::WILL, T::Binary);
    if (speaks == Speaks::Rfc2217)
        g += cmd(T::DO, T::ComPortOption);
    return g;
}

std::string Rfc2217Station::fromDevice(const std::string& bytes) const
{
    return speaks == Speaks::Raw ? bytes : doubled(bytes);
}

std::string Rfc2217Station::notifyModemState(std::uint8_t state) const
{
    return std::string { char(T::IAC), char(T::SB), char(T::ComPortOption), char(T::NotifyModemState + 100) }
    + doubled(std::string(1, char(state))) + std::string { char(T::IAC), char(T::SE) };
}

std::string Rfc2217Station::request(const std::string& sub)
{
    if (sub.size() < 2 || std::uint8_t(sub[0]) != T::ComPortOption || speaks != Speaks::Rfc2217)
        return {};
    const auto command = std::uint8_t(sub[1]);
    const std::string payload = sub.substr(2);
    std::uint32_t value = 0;
    for (char c : payload)
        value = (value << 8) | std::uint8_t(c);
    requests.emplace_back(command, value);
    if (command == T::SetBaudRate)
        baud = value;
    if (command == T::PurgeData)
        purges.push_back(value);
    if (unanswered.count(command))
        return {};
    // Answers as ser2net gives them: the value set, a mask answered with the
    // state it masks.
    std::uint8_t code = std::uint8_t(command + 100);
    std::string answer = payload;
    if (command == T::SetModemStateMask) {
        code = T::NotifyModemState + 100;
        answer = std::string(1, char(modemState));
    } else if (command == T::Signature) {
        answer = "station";
    }
    return std::string { char(T::IAC), char(T::SB), char(T::ComPortOption), char(code) } + doubled(answer)
        + std::string { char(T::IAC), char(T::SE) };
}

std::string Rfc2217Station::fromTool(const std::string& bytes)
{
    if (speaks == Speaks::Raw) {
        deviceReceived += bytes;
        return {};
    }
    std::string reply;
    for (char ch : bytes) {
        const auto b = std::uint8_t(ch);
        switch (state_) {
        case State::Data:
            if (b == T::IAC)
                state_ = State::Iac;
            else
                deviceReceived += ch;
            break;
        case State::Iac:
            if (b == T::IAC) {
                deviceReceived += ch;
                state_ = State::Data;
            } else if (b >= T::WILL && b <= T::DONT) {
                verb_ = b;
                state_ = State::Option;
            } else if (b == T::SB) {
                sub_.clear();
                state_ = State::Sub;
            } else {
                state_ = State::Data;
            }
            break;
        case State::Option:
            negotiation.push_back(verbName(verb_) + " " + std::to_string(b));
            if (verb_ == T::WILL && b == T::ComPortOption) {
                if (speaks == Speaks::Rfc2217) {
                    comPortAgreed = true;
                    reply += notifyModemState(modemState);
                } else {
                    reply += cmd(T::DONT, T::ComPortOption);
                }
            }
            state_ = State::Data;
            break;
        case State::Sub:
            if (b == T::IAC)
                state_ = State::SubIac;
            else
                sub_ += ch;
            break;
        case State::SubIac:
            if (b == T::SE) {
                reply += request(sub_);
                state_ = State::Data;
            } else {
                sub_ += ch;
                state_ = State::Sub;
            }
            break;
        }
    }
    return reply;
}

} // namespace pellomar::test

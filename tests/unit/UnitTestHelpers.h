// Small helpers shared by the unit model's tests.
#pragma once

#include "unit/UnitModel.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace pellomar::unit::test {

// Drives a model in virtual time: each say() delivers bytes at the current
// time, then lets `after` milliseconds pass and returns what came out.
struct Bench {
    explicit Bench(UnitConfig cfg = {})
        : model(std::move(cfg))
    {
    }

    std::string say(const std::string& bytes, std::int64_t after = 50)
    {
        model.receive(bytes, now);
        return wait(after);
    }

    std::string wait(std::int64_t ms)
    {
        now += ms;
        model.poll(now);
        return model.takeOutput(now);
    }

    UnitModel model;
    std::int64_t now = 1000;
};

// What the tool's query keeps of an answer: bytes collected until a prompt at
// index 10 or later, without carriage returns and line feeds. promptAt is the
// prompt's index, or -1 when no prompt ends the collection.
struct Collected {
    std::string reply;
    long promptAt = -1;
    std::size_t bytesAfterPrompt = 0;
};

inline Collected collectLikeQuery(const std::string& answer, char prompt)
{
    Collected c;
    for (std::size_t i = 10; i < answer.size(); ++i) {
        if (answer[i] == prompt) {
            c.promptAt = static_cast<long>(i);
            c.bytesAfterPrompt = answer.size() - i - 1;
            std::string text = answer.substr(0, i);
            text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
            text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
            c.reply = text;
            break;
        }
    }
    return c;
}

inline std::uint16_t byteSum(const std::string& data)
{
    std::uint32_t s = 0;
    for (unsigned char b : data)
        s += b;
    return static_cast<std::uint16_t>(s & 0xFFFF);
}

} // namespace pellomar::unit::test

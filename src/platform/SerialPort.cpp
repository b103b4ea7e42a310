#include "platform/SerialPort.h"

#include "platform/EventLoop.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace pellomar {

bool SerialPort::WaitForString(std::string_view text, int ticks, bool yield, bool ignoreCase)
{
    if (text.empty())
        return true;
    const std::int64_t deadline = loop_.now() + std::int64_t(ticks) * kTickMs;
    std::string recent; // the last text.size() characters read
    auto same = [ignoreCase](char a, char b) {
        if (!ignoreCase)
            return a == b;
        return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
    };
    // A fast talker hands over megabytes here: look at each byte once, and
    // keep the tail only for texts longer than one character.
    auto arrived = [&](char c) {
        if (text.size() == 1)
            return same(c, text[0]);
        // Compare the whole tail: "aab" must be found in "aaab" too.
        recent.push_back(c);
        if (recent.size() > text.size())
            recent.erase(0, 1);
        return recent.size() == text.size() && std::equal(recent.begin(), recent.end(), text.begin(), same);
    };
    for (;;) {
        std::uint8_t c;
        const int waiting = isOpen() ? InBuffUsed() : 0;
        for (int left = waiting; left > 0 && GetBlock(&c, 1) == 1; --left) {
            if (arrived(static_cast<char>(c)))
                return true;
        }
        if (loop_.now() >= deadline || !isOpen())
            return false;
        // The deadline is in time, not steps: idle steps may go at once.
        const int left = int(std::min<std::int64_t>(deadline - loop_.now(), 1 << 30));
        if (!yield) {
            loop_.idle(left);
            continue;
        }
        loop_.pump();
        // While the unit talks, more input ends the pause at once, so that a
        // fast talker is read as fast as it talks; a quiet line costs no
        // more than a sleep.
        if (waiting > 0 || InBuffUsed() > 0)
            WaitForInput(1);
        else
            loop_.idle(left);
    }
}

void SerialPort::WaitForInput(int ms)
{
    loop_.sleep(ms);
}

} // namespace pellomar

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
    for (;;) {
        std::uint8_t c;
        while (isOpen() && GetBlock(&c, 1) == 1) {
            // Compare the whole tail: "aab" must be found in "aaab" too.
            recent.push_back(static_cast<char>(c));
            if (recent.size() > text.size())
                recent.erase(0, 1);
            if (recent.size() == text.size() && std::equal(recent.begin(), recent.end(), text.begin(), same))
                return true;
        }
        if (loop_.now() >= deadline || !isOpen())
            return false;
        if (yield)
            loop_.pump();
        loop_.sleep(1);
    }
}

} // namespace pellomar

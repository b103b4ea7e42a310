// A text as Notepad's "Unicode" or PowerShell 5.1's "> file" saves it: the
// UTF-16 of its UTF-8, with the byte-order mark in front.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellomar::test {

inline std::string Utf16WithMark(std::string_view utf8, bool bigEndian = false)
{
    std::string out;
    auto put = [&](std::uint16_t u) {
        const char hi = char(u >> 8), lo = char(u & 0xFF);
        out += bigEndian ? std::string { hi, lo } : std::string { lo, hi };
    };
    put(0xFEFF);
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        std::uint32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
        for (std::size_t k = 1; k < n && i + k < utf8.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += n;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put(std::uint16_t(0xD800 + (cp >> 10)));
            put(std::uint16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            put(std::uint16_t(cp));
        }
    }
    return out;
}

// The ways a text is saved with a byte-order mark, each by its name.
inline std::vector<std::pair<const char*, std::function<std::string(std::string_view)>>> MarkedEncodings()
{
    return {
        { "UTF-8 with its mark", [](std::string_view t) { return "\xEF\xBB\xBF" + std::string(t); } },
        { "UTF-16 LE with its mark", [](std::string_view t) { return Utf16WithMark(t, false); } },
        { "UTF-16 BE with its mark", [](std::string_view t) { return Utf16WithMark(t, true); } },
    };
}

} // namespace pellomar::test

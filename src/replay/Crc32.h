// CRC-32 as zlib, PNG and Ethernet compute it (reflected, polynomial
// 0xEDB88320), kept as a running value so that data can come in pieces.
// The transcript keeps an upload's data by length and this checksum.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pellomar::replay {

class Crc32 {
public:
    void add(const std::uint8_t* data, std::size_t n)
    {
        std::uint32_t c = ~value_;
        for (std::size_t i = 0; i < n; ++i)
            c = table()[(c ^ data[i]) & 0xFF] ^ (c >> 8);
        value_ = ~c;
    }
    std::uint32_t value() const { return value_; }
    void reset() { value_ = 0; }

private:
    static const std::array<std::uint32_t, 256>& table()
    {
        static const std::array<std::uint32_t, 256> t = [] {
            std::array<std::uint32_t, 256> out {};
            for (std::uint32_t i = 0; i < 256; ++i) {
                std::uint32_t c = i;
                for (int k = 0; k < 8; ++k)
                    c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
                out[i] = c;
            }
            return out;
        }();
        return t;
    }

    std::uint32_t value_ = 0;
};

} // namespace pellomar::replay

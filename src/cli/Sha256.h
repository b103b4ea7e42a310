// SHA-256 for the report: of a file, or of bytes as they pass (a script read
// from a pipe can be hashed only while the run reads it).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace pellomar::cli {

class Sha256 {
public:
    Sha256();
    void add(std::string_view bytes);
    // Lower-case hexadecimal of everything added; the object is spent after.
    std::string hex();

private:
    void block(const std::uint8_t* p);

    std::array<std::uint32_t, 8> h_;
    std::array<std::uint8_t, 64> pending_ {};
    std::size_t pendingLength_ = 0;
    std::uint64_t length_ = 0;
};

// Lower-case hexadecimal SHA-256 of a file; empty when it cannot be read.
std::string Sha256OfFile(const std::string& path);

} // namespace pellomar::cli

// How the bytes of a script or settings file read as text. A file is taken
// byte for byte as it was written, except one that starts with a UTF-16
// byte-order mark (Notepad's "Unicode", PowerShell 5.1's "> file"): that is
// read as the same text saved as UTF-8, so that it runs as what it says
// instead of as bytes with a zero between every two letters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pellomar::text {

enum class Encoding { Bytes, Utf16LittleEndian, Utf16BigEndian };

// What the first bytes of a file announce (two are enough to tell).
Encoding EncodingOf(std::string_view start);

// The UTF-8 of one code point; U+FFFD for a value that is none.
void AppendUtf8(std::string& out, std::uint32_t codePoint);

// UTF-16 code units to UTF-8 as they come. A surrogate without its partner
// reads as U+FFFD, as does a last byte without its pair.
class Utf16Decoder {
public:
    explicit Utf16Decoder(bool bigEndian)
        : bigEndian_(bigEndian)
    {
    }
    // One byte of the file; whatever it completes is appended to out.
    void feed(std::uint8_t byte, std::string& out);
    // The end of the file: what is left over.
    void finish(std::string& out);

private:
    void unit(std::uint16_t u, std::string& out);

    bool bigEndian_;
    bool haveByte_ = false;
    std::uint8_t byte_ = 0;
    std::uint16_t high_ = 0; // a high surrogate waiting for its low one
};

// A whole file's bytes as text: UTF-16 with its mark as UTF-8 (the mark
// dropped), anything else as it is.
std::string AsText(std::string_view bytes);

} // namespace pellomar::text

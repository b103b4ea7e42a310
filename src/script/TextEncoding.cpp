#include "script/TextEncoding.h"

namespace pellomar::text {

namespace {

constexpr std::uint32_t kReplacement = 0xFFFD;

bool isHigh(std::uint32_t u)
{
    return u >= 0xD800 && u <= 0xDBFF;
}

bool isLow(std::uint32_t u)
{
    return u >= 0xDC00 && u <= 0xDFFF;
}

} // namespace

Encoding EncodingOf(std::string_view start)
{
    if (start.size() < 2)
        return Encoding::Bytes;
    const auto b0 = static_cast<unsigned char>(start[0]);
    const auto b1 = static_cast<unsigned char>(start[1]);
    if (b0 == 0xFF && b1 == 0xFE)
        return Encoding::Utf16LittleEndian;
    if (b0 == 0xFE && b1 == 0xFF)
        return Encoding::Utf16BigEndian;
    return Encoding::Bytes;
}

void AppendUtf8(std::string& out, std::uint32_t cp)
{
    if (cp > 0x10FFFF || isHigh(cp) || isLow(cp))
        cp = kReplacement;
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

void Utf16Decoder::feed(std::uint8_t byte, std::string& out)
{
    if (!haveByte_) {
        byte_ = byte;
        haveByte_ = true;
        return;
    }
    haveByte_ = false;
    const auto u = bigEndian_ ? std::uint16_t((byte_ << 8) | byte) : std::uint16_t(byte_ | (byte << 8));
    unit(u, out);
}

void Utf16Decoder::unit(std::uint16_t u, std::string& out)
{
    if (high_ != 0) {
        const std::uint16_t high = high_;
        high_ = 0;
        if (isLow(u)) {
            AppendUtf8(out, 0x10000 + ((std::uint32_t(high) - 0xD800) << 10) + (std::uint32_t(u) - 0xDC00));
            return;
        }
        AppendUtf8(out, kReplacement);
    }
    if (isHigh(u))
        high_ = u;
    else
        AppendUtf8(out, u); // a lone low surrogate becomes U+FFFD there
}

void Utf16Decoder::finish(std::string& out)
{
    if (high_ != 0)
        AppendUtf8(out, kReplacement);
    if (haveByte_)
        AppendUtf8(out, kReplacement);
    high_ = 0;
    haveByte_ = false;
}

std::string AsText(std::string_view bytes)
{
    const Encoding e = EncodingOf(bytes);
    if (e == Encoding::Bytes)
        return std::string(bytes);
    Utf16Decoder decoder(e == Encoding::Utf16BigEndian);
    std::string out;
    out.reserve(bytes.size() / 2);
    for (std::size_t i = 2; i < bytes.size(); ++i)
        decoder.feed(static_cast<std::uint8_t>(bytes[i]), out);
    decoder.finish(out);
    return out;
}

} // namespace pellomar::text

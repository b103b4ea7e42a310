#include "platform/FileNames.h"
#include "platform/WideNames.h"

#include <windows.h>

namespace pellomar {

namespace {

// The length of the UTF-8 sequence at text[i], 0 when none starts there.
std::size_t utf8Sequence(std::string_view text, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80)
        return 1;
    std::size_t n = 0;
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0)
            lo = 0xA0; // overlong
        if (c == 0xED)
            hi = 0x9F; // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0)
            lo = 0x90;
        if (c == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    if (i + n > text.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const unsigned b = byte(i + k);
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF))
            return 0;
    }
    return n;
}

std::wstring decoded(UINT codePage, std::string_view bytes)
{
    if (bytes.empty())
        return {};
    const int n = MultiByteToWideChar(codePage, 0, bytes.data(), int(bytes.size()), nullptr, 0);
    std::wstring out(std::size_t(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(codePage, 0, bytes.data(), int(bytes.size()), out.data(), n);
    return out;
}

} // namespace

bool IsUtf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = utf8Sequence(text, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

std::wstring WideName(std::string_view name)
{
    return decoded(IsUtf8(name) ? CP_UTF8 : CP_ACP, name);
}

std::wstring WideText(std::string_view text)
{
    std::wstring out;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t j = i;
        const bool utf8 = utf8Sequence(text, i) != 0;
        // A stretch ends where the kind changes; a code page's double-byte
        // characters stay together in one stretch.
        while (j < text.size() && (utf8Sequence(text, j) != 0) == utf8) {
            if (utf8)
                j += utf8Sequence(text, j);
            else
                j += IsDBCSLeadByte(static_cast<BYTE>(text[j])) && j + 1 < text.size() ? 2 : 1;
        }
        out += decoded(utf8 ? CP_UTF8 : CP_ACP, text.substr(i, j - i));
        i = j;
    }
    return out;
}

std::string Utf8(std::wstring_view text)
{
    if (text.empty())
        return {};
    const int n
        = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::FILE* OpenFile(const std::string& name, const char* mode)
{
    return _wfopen(WideName(name).c_str(), WideName(mode).c_str());
}

std::filesystem::path FilePath(const std::string& name)
{
    return std::filesystem::path(WideName(name));
}

std::string FileNameText(const std::filesystem::path& path)
{
    return Utf8(path.native());
}

} // namespace pellomar

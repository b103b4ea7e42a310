#include "ui-win32/Text.h"

#include "platform/win32/WinHeaders.h"

namespace pellomar::win32ui {

std::wstring wide(std::string_view text)
{
    if (text.empty())
        return {};
    const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(std::size_t(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view text)
{
    if (text.empty())
        return {};
    const int n = WideCharToMultiByte(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::string narrowPath(const std::wstring& path)
{
    BOOL lossy = FALSE;
    const int n = WideCharToMultiByte(
        CP_ACP, WC_NO_BEST_FIT_CHARS, path.c_str(), int(path.size()), nullptr, 0, nullptr, &lossy);
    if (!lossy || n == 0)
        return narrow(path);
    wchar_t shortPath[MAX_PATH * 2];
    const DWORD got = GetShortPathNameW(path.c_str(), shortPath, DWORD(std::size(shortPath)));
    if (got == 0 || got >= std::size(shortPath))
        return narrow(path);
    return narrow(shortPath);
}

std::wstring boxText(std::string_view text)
{
    std::wstring in = wide(text);
    std::wstring out;
    out.reserve(in.size() + 8);
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == L'\r') {
            out += L"\r\n";
            if (i + 1 < in.size() && in[i + 1] == L'\n')
                ++i;
        } else if (in[i] == L'\n') {
            out += L"\r\n";
        } else {
            out += in[i];
        }
    }
    return out;
}

} // namespace pellomar::win32ui

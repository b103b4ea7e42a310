#include "ui-win32/Text.h"

#include "platform/WideNames.h"

namespace pellomar::win32ui {

std::wstring wide(std::string_view text)
{
    return WideText(text);
}

std::string narrow(std::wstring_view text)
{
    return Utf8(text);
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

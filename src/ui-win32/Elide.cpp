#include "ui-win32/Elide.h"

#include "ui-win32/Gdi.h"

#include <algorithm>

namespace pellomar::win32ui {

std::wstring elide(HDC dc, HFONT font, const std::wstring& text, int width, ElideMode mode)
{
    auto fits = [&](const std::wstring& s) { return textSize(dc, font, s).cx <= width; };
    if (fits(text))
        return text;
    // A path keeps its file name first, then as much of its beginning as fits.
    const std::size_t slash = text.find_last_of(L"\\/");
    const std::size_t name = slash == std::wstring::npos ? text.size() / 2 : text.size() - slash - 1;
    auto cut = [&](std::size_t keep) {
        if (mode == ElideMode::Right)
            return text.substr(0, keep) + L"...";
        const std::size_t back = std::min(keep, name);
        const std::size_t front = keep - back;
        return text.substr(0, front) + L"..." + text.substr(text.size() - back);
    };
    // The most characters that fit with the ellipsis.
    std::size_t lo = 0, hi = text.size();
    while (lo < hi) {
        const std::size_t mid = (lo + hi + 1) / 2;
        if (fits(cut(mid)))
            lo = mid;
        else
            hi = mid - 1;
    }
    return cut(lo);
}

} // namespace pellomar::win32ui

#include "ui-win32/Elide.h"

#include "ui-win32/Gdi.h"

namespace pellomar::win32ui {

std::wstring elide(HDC dc, HFONT font, const std::wstring& text, int width, ElideMode mode)
{
    auto fits = [&](const std::wstring& s) { return textSize(dc, font, s).cx <= width; };
    if (fits(text))
        return text;
    auto cut = [&](std::size_t keep) {
        if (mode == ElideMode::Right)
            return text.substr(0, keep) + L"...";
        const std::size_t front = keep / 2;
        const std::size_t back = keep - front;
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

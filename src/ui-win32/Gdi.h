// GDI objects owned by C++ objects, and the fonts the windows use.
#pragma once

#include "platform/win32/WinHeaders.h"

#include <string>
#include <utility>

namespace pellomar::win32ui {

template<class H> class Gdi {
public:
    Gdi() = default;
    explicit Gdi(H h)
        : h_(h)
    {
    }
    ~Gdi() { reset(); }
    Gdi(Gdi&& o) noexcept
        : h_(std::exchange(o.h_, nullptr))
    {
    }
    Gdi& operator=(Gdi&& o) noexcept
    {
        if (this != &o) {
            reset();
            h_ = std::exchange(o.h_, nullptr);
        }
        return *this;
    }
    Gdi(const Gdi&) = delete;
    Gdi& operator=(const Gdi&) = delete;
    void reset(H h = nullptr)
    {
        if (h_)
            DeleteObject(h_);
        h_ = h;
    }
    H get() const { return h_; }
    operator H() const { return h_; }

private:
    H h_ = nullptr;
};


// A font by its character height in pixels (Qt's pixel size).
HFONT makeFont(const wchar_t* face, int pixelHeight, bool bold = false, DWORD pitchAndFamily = DEFAULT_PITCH);
// The designed fonts are Windows fonts; where one is not installed (under
// wine without its fonts, say) the first of its stand-ins that is. A
// stand-in of each is named here: MS Sans Serif (the dialog font), Comic
// Sans MS (titles), Arial (the splash pictures).
HFONT designedFont(const wchar_t* face, int pixelHeight, bool bold = false);
// Points at the screen's resolution (the designed "8 point" dialog font).
int pointsToPixels(int points);
// Width and height of a text in a window's font.
SIZE textSize(HWND hwnd, const std::wstring& text);
SIZE textSize(HDC dc, HFONT font, const std::wstring& text);

// A DC selected with a font for as long as it lives.
class DcFont {
public:
    DcFont(HDC dc, HFONT font)
        : dc_(dc)
        , old_(SelectObject(dc, font))
    {
    }
    ~DcFont() { SelectObject(dc_, old_); }
    DcFont(const DcFont&) = delete;
    DcFont& operator=(const DcFont&) = delete;

private:
    HDC dc_;
    HGDIOBJ old_;
};

} // namespace pellomar::win32ui

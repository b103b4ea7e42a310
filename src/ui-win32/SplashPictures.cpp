// The two splash pictures, painted with GDI: a chip on a circuit board for
// branding 0 and rings spreading from a chip for branding 100, as the
// Linux windows draw them.
#include "ui-win32/SplashWindow.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace pellomar::win32ui {

namespace {

// A 24-bit top-down DIB section with a DC drawing into it, in designed
// (96-DPI) coordinates: at another DPI the bitmap is that much larger and a
// world transform scales every line, fill and letter, so the picture is as
// sharp as at 96.
class Canvas {
public:
    Canvas(int width, int height, UINT dpi)
        : dc_(CreateCompatibleDC(nullptr))
    {
        BITMAPINFO bi {};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = scaled(width, dpi);
        bi.bmiHeader.biHeight = -scaled(height, dpi);
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 24;
        bi.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        bitmap_ = CreateDIBSection(dc_, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        old_ = SelectObject(dc_, bitmap_);
        SetBkMode(dc_, TRANSPARENT);
        if (dpi != UINT(kDesignedDpi)) {
            SetGraphicsMode(dc_, GM_ADVANCED);
            const float s = float(dpi) / float(kDesignedDpi);
            const XFORM x { s, 0, 0, s, 0, 0 };
            SetWorldTransform(dc_, &x);
        }
    }
    ~Canvas()
    {
        SelectObject(dc_, old_);
        DeleteDC(dc_);
        if (bitmap_)
            DeleteObject(bitmap_);
    }
    HDC dc() const { return dc_; }
    HBITMAP take()
    {
        SelectObject(dc_, old_);
        old_ = nullptr;
        return std::exchange(bitmap_, nullptr);
    }

private:
    HDC dc_;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ old_ = nullptr;
};

void fill(HDC dc, RECT r, COLORREF c)
{
    Gdi<HBRUSH> b(CreateSolidBrush(c));
    FillRect(dc, &r, b);
}

void verticalGradient(HDC dc, int width, int height, COLORREF top, COLORREF bottom)
{
    TRIVERTEX v[2] {};
    v[0].x = 0;
    v[0].y = 0;
    v[0].Red = COLOR16(GetRValue(top) << 8);
    v[0].Green = COLOR16(GetGValue(top) << 8);
    v[0].Blue = COLOR16(GetBValue(top) << 8);
    v[1].x = width;
    v[1].y = height;
    v[1].Red = COLOR16(GetRValue(bottom) << 8);
    v[1].Green = COLOR16(GetGValue(bottom) << 8);
    v[1].Blue = COLOR16(GetBValue(bottom) << 8);
    GRADIENT_RECT r { 0, 1 };
    GradientFill(dc, v, 2, &r, 1, GRADIENT_FILL_RECT_V);
}

COLORREF mix(COLORREF a, COLORREF b, double t)
{
    auto m = [t](int x, int y) { return BYTE(std::lround(x + (y - x) * t)); };
    return RGB(m(GetRValue(a), GetRValue(b)), m(GetGValue(a), GetGValue(b)), m(GetBValue(a), GetBValue(b)));
}

void circle(HDC dc, int cx, int cy, int r, COLORREF fillColour)
{
    Gdi<HBRUSH> b(CreateSolidBrush(fillColour));
    const HGDIOBJ oldBrush = SelectObject(dc, b);
    const HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
    Ellipse(dc, cx - r, cy - r, cx + r + 1, cy + r + 1);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
}

void ring(HDC dc, int cx, int cy, int r, int width, COLORREF colour)
{
    LOGBRUSH lb { BS_SOLID, colour, 0 };
    Gdi<HPEN> pen(ExtCreatePen(PS_GEOMETRIC | PS_SOLID, DWORD(std::max(1, width)), &lb, 0, nullptr));
    const HGDIOBJ oldPen = SelectObject(dc, pen);
    const HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    Ellipse(dc, cx - r, cy - r, cx + r, cy + r);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
}

void text(HDC dc, const std::wstring& s, RECT r, int pixels, bool bold, COLORREF colour, UINT align)
{
    Gdi<HFONT> font(designedFont(L"Arial", pixels, bold));
    DcFont selected(dc, font);
    SetTextColor(dc, colour);
    DrawTextW(dc, s.c_str(), int(s.size()), &r, align | DT_SINGLELINE | DT_NOPREFIX);
}

// A square chip with pins on all sides, centred at cx, cy.
void chip(HDC dc, int cx, int cy, int size, COLORREF body, COLORREF pins)
{
    const int pin = size / 10;
    const int reach = pin * 16 / 10;
    for (int i = 0; i < 8; ++i) {
        const int off = -size / 2 + size * (2 * i + 1) / 16 - pin / 2;
        fill(dc, { cx + off, cy - size / 2 - reach, cx + off + pin, cy - size / 2 }, pins);
        fill(dc, { cx + off, cy + size / 2, cx + off + pin, cy + size / 2 + reach }, pins);
        fill(dc, { cx - size / 2 - reach, cy + off, cx - size / 2, cy + off + pin }, pins);
        fill(dc, { cx + size / 2, cy + off, cx + size / 2 + reach, cy + off + pin }, pins);
    }
    Gdi<HBRUSH> b(CreateSolidBrush(body));
    const HGDIOBJ oldBrush = SelectObject(dc, b);
    const HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
    RoundRect(dc, cx - size / 2, cy - size / 2, cx + size / 2 + 1, cy + size / 2 + 1, size / 7, size / 7);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    circle(dc, cx - size / 2 + size / 7, cy - size / 2 + size / 7, size / 22, mix(pins, RGB(255, 255, 255), 0.3));
}

} // namespace

HBITMAP drawZkdPicture(UINT dpi)
{
    Canvas canvas(600, 400, dpi);
    const HDC dc = canvas.dc();
    verticalGradient(dc, 600, 400, RGB(10, 38, 64), RGB(4, 90, 88));

    // Board traces running out of the chip.
    const int chipX = 450, chipY = 170;
    LOGBRUSH lb { BS_SOLID, RGB(70, 160, 140), 0 };
    Gdi<HPEN> trace(ExtCreatePen(PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_ROUND | PS_JOIN_ROUND, 3, &lb, 0, nullptr));
    for (int i = 0; i < 7; ++i) {
        const int y = 110 + i * 20;
        const POINT path[] = { { chipX - 90, y }, { 260 - i * 12, y }, { 220 - i * 12, y + 40 + i * 6 },
            { 30, y + 40 + i * 6 } };
        const HGDIOBJ old = SelectObject(dc, trace);
        Polyline(dc, path, 4);
        SelectObject(dc, old);
        circle(dc, 30, y + 40 + i * 6, 4, RGB(120, 230, 200));
    }
    chip(dc, chipX, chipY, 150, RGB(24, 24, 28), RGB(200, 200, 190));
    text(dc, L"PELLOMAR", { chipX - 75, chipY - 20, chipX + 75, chipY + 20 }, 20, true, RGB(230, 230, 220),
        DT_CENTER | DT_VCENTER);

    text(dc, L"Pellomar", { 30, 260, 590, 316 }, 44, true, RGB(255, 255, 255), DT_LEFT | DT_VCENTER);
    text(dc, L"Flash loader for the unit's command-line loader", { 32, 314, 592, 338 }, 17, false,
        RGB(170, 230, 215), DT_LEFT | DT_TOP);
    text(dc, L"Tolmek Vardeen LLC", { 32, 356, 592, 380 }, 15, true, RGB(240, 200, 90), DT_LEFT | DT_TOP);
    return canvas.take();
}

HBITMAP drawJvxPicture(UINT dpi)
{
    Canvas canvas(800, 700, dpi);
    const HDC dc = canvas.dc();
    const COLORREF centre = RGB(255, 250, 240);
    const COLORREF edge = RGB(214, 196, 170);
    fill(dc, { 0, 0, 800, 700 }, edge);
    // A radial glow, from the outside in.
    constexpr int kSteps = 64;
    for (int i = kSteps; i > 0; --i) {
        const double t = double(i) / kSteps;
        circle(dc, 400, 300, int(520 * t), mix(centre, edge, t));
    }
    // Rings spreading from the centre, like a signal, fading outwards.
    for (int i = 0; i < 9; ++i) {
        const double alpha = (200 - i * 20) / 255.0;
        const int r = 70 + i * 38;
        const double t = std::min(1.0, double(r) / 520);
        ring(dc, 400, 300, r, 10 - i, mix(mix(centre, edge, t), RGB(150, 40, 30), alpha));
    }
    chip(dc, 400, 300, 110, RGB(150, 40, 30), RGB(70, 60, 50));
    text(dc, L"JVX", { 345, 270, 455, 330 }, 40, true, RGB(255, 244, 230), DT_CENTER | DT_VCENTER);

    text(dc, L"Pellomar", { 0, 560, 800, 630 }, 56, true, RGB(60, 30, 20), DT_CENTER | DT_VCENTER);
    text(dc, L"Flash loader", { 0, 630, 800, 660 }, 20, false, RGB(60, 30, 20), DT_CENTER | DT_VCENTER);
    return canvas.take();
}

} // namespace pellomar::win32ui

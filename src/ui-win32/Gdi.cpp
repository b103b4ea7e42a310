#include "ui-win32/Gdi.h"

namespace pellomar::win32ui {

HFONT makeFont(const wchar_t* face, int pixelHeight, bool bold, DWORD pitchAndFamily)
{
    return CreateFontW(-pixelHeight, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
        OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, pitchAndFamily, face);
}

namespace {

struct StandIns {
    const wchar_t* face;
    const wchar_t* standIns[4];
};
constexpr StandIns kStandIns[] = {
    { L"MS Sans Serif", { L"Microsoft Sans Serif", L"Tahoma", L"Liberation Sans Narrow", L"DejaVu Sans Condensed" } },
    { L"Comic Sans MS", { L"Comic Neue", L"DejaVu Sans", nullptr, nullptr } },
    { L"Arial", { L"Liberation Sans", L"DejaVu Sans", nullptr, nullptr } },
};

bool installed(HFONT font, const wchar_t* face)
{
    const HDC dc = GetDC(nullptr);
    wchar_t got[LF_FACESIZE] {};
    {
        DcFont selected(dc, font);
        GetTextFaceW(dc, LF_FACESIZE, got);
    }
    ReleaseDC(nullptr, dc);
    return lstrcmpiW(got, face) == 0;
}

} // namespace

HFONT designedFont(const wchar_t* face, int pixelHeight, bool bold)
{
    const HFONT asked = makeFont(face, pixelHeight, bold);
    if (installed(asked, face))
        return asked;
    for (const StandIns& s : kStandIns) {
        if (lstrcmpiW(s.face, face) != 0)
            continue;
        for (const wchar_t* standIn : s.standIns) {
            if (!standIn)
                break;
            const HFONT f = makeFont(standIn, pixelHeight, bold);
            if (installed(f, standIn)) {
                DeleteObject(asked);
                return f;
            }
            DeleteObject(f);
        }
    }
    return asked;
}

int pointsToPixels(int points)
{
    const HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return MulDiv(points, dpi > 0 ? dpi : 96, 72);
}

SIZE textSize(HDC dc, HFONT font, const std::wstring& text)
{
    DcFont selected(dc, font);
    SIZE s {};
    GetTextExtentPoint32W(dc, text.c_str(), int(text.size()), &s);
    if (text.empty()) {
        TEXTMETRICW tm {};
        GetTextMetricsW(dc, &tm);
        s.cy = tm.tmHeight;
    }
    return s;
}

SIZE textSize(HWND hwnd, const std::wstring& text)
{
    const HDC dc = GetDC(hwnd);
    const auto font = reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0));
    const SIZE s = textSize(dc, font ? font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)), text);
    ReleaseDC(hwnd, dc);
    return s;
}

} // namespace pellomar::win32ui

#include "ui-win32/Win32Operator.h"

#include "platform/win32/LocalAddress.h"
#include "ui-win32/Busy.h"
#include "ui-win32/QuestionBox.h"
#include "ui-win32/Text.h"
#include "ui-win32/Window.h"

#include <commdlg.h>
// The operator's method, not the macro of the wide function.
#undef ChooseFont

#include <cstdlib>

namespace pellomar::win32ui {

namespace {

// The system's modal loops dispatch thread timers: this one keeps the
// engine's links moving while a box or dialog is open.
constexpr UINT kKeepAliveMs = 5;
std::function<void()>* g_keepAlive = nullptr;
UINT_PTR g_keepAliveTimer = 0;

void CALLBACK keepAliveTick(HWND, UINT, UINT_PTR, DWORD)
{
    if (!g_keepAlive || !*g_keepAlive)
        return;
    try {
        (*g_keepAlive)();
    } catch (const std::exception& e) {
        MessageBoxW(nullptr, wide(e.what()).c_str(), kTitle, MB_OK | MB_TASKMODAL);
    }
}

bool topmost(HWND w)
{
    return w && (GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
}

// The system's boxes and dialogs above every window, always-on-top ones
// included, while one of ours is wanted there: the box's flag alone is not
// honoured everywhere, so each dialog is raised as it is activated.
HHOOK g_raiseHook = nullptr;
int g_raiseWanted = 0;

LRESULT CALLBACK raiseDialog(int code, WPARAM w, LPARAM l)
{
    if (code == HCBT_ACTIVATE && g_raiseWanted > 0) {
        const auto h = reinterpret_cast<HWND>(w);
        wchar_t cls[16] {};
        GetClassNameW(h, cls, int(std::size(cls)));
        if (wcscmp(cls, L"#32770") == 0 && !topmost(h))
            SetWindowPos(h, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
    return CallNextHookEx(g_raiseHook, code, w, l);
}

class Raised {
public:
    explicit Raised(bool on)
        : on_(on)
    {
        if (!on_)
            return;
        if (g_raiseWanted++ == 0)
            g_raiseHook = SetWindowsHookExW(WH_CBT, raiseDialog, nullptr, GetCurrentThreadId());
    }
    ~Raised()
    {
        if (on_ && --g_raiseWanted == 0 && g_raiseHook) {
            UnhookWindowsHookEx(g_raiseHook);
            g_raiseHook = nullptr;
        }
    }
    Raised(const Raised&) = delete;
    Raised& operator=(const Raised&) = delete;

private:
    bool on_;
};

// The face GDI really draws a font with, where its name is not installed.
std::wstring resolvedFace(const ::pellomar::Font& f)
{
    Gdi<HFONT> font(CreateFontW(-(f.pixelHeight > 0 ? f.pixelHeight : 12), 0, 0, 0, f.bold ? FW_BOLD : FW_NORMAL,
        f.italic, f.underline, f.strikeOut, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
        DEFAULT_QUALITY, DEFAULT_PITCH | FF_MODERN, wide(f.name).c_str()));
    const HDC dc = GetDC(nullptr);
    wchar_t face[LF_FACESIZE] {};
    {
        DcFont selected(dc, font);
        GetTextFaceW(dc, LF_FACESIZE, face);
    }
    ReleaseDC(nullptr, dc);
    return face;
}

} // namespace

// An open box or dialog: the views take no input (but its owner, which a
// box of the system's manages), and the links keep moving.
class Win32Operator::Modal {
public:
    Modal(Win32Operator& op, HWND owner)
        : op_(op)
    {
        op_.modal_.push_back(owner);
        if (op_.modal_.size() == 1 && op_.keepAlive_) {
            g_keepAlive = &op_.keepAlive_;
            g_keepAliveTimer = SetTimer(nullptr, 0, kKeepAliveMs, keepAliveTick);
        }
        if (op_.OnBlockingChanged)
            op_.OnBlockingChanged();
    }
    ~Modal()
    {
        op_.modal_.pop_back();
        if (op_.modal_.empty() && g_keepAliveTimer) {
            KillTimer(nullptr, g_keepAliveTimer);
            g_keepAliveTimer = 0;
            g_keepAlive = nullptr;
        }
        if (op_.OnBlockingChanged)
            op_.OnBlockingChanged();
    }
    Modal(const Modal&) = delete;
    Modal& operator=(const Modal&) = delete;

private:
    Win32Operator& op_;
};

Win32Operator::Win32Operator(std::function<void()> keepAlive)
    : keepAlive_(std::move(keepAlive))
{
}

Win32Operator::~Win32Operator()
{
    questions_.clear();
    if (g_keepAlive == &keepAlive_) {
        KillTimer(nullptr, g_keepAliveTimer);
        g_keepAliveTimer = 0;
        g_keepAlive = nullptr;
    }
}

void Win32Operator::applyEnabled(HWND w, bool wanted) const
{
    if (!w)
        return;
    if (modal_.empty()) {
        EnableWindow(w, wanted);
        return;
    }
    if (modal_.back() == w)
        return;
    EnableWindow(w, FALSE);
}

HWND Win32Operator::ownerForBox() const
{
    auto onScreen = [](HWND w) { return w && IsWindowVisible(w); };
    const HWND active = GetActiveWindow();
    for (HWND w : onTop_) {
        if (w == active && onScreen(w))
            return w;
    }
    for (HWND w : onTop_) {
        if (onScreen(w))
            return w;
    }
    return onScreen(owner_) ? owner_ : nullptr;
}

QuestionBox* Win32Operator::openQuestion() const
{
    for (auto it = questions_.rbegin(); it != questions_.rend(); ++it) {
        if (!(*it)->answered())
            return it->get();
    }
    return nullptr;
}

int Win32Operator::box(const std::string& caption, const std::string& text, UINT buttons)
{
    const HWND owner = ownerForBox();
    UINT flags = buttons | MB_SETFOREGROUND;
    // Above an always-on-top owner, and above the splash without one.
    if (!owner || topmost(owner))
        flags |= MB_TOPMOST;
    Modal modal(*this, owner);
    Raised raised((flags & MB_TOPMOST) != 0);
    return MessageBoxW(owner, boxText(text).c_str(), wide(caption).c_str(), flags);
}

void Win32Operator::ShowMessage(const std::string& caption, const std::string& text)
{
    box(caption, text, MB_OK);
}

bool Win32Operator::AskYesNo(const std::string& caption, const std::string& text)
{
    // The one Yes/No box is the close question: a stray Enter keeps the upload.
    return box(caption, text, MB_YESNO | MB_DEFBUTTON2) == IDYES;
}

void Win32Operator::AskYesNoLater(
    const std::string& caption, const std::string& text, std::function<void(bool yes)> answered)
{
    std::erase_if(questions_, [](const std::unique_ptr<QuestionBox>& q) { return q->finished(); });
    const HWND owner = ownerForBox();
    auto modal = std::make_shared<std::unique_ptr<Modal>>(std::make_unique<Modal>(*this, nullptr));
    auto slot = std::make_shared<QuestionBox*>(nullptr);
    auto box = std::make_unique<QuestionBox>(owner, !owner || topmost(owner), wide(caption), boxText(text),
        [modal, slot, answered = std::move(answered)](bool yes) {
            // Our windows take input again before the box goes, so that the
            // one that caused it becomes active again.
            modal->reset();
            if (QuestionBox* box = *slot)
                ShowWindow(box->hwnd(), SW_HIDE);
            if (answered)
                answered(yes);
        });
    *slot = box.get();
    questions_.push_back(std::move(box));
}

bool Win32Operator::AskOkCancel(const std::string& caption, const std::string& text)
{
    return box(caption, text, MB_OKCANCEL) == IDOK;
}

std::wstring dialogFilter(const std::string& filter)
{
    std::wstring out;
    std::size_t start = 0;
    int parts = 0;
    while (start <= filter.size()) {
        const std::size_t bar = filter.find('|', start);
        const std::string part = filter.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        out += wide(part);
        out += L'\0';
        ++parts;
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    // A name without its patterns is dropped.
    if (parts % 2 == 1) {
        out.pop_back();
        const std::size_t cut = out.rfind(L'\0');
        out.erase(cut == std::wstring::npos ? 0 : cut + 1);
    }
    out += L'\0';
    return out;
}

std::optional<std::string> Win32Operator::ChooseOpenFile(const std::string& initialDir, const std::string& filter)
{
    if (nextOpenFile_) {
        std::optional<std::string> chosen = std::move(nextOpenFile_);
        nextOpenFile_.reset();
        return chosen;
    }
    const std::wstring filters = dialogFilter(filter);
    std::wstring dir;
    if (!initialDir.empty()) {
        const std::wstring asked = wide(initialDir);
        wchar_t full[MAX_PATH * 2];
        const DWORD n = GetFullPathNameW(asked.c_str(), DWORD(std::size(full)), full, nullptr);
        dir = n > 0 && n < std::size(full) ? std::wstring(full, n) : asked;
    }
    std::wstring file(32768, L'\0');
    OPENFILENAMEW ofn {};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = ownerForBox();
    ofn.lpstrFilter = filters.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = DWORD(file.size());
    ofn.lpstrInitialDir = dir.empty() ? nullptr : dir.c_str();
    // The working folder stays: relative paths in scripts are taken from it.
    ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    Modal modal(*this, ofn.hwndOwner);
    Raised raised(!ofn.hwndOwner || topmost(ofn.hwndOwner));
    if (!GetOpenFileNameW(&ofn))
        return std::nullopt;
    file.resize(wcslen(file.c_str()));
    return narrow(file);
}

std::optional<::pellomar::Font> Win32Operator::ChooseFont(const ::pellomar::Font& current)
{
    // Opens on the face the view really draws with, at the size it shows
    // it: the view's heights are designed at 96 DPI, the dialog's at the
    // DPI of the window it opens over.
    const UINT dpi = windowDpi(ownerForBox());
    LOGFONTW lf {};
    lf.lfHeight = -scaled(current.pixelHeight > 0 ? current.pixelHeight : 12, dpi);
    lf.lfWeight = current.bold ? FW_BOLD : FW_NORMAL;
    lf.lfItalic = current.italic;
    lf.lfUnderline = current.underline;
    lf.lfStrikeOut = current.strikeOut;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfPitchAndFamily = DEFAULT_PITCH | FF_MODERN;
    const std::wstring face = resolvedFace(current);
    wcsncpy(lf.lfFaceName, face.c_str(), LF_FACESIZE - 1);
    const LOGFONTW asked = lf;

    CHOOSEFONTW cf {};
    cf.lStructSize = sizeof cf;
    cf.hwndOwner = ownerForBox();
    cf.lpLogFont = &lf;
    cf.Flags = CF_SCREENFONTS | CF_EFFECTS | CF_INITTOLOGFONTSTRUCT;
    cf.rgbColors = RGB(current.color.r, current.color.g, current.color.b);
    const COLORREF askedColour = cf.rgbColors;
    {
        Modal modal(*this, cf.hwndOwner);
        Raised raised(!cf.hwndOwner || topmost(cf.hwndOwner));
        if (!::ChooseFontW(&cf))
            return std::nullopt;
    }
    // OK without a change leaves the view's font as it was.
    if (wcscmp(lf.lfFaceName, asked.lfFaceName) == 0 && lf.lfHeight == asked.lfHeight
        && (lf.lfWeight >= FW_SEMIBOLD) == current.bold && bool(lf.lfItalic) == current.italic
        && bool(lf.lfUnderline) == current.underline && bool(lf.lfStrikeOut) == current.strikeOut
        && cf.rgbColors == askedColour)
        return current;
    ::pellomar::Font chosen;
    chosen.name = narrow(lf.lfFaceName);
    chosen.pixelHeight = std::max(1, designed(std::abs(lf.lfHeight), dpi));
    chosen.bold = lf.lfWeight >= FW_SEMIBOLD;
    chosen.italic = lf.lfItalic != 0;
    chosen.underline = lf.lfUnderline != 0;
    chosen.strikeOut = lf.lfStrikeOut != 0;
    chosen.color = Rgb { GetRValue(cf.rgbColors), GetGValue(cf.rgbColors), GetBValue(cf.rgbColors) };
    return chosen;
}

void Win32Operator::SetCursor(Cursor c)
{
    setBusy(c == Cursor::Hourglass);
}

std::optional<std::string> Win32Operator::LocalIPv4()
{
    return localIPv4Address();
}

} // namespace pellomar::win32ui

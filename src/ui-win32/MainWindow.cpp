#include "ui-win32/MainWindow.h"

#include "app/Application.h"
#include "ui-win32/Elide.h"
#include "ui-win32/Ids.h"
#include "ui-win32/TerminalWindow.h"
#include "ui-win32/Text.h"
#include "ui-win32/Win32Operator.h"

#include <commctrl.h>

#include <algorithm>

namespace pellomar::win32ui {

namespace {

constexpr const wchar_t* kClass = L"PellomarMain";
constexpr const wchar_t* kLightClass = L"PellomarLight";
constexpr int kClientWidth = 526;
constexpr int kStatusHeight = 19;
// The RS-232 group; the controls inside it are placed from its corner.
constexpr int kGroupX = 72;
constexpr int kGroupY = 72;
constexpr int kGroupWidth = 337;
constexpr int kGroupHeight = 42;

struct ColourItem {
    const wchar_t* caption;
    int code;
};
// In menu order; "Default" comes after a separator.
constexpr ColourItem kColours[] = { { L"&Black", 1 }, { L"&Red", 2 }, { L"&Green", 3 }, { L"Bl&ue", 4 },
    { L"&White", 5 }, { L"&Default", 0 } };

HMENU colourMenu(int base)
{
    const HMENU m = CreatePopupMenu();
    for (const ColourItem& c : kColours) {
        if (c.code == 0)
            AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(m, MF_STRING, UINT_PTR(base + c.code), c.caption);
    }
    return m;
}

void clearMenu(HMENU m)
{
    // RemoveMenu leaves submenus alive: they are put back as they were.
    while (GetMenuItemCount(m) > 0)
        RemoveMenu(m, 0, MF_BYPOSITION);
}

void place(HWND w, int x, int y, int width, int height)
{
    SetWindowPos(w, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

} // namespace

// ---- line light -------------------------------------------------------------------

StatusLight::StatusLight(HWND parent, const std::wstring& name, int id, UINT dpi)
    : name_(name)
{
    registerClass(kLightClass, 0, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1), false);
    startAtDpi(dpi);
    create(0, kLightClass, name, WS_CHILD | WS_VISIBLE, 0, 0, 40, 16, parent,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)));
    SendMessageW(hwnd(), WM_SETFONT, SendMessageW(parent, WM_GETFONT, 0, 0), FALSE);
}

StatusLight::~StatusLight()
{
    destroy();
}

void StatusLight::setLit(bool lit)
{
    if (lit == lit_)
        return;
    lit_ = lit;
    InvalidateRect(hwnd(), nullptr, TRUE);
}

SIZE StatusLight::preferredSize() const
{
    const SIZE text = textSize(GetParent(hwnd()), name_);
    return { px(14) + text.cx + px(2), std::max<LONG>(px(16), text.cy) };
}

LRESULT StatusLight::handle(UINT msg, WPARAM w, LPARAM l)
{
    switch (msg) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        const HDC dc = BeginPaint(hwnd(), &ps);
        const SIZE size = clientSize(hwnd());
        Gdi<HBRUSH> fill(CreateSolidBrush(lit_ ? RGB(40, 220, 60) : RGB(20, 70, 30)));
        Gdi<HPEN> pen(CreatePen(PS_SOLID, 1, RGB(40, 40, 40)));
        const HGDIOBJ oldBrush = SelectObject(dc, fill);
        const HGDIOBJ oldPen = SelectObject(dc, pen);
        const int top = (size.cy - px(10)) / 2;
        Ellipse(dc, px(1), top, px(11), top + px(10));
        SelectObject(dc, oldBrush);
        SelectObject(dc, oldPen);
        const auto font = reinterpret_cast<HFONT>(SendMessageW(GetParent(hwnd()), WM_GETFONT, 0, 0));
        DcFont selected(dc, font);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        RECT text { px(14), 0, size.cx, size.cy };
        DrawTextW(dc, name_.c_str(), int(name_.size()), &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        EndPaint(hwnd(), &ps);
        return 0;
    }
    default:
        break;
    }
    return fallBack(msg, w, l);
}

// ---- main window ----------------------------------------------------------------

MainWindow::MainWindow(Application& app, TerminalWindow& terminal, Win32Operator* op)
    : app_(app)
    , form_(app.FlashFileLoaderForm)
    , terminal_(terminal)
    , op_(op)
{
    registerClass(kClass, 0, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1), false);
    // Fixed border with a close box and a minimise box, no maximise box.
    create(0, kClass, wide(form_.Caption), WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
        CW_USEDEFAULT, CW_USEDEFAULT, 600, 500, nullptr, nullptr);
    makeFonts();
    buildControls();
    buildMenu();
    form_.OnViewChanged = [this] { render(); };
    render();
}

MainWindow::~MainWindow()
{
    form_.OnViewChanged = nullptr;
    // The popups out of the menu just now are ours to destroy, like the rest.
    SetMenu(hwnd(), nullptr);
    clearMenu(comm_);
    clearMenu(term_);
    clearMenu(config_);
    for (HMENU m : { bar_, config_, ports_, baud_, enet_, back_, textColour_ })
        DestroyMenu(m);
    if (tip_)
        DestroyWindow(tip_);
    for (auto& l : lights_)
        l.reset();
    destroy();
}

void MainWindow::makeFonts()
{
    // The designed dialog font: 8 point "MS Sans Serif", at the window's DPI.
    font_.reset(designedFont(L"MS Sans Serif", MulDiv(8, int(dpi()), 72)));
    titleFont_.reset(designedFont(L"Comic Sans MS", px(15)));
}

void MainWindow::buildControls()
{
    const HWND h = hwnd();
    const HWND title = addControl(
        L"STATIC", L"PELLOMAR", WS_VISIBLE | SS_CENTER | SS_NOPREFIX, 208, 8, 110, 22, ids::kTitle);
    SendMessageW(title, WM_SETFONT, reinterpret_cast<WPARAM>(titleFont_.get()), FALSE);
    addControl(L"STATIC", L"", WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 431, 10, 80, 13, ids::kVersion);
    addControl(L"BUTTON", L"", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 16, 38, 176, 25, ids::kPick);
    addControl(L"BUTTON", L"", WS_TABSTOP | BS_PUSHBUTTON, 368, 40, 65, 17, ids::kUpload);

    // Left to right: TXD, RXD, DCD, CTS (ApdStatusLight4 .. ApdStatusLight1).
    const wchar_t* names[] = { L"TXD", L"RXD", L"DCD", L"CTS" };
    for (int i = 0; i < 4; ++i)
        lights_[std::size_t(i)] = std::make_unique<StatusLight>(h, names[i], ids::kLight + i, dpi());
    addControl(L"STATIC", L"COM:", WS_VISIBLE | SS_LEFT | SS_NOPREFIX, kGroupX + 186, kGroupY + 19, 30, 13,
        ids::kComCaption);
    addControl(L"STATIC", L"", WS_VISIBLE | SS_LEFT | SS_NOPREFIX, kGroupX + 218, kGroupY + 19, 30, 13,
        ids::kComNumber);
    addControl(L"STATIC", L"Baud:", WS_VISIBLE | SS_LEFT | SS_NOPREFIX, kGroupX + 252, kGroupY + 19, 30, 13,
        ids::kBaudCaption);
    addControl(
        L"STATIC", L"", WS_VISIBLE | SS_LEFT | SS_NOPREFIX, kGroupX + 286, kGroupY + 19, 40, 13, ids::kBaud);
    addControl(L"BUTTON", L"", BS_CHECKBOX, kGroupX + 250, kGroupY + 2, 70, 14, ids::kComCheck);
    // Behind the controls it holds.
    const HWND group = addControl(L"BUTTON", L"RS-232", WS_VISIBLE | BS_GROUPBOX | WS_CLIPSIBLINGS, kGroupX,
        kGroupY, kGroupWidth, kGroupHeight, ids::kGroup);
    SetWindowPos(group, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);

    addControl(L"BUTTON", L"", WS_VISIBLE | BS_CHECKBOX, 424, 86, 80, 17, ids::kEthernetCheck);

    terminal_.startAtDpi(dpi());
    terminal_.create(h, px(8), px(120), px(513), px(281), ids::kTerminal);
    placeDesigned(terminal_.hwnd(), 8, 120, 513, 281);
    lastFocus_ = terminal_.hwnd();

    // With the terminal area hidden the view lies under the status line,
    // which covers it.
    status_bar_ = CreateWindowExW(0, STATUSCLASSNAMEW, L"",
        WS_CHILD | WS_VISIBLE | CCS_NOPARENTALIGN | CCS_NORESIZE | CCS_NODIVIDER, 0, px(406),
        px(kClientWidth), px(kStatusHeight), h, reinterpret_cast<HMENU>(static_cast<INT_PTR>(ids::kStatus)),
        GetModuleHandleW(nullptr), nullptr);
    SendMessageW(status_bar_, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
    // One part as wide as the bar: the text is the window's own, readable
    // with WM_GETTEXT.
    int whole = -1;
    SendMessageW(status_bar_, SB_SETPARTS, 1, reinterpret_cast<LPARAM>(&whole));
    SetWindowPos(status_bar_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);

    // Shown also while another window is active.
    tip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, 0, 0,
        0, 0, h, nullptr, GetModuleHandleW(nullptr), nullptr);
    SendMessageW(tip_, TTM_SETMAXTIPWIDTH, 0, 600);
}

void MainWindow::buildMenu()
{
    bar_ = CreateMenu();
    AppendMenuW(bar_, MF_STRING, ids::kExit, L"E&xit");

    comm_ = CreatePopupMenu();
    AppendMenuW(bar_, MF_POPUP, UINT_PTR(comm_), L"&Communication");
    config_ = CreatePopupMenu();
    ports_ = CreatePopupMenu();
    AppendMenuW(config_, MF_POPUP, UINT_PTR(ports_), L"COM &Port");
    baud_ = CreatePopupMenu();
    for (int i = 0; i < int(std::size(ids::kBaudRates)); ++i)
        AppendMenuW(baud_, MF_STRING, UINT_PTR(ids::kBaudItem + i), std::to_wstring(ids::kBaudRates[i]).c_str());
    AppendMenuW(config_, MF_POPUP, UINT_PTR(baud_), L"&Baud");
    enet_ = CreatePopupMenu();
    AppendMenuW(enet_, MF_STRING, ids::kEnetDisconnect, L"&Disconnect");
    AppendMenuW(enet_, MF_STRING, ids::kEnetConnect, L"&Connect");

    term_ = CreatePopupMenu();
    AppendMenuW(bar_, MF_POPUP, UINT_PTR(term_), L"&Terminal");
    back_ = colourMenu(ids::kBack);
    textColour_ = colourMenu(ids::kText);

    refreshComPorts();
    SetMenu(hwnd(), bar_);
}

void MainWindow::refreshComPorts()
{
    // The machine's own ports, within the tool's COM1 to COM16.
    clearMenu(ports_);
    AppendMenuW(ports_, MF_STRING, ids::kComNone, L"&None");
    for (int n = 1; n <= 16; ++n) {
        if (app_.P.serial.IsPortAvailable(n))
            AppendMenuW(ports_, MF_STRING, UINT_PTR(ids::kCom + n), (L"COM" + std::to_wstring(n)).c_str());
    }
    AppendMenuW(ports_, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(ports_, MF_STRING, ids::kSearch, L"&Search");
}

void MainWindow::renderMenu()
{
    const auto& f = form_;
    bool changed = false;
    // Hidden items leave the menu; Win32 menus have no hidden items.
    const int comm = (f.ConfigMenu.visible ? 1 : 0) | (f.Ethernet1.visible ? 2 : 0);
    if (comm != commShown_) {
        commShown_ = comm;
        clearMenu(comm_);
        if (f.ConfigMenu.visible)
            AppendMenuW(comm_, MF_POPUP, UINT_PTR(config_), L"&RS232 Config");
        if (f.Ethernet1.visible)
            AppendMenuW(comm_, MF_POPUP, UINT_PTR(enet_), L"&Ethernet");
        changed = true;
    }
    const int term = f.ForegroundColor1.visible ? 1 : 0;
    if (term != termShown_) {
        termShown_ = term;
        clearMenu(term_);
        AppendMenuW(term_, MF_STRING, ids::kTerminalVisible, L"&Visible");
        AppendMenuW(term_, MF_POPUP, UINT_PTR(back_), L"&Background Color");
        if (f.ForegroundColor1.visible)
            AppendMenuW(term_, MF_POPUP, UINT_PTR(textColour_), L"Te&xt Color");
        AppendMenuW(term_, MF_STRING, ids::kFonts, L"Terminal &Fonts...");
        AppendMenuW(term_, MF_STRING, ids::kClear, L"C&lear");
        changed = true;
    }
    auto enable = [](HMENU m, UINT item, bool on, UINT by) {
        EnableMenuItem(m, item, by | (on ? MF_ENABLED : MF_GRAYED));
    };
    int at = 0;
    if (f.ConfigMenu.visible)
        enable(comm_, UINT(at++), f.ConfigMenu.enabled, MF_BYPOSITION);
    if (f.Ethernet1.visible)
        enable(comm_, UINT(at), f.Ethernet1.enabled, MF_BYPOSITION);
    enable(enet_, ids::kEnetDisconnect, f.EnetDisconnect1.enabled, MF_BYCOMMAND);
    enable(enet_, ids::kEnetConnect, f.EnetConnect1.enabled, MF_BYCOMMAND);
    enable(term_, ids::kFonts, f.TerminalFonts1.enabled, MF_BYCOMMAND);
    CheckMenuItem(term_, ids::kTerminalVisible, MF_BYCOMMAND | (f.VisibleMenu.checked ? MF_CHECKED : MF_UNCHECKED));
    if (changed)
        DrawMenuBar(hwnd());
}

bool MainWindow::available(int id) const
{
    // What the operator cannot choose from the menu does nothing.
    const auto& f = form_;
    const bool config = f.ConfigMenu.visible && f.ConfigMenu.enabled;
    const bool enet = f.Ethernet1.visible && f.Ethernet1.enabled;
    if (id == ids::kComNone || id == ids::kSearch || (id > ids::kCom && id <= ids::kCom + 16)
        || (id >= ids::kBaudItem && id < ids::kBaudItem + int(std::size(ids::kBaudRates))))
        return config;
    if (id == ids::kEnetDisconnect)
        return enet && f.EnetDisconnect1.enabled;
    if (id == ids::kEnetConnect)
        return enet && f.EnetConnect1.enabled;
    if (id == ids::kFonts)
        return f.TerminalFonts1.enabled;
    if (id >= ids::kText && id < ids::kText + 6)
        return f.ForegroundColor1.visible;
    return true;
}

void MainWindow::command(int id)
{
    auto& f = form_;
    if (!available(id))
        return;
    if (id == ids::kExit)
        f.ExitMenuClick();
    else if (id == ids::kComNone)
        f.NoneMenuClick();
    else if (id > ids::kCom && id <= ids::kCom + 16)
        f.SelectComPort(id - ids::kCom);
    else if (id == ids::kSearch)
        f.SearchAllMenuClick();
    else if (id >= ids::kBaudItem && id < ids::kBaudItem + int(std::size(ids::kBaudRates)))
        f.SetBaudMenu(ids::kBaudRates[id - ids::kBaudItem]);
    else if (id == ids::kEnetDisconnect)
        f.EnetDisconnect1Click();
    else if (id == ids::kEnetConnect)
        f.EnetConnect1Click();
    else if (id == ids::kTerminalVisible)
        f.VisibleMenuClick();
    else if (id >= ids::kBack && id < ids::kBack + 6)
        f.SetBackColorCode(id - ids::kBack);
    else if (id >= ids::kText && id < ids::kText + 6)
        f.SetTextColorCode(id - ids::kText);
    else if (id == ids::kFonts)
        f.TerminalFonts1Click();
    else if (id == ids::kClear)
        f.Clear1Click();
}

void MainWindow::layoutLabels()
{
    constexpr int kGap = 4;
    auto size = [](HWND w) { return textSize(w, wide(textOf(w))); };
    // The designed x, or further left when the text would pass the right edge.
    auto within = [](int designed, int width, int right) { return std::max(0, std::min(designed, right - width)); };

    // Designed places at the window's DPI; the texts are measured in its
    // fonts, which are at that DPI already.
    const HWND title = item(ids::kTitle);
    const SIZE t = size(title);
    const int titleWidth = std::max<int>(px(110), t.cx);
    place(title, px(208) + (px(110) - titleWidth) / 2, px(8), titleWidth, std::max<int>(px(22), t.cy));
    const HWND version = item(ids::kVersion);
    const SIZE v = size(version);
    const int right = px(kClientWidth) - px(2);
    place(version, within(px(431), v.cx, right), px(10), v.cx, v.cy);
    const HWND enet = item(ids::kEthernetCheck);
    const int enetWidth = size(enet).cx + metricForDpi(SM_CXMENUCHECK, dpi()) + px(8);
    place(enet, within(px(424), enetWidth, right), px(86), enetWidth, px(17));

    // Inside the group, left to right: the lights, "COM:" and the port,
    // "Baud:" and the rate.
    const int groupX = px(kGroupX);
    const int rowY = px(kGroupY + 19);
    int x = px(10);
    for (const auto& light : lights_) {
        const SIZE s = light->preferredSize();
        place(light->hwnd(), groupX + x, px(kGroupY + 18), s.cx, s.cy);
        x += s.cx + px(2);
    }
    auto fit = [&](HWND w, int at) {
        const SIZE s = size(w);
        place(w, groupX + at, rowY, s.cx, s.cy);
        return at + s.cx;
    };
    const int gap = px(kGap);
    x = fit(item(ids::kComCaption), std::max(px(186), x + gap));
    // Room for "None" as for a port number.
    const HWND number = item(ids::kComNumber);
    const int numberX = std::max(px(218), x + gap);
    const int numberWidth = std::max<int>(size(number).cx, textSize(number, L"None").cx + px(2));
    place(number, groupX + numberX, rowY, numberWidth, size(number).cy);
    x = numberX + numberWidth;
    x = fit(item(ids::kBaudCaption), std::max(px(252), x + gap));
    fit(item(ids::kBaud), std::max(px(286), x + gap));
}

void MainWindow::renderStatus()
{
    status_ = wide(form_.StatusText);
    // What fits, or the longest beginning that fits with an ellipsis.
    RECT part {};
    SendMessageW(status_bar_, SB_GETRECT, 0, reinterpret_cast<LPARAM>(&part));
    const int room = int(part.right - part.left) - px(6);
    const HDC dc = GetDC(status_bar_);
    const std::wstring shown = elide(dc, font(), status_, room, ElideMode::Right);
    ReleaseDC(status_bar_, dc);
    const std::wstring tip = shown == status_ ? std::wstring() : status_;
    if (shown != statusShown_) {
        statusShown_ = shown;
        SendMessageW(status_bar_, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(statusShown_.c_str()));
    }
    if (tip != statusTip_) {
        statusTip_ = tip;
        TOOLINFOW ti {};
        ti.cbSize = sizeof ti;
        ti.uFlags = TTF_SUBCLASS;
        ti.hwnd = status_bar_;
        ti.uId = 1;
        GetClientRect(status_bar_, &ti.rect);
        ti.lpszText = const_cast<wchar_t*>(statusTip_.c_str());
        if (tipShown_)
            SendMessageW(tip_, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
        tipShown_ = !statusTip_.empty();
        if (tipShown_)
            SendMessageW(tip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
    }
}

void MainWindow::render()
{
    const auto& f = form_;
    const HWND h = hwnd();
    setText(h, wide(f.Caption));

    if (f.ClientHeight != clientHeight_) {
        clientHeight_ = f.ClientHeight;
        setClientSize(h, px(kClientWidth), px(f.ClientHeight));
        placeDesigned(status_bar_, 0, f.ClientHeight - kStatusHeight, kClientWidth, kStatusHeight);
        SetWindowPos(status_bar_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }

    auto apply = [](HWND w, const Control& c) {
        EnableWindow(w, c.enabled);
        show(w, c.visible, SW_SHOWNA);
    };
    setText(item(ids::kVersion), wide(f.VersionLabel.text));
    setText(item(ids::kPick), wide(f.PickButton.text));
    apply(item(ids::kPick), f.PickButton);
    setText(item(ids::kUpload), wide(f.UploadButton.text));
    apply(item(ids::kUpload), f.UploadButton);
    setText(item(ids::kComNumber), wide(f.ComNumberLabel.text));
    setText(item(ids::kBaud), wide(f.ComBaudLabel.text));
    for (auto [id, c] : { std::pair { ids::kComCheck, &f.ComCheckBox }, std::pair { ids::kEthernetCheck, &f.EthernetCheckBox } }) {
        setText(item(id), wide(c->text));
        SendMessageW(item(id), BM_SETCHECK, c->checked ? BST_CHECKED : BST_UNCHECKED, 0);
        apply(item(id), *c);
    }
    layoutLabels();
    renderStatus();
    renderMenu();

    // The lights follow the lines only while monitoring is on.
    const SerialPort& serial = app_.P.serial;
    if (serial.monitoring()) {
        const LineStates l = serial.lineStates();
        const bool states[] = { l.txd, l.rxd, l.dcd, l.cts };
        for (std::size_t i = 0; i < lights_.size(); ++i)
            lights_[i]->setLit(states[i]);
    }

    if (op_)
        op_->applyEnabled(h, f.Enabled);
    else
        EnableWindow(h, f.Enabled);
    if (f.Visible && !IsWindowVisible(h)) {
        if (!shownOnce_) {
            shownOnce_ = true;
            centreOnScreen(h);
        }
        ShowWindow(h, SW_SHOW);
        // The program's window comes to the front as it appears, above
        // the splash's place and any window started before it.
        SetForegroundWindow(h);
        UpdateWindow(h);
    } else if (!f.Visible && IsWindowVisible(h)) {
        ShowWindow(h, SW_HIDE);
    }
}

void MainWindow::dpiChanged()
{
    makeFonts();
    SendMessageW(item(ids::kTitle), WM_SETFONT, reinterpret_cast<WPARAM>(titleFont_.get()), FALSE);
    for (HWND child = GetWindow(hwnd(), GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (child != item(ids::kTitle) && child != terminal_.hwnd())
            SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font()), FALSE);
    }
    for (auto& light : lights_)
        light->applyDpi(dpi());
    terminal_.applyDpi(dpi());
    clientHeight_ = 0;
    statusShown_.clear();
    render();
}

LRESULT MainWindow::handle(UINT msg, WPARAM w, LPARAM l)
{
    switch (msg) {
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(font());
    case WM_SETFONT: {
        // Every label but the title takes it, and the labels are placed anew.
        givenFont_ = reinterpret_cast<HFONT>(w);
        for (HWND child = GetWindow(hwnd(), GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            if (child != item(ids::kTitle) && child != terminal_.hwnd())
                SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font()), FALSE);
        }
        statusShown_.clear();
        render();
        if (LOWORD(l))
            InvalidateRect(hwnd(), nullptr, TRUE);
        return 0;
    }
    case WM_COMMAND: {
        const int id = LOWORD(w);
        const int code = HIWORD(w);
        if (id == ids::kPick && code == BN_CLICKED)
            form_.PickButtonClick();
        else if (id == ids::kUpload && code == BN_CLICKED)
            form_.UploadButtonClick();
        else if (l == 0)
            command(id);
        return 0;
    }
    case WM_CLOSE:
        // The form decides; an allowed close ends the process there and then.
        form_.FormCloseQuery();
        return 0;
    case WM_INITMENUPOPUP:
        if (reinterpret_cast<HMENU>(w) == ports_)
            refreshComPorts();
        return 0;
    case WM_CTLCOLORSTATIC: {
        // Labels, the group and the check boxes on the window's face; the
        // title in black.
        const auto dc = reinterpret_cast<HDC>(w);
        SetTextColor(dc, reinterpret_cast<HWND>(l) == item(ids::kTitle) ? RGB(0, 0, 0) : GetSysColor(COLOR_BTNTEXT));
        SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_ACTIVATE:
        // The control that had the focus gets it back, the terminal at first.
        if (LOWORD(w) == WA_INACTIVE) {
            const HWND focus = GetFocus();
            if (focus && IsChild(hwnd(), focus))
                lastFocus_ = focus;
        } else if (lastFocus_ && IsWindowEnabled(lastFocus_) && IsWindowVisible(lastFocus_)) {
            SetFocus(lastFocus_);
            return 0;
        }
        break;
    default:
        break;
    }
    return fallBack(msg, w, l);
}

} // namespace pellomar::win32ui

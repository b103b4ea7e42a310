#include "ui-win32/EthernetDialog.h"

#include "app/Application.h"
#include "ui-win32/Ids.h"
#include "ui-win32/Text.h"
#include "ui-win32/Win32Operator.h"

#include <commctrl.h>

namespace pellomar::win32ui {

namespace {

constexpr const wchar_t* kClass = L"PellomarEthernet";
constexpr int kWidth = 398;
constexpr int kHeight = 102;
// An address edit was left; checked once the focus has settled.
constexpr UINT kLeftEdit = WM_APP + 1;

} // namespace

EthernetDialog::EthernetDialog(TClientSocketForm& form, Win32Operator* op)
    : form_(form)
    , op_(op)
{
    registerClass(kClass, 0, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1), true);
    // Tool-window border with a close box, always on top.
    create(WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_CONTROLPARENT, kClass, wide(form_.Caption),
        WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0, kWidth, kHeight, nullptr, nullptr);
    font_.reset(designedFont(L"MS Sans Serif", px(11)));
    setClientSize(hwnd(), px(kWidth), px(kHeight));
    const HWND h = hwnd();
    addControl(L"STATIC", L"IP Address", WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 32, 16, 70, 13, ids::kIpCaption);
    addControl(L"STATIC", L"Port ", WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 288, 16, 28, 13, ids::kPortCaption);
    // Tab goes left to right as the dialog looks: the address, the port,
    // then the Connect button, which Enter presses.
    for (int i = 0; i < 4; ++i) {
        const HWND e = addControl(L"EDIT", L"", WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, 109 + 40 * i, 12,
            28, 21, ids::kIpEdit + i, WS_EX_CLIENTEDGE);
        SendMessageW(e, EM_LIMITTEXT, 3, 0);
    }
    const HWND port = addControl(L"EDIT", L"", WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, 317, 12, 52, 21,
        ids::kPortEdit, WS_EX_CLIENTEDGE);
    SendMessageW(port, EM_LIMITTEXT, 5, 0);
    addControl(L"BUTTON", L"", WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 152, 48, 105, 25, ids::kConnect);
    addControl(L"BUTTON", L"", BS_PUSHBUTTON, 320, 56, 105, 17, ids::kDisconnect);
    status_ = CreateWindowExW(0, STATUSCLASSNAMEW, L"",
        WS_CHILD | WS_VISIBLE | CCS_NOPARENTALIGN | CCS_NORESIZE | CCS_NODIVIDER, 0, px(kHeight - 19),
        px(kWidth), px(19), h, reinterpret_cast<HMENU>(static_cast<INT_PTR>(ids::kEnetStatus)),
        GetModuleHandleW(nullptr), nullptr);
    placeDesigned(status_, 0, kHeight - 19, kWidth, 19);
    SendMessageW(status_, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
    int whole = -1;
    SendMessageW(status_, SB_SETPARTS, 1, reinterpret_cast<LPARAM>(&whole));

    form_.OnChanged = [this] { render(); };
    render();
}

EthernetDialog::~EthernetDialog()
{
    form_.OnChanged = nullptr;
    destroy();
}

void EthernetDialog::dpiChanged()
{
    font_.reset(designedFont(L"MS Sans Serif", px(11)));
    for (HWND child = GetWindow(hwnd(), GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
    setClientSize(hwnd(), px(kWidth), px(kHeight));
}

HWND EthernetDialog::ipEdit(int i) const
{
    return item(ids::kIpEdit + i);
}

HWND EthernetDialog::portEdit() const
{
    return item(ids::kPortEdit);
}

HWND EthernetDialog::connectButton() const
{
    return item(ids::kConnect);
}

int EthernetDialog::editIndex(HWND w) const
{
    if (!w)
        return -1;
    for (int i = 0; i < 4; ++i) {
        if (w == ipEdit(i))
            return i;
    }
    return w == portEdit() ? 4 : -1;
}

HWND EthernetDialog::editAt(int i) const
{
    if (i >= 0 && i < 4)
        return ipEdit(i);
    return i == 4 ? portEdit() : nullptr;
}

void EthernetDialog::render()
{
    const HWND h = hwnd();
    setText(h, wide(form_.Caption));
    auto sync = [](HWND e, const Control& c) {
        setText(e, wide(c.text));
        EnableWindow(e, c.enabled);
        show(e, c.visible, SW_SHOWNA);
    };
    for (int i = 0; i < 4; ++i)
        sync(ipEdit(i), form_.IPEdit[i]);
    sync(portEdit(), form_.PortNumberTxEdit);
    setText(connectButton(), wide(form_.ConnectButton.text));
    EnableWindow(connectButton(), form_.ConnectButton.enabled);
    setText(item(ids::kDisconnect), wide(form_.DisconnectButton.text));
    show(item(ids::kDisconnect), form_.DisconnectButton.visible, SW_SHOWNA);
    SendMessageW(status_, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(wide(form_.EnetStatusBar).c_str()));
    if (op_)
        op_->applyEnabled(h, form_.Enabled);
    else
        EnableWindow(h, form_.Enabled);

    if (form_.Visible && !IsWindowVisible(h)) {
        centreOnScreen(h);
        ShowWindow(h, SW_SHOW);
        SetForegroundWindow(h);
        UpdateWindow(h);
        focusRequested();
    } else if (!form_.Visible && IsWindowVisible(h)) {
        ShowWindow(h, SW_HIDE);
    }
}

void EthernetDialog::focusRequested()
{
    const HWND e = editAt(form_.FocusedEdit);
    if (!e || !IsWindowEnabled(e) || GetFocus() == e)
        return;
    movingFocus_ = true;
    SetFocus(e);
    movingFocus_ = false;
}

void EthernetDialog::leaveAddressEdit(int i)
{
    // Only a move to another control of the dialog leaves the edit; a box,
    // a menu or another window taking the focus for a while does not.
    const HWND now = GetFocus();
    if (!now || !IsChild(hwnd(), now))
        return;
    form_.FocusedEdit = editIndex(now);
    form_.IPEditExit(i);
    focusRequested();
}

LRESULT EthernetDialog::handle(UINT msg, WPARAM w, LPARAM l)
{
    switch (msg) {
    case WM_GETFONT:
        // The dialog manager keeps a font only for dialogs made from a template.
        return reinterpret_cast<LRESULT>(font_.get());
    case WM_COMMAND: {
        const int id = LOWORD(w);
        const int code = HIWORD(w);
        const auto from = reinterpret_cast<HWND>(l);
        const int edit = editIndex(from);
        if (edit >= 0) {
            if (code == EN_CHANGE) {
                const std::string text = textOf(from);
                Control& c = edit == 4 ? form_.PortNumberTxEdit : form_.IPEdit[edit];
                c.text = text;
            } else if (code == EN_SETFOCUS) {
                form_.FocusedEdit = edit;
            } else if (code == EN_KILLFOCUS && edit < 4 && !movingFocus_) {
                // After the focus has settled, so that a box opened by the
                // check does not run inside the focus change.
                PostMessageW(hwnd(), kLeftEdit, WPARAM(edit), 0);
            }
            return 0;
        }
        if (id == ids::kConnect && code == BN_CLICKED) {
            form_.FocusedEdit = -1;
            form_.ConnectButtonClick();
            focusRequested();
        } else if (id == ids::kDisconnect && code == BN_CLICKED) {
            form_.DisconnectButtonClick();
        } else if (id == IDOK) {
            // The dialog manager (IsDialogMessage) makes Enter in an edit
            // IDOK and Escape IDCANCEL.
            form_.EnterPressed();
            focusRequested();
        } else if (id == IDCANCEL) {
            form_.FormClose();
        }
        return 0;
    }
    case kLeftEdit:
        leaveAddressEdit(int(w));
        return 0;
    case WM_ACTIVATE:
        // The dialog manager would give the focus back to the control that
        // last had it, or to the first in the tab order (the port edit, once
        // enabled): the edit the form names has it instead, IPEdit1 each
        // time the dialog is shown.
        if (LOWORD(w) != WA_INACTIVE) {
            const HWND e = editAt(form_.FocusedEdit);
            if (e && IsWindowEnabled(e)) {
                movingFocus_ = true;
                SetFocus(e);
                movingFocus_ = false;
                return 0;
            }
        }
        break;
    case WM_CLOSE:
        // The form hides itself when it allows the close.
        form_.FormClose();
        return 0;
    default:
        break;
    }
    return fallBack(msg, w, l);
}

} // namespace pellomar::win32ui

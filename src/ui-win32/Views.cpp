#include "ui-win32/Views.h"

#include "app/Application.h"
#include "ui-win32/QuestionBox.h"
#include "ui-win32/Win32Operator.h"

#include <commctrl.h>

namespace pellomar::win32ui {

void initCommonControls()
{
    INITCOMMONCONTROLSEX icc {};
    icc.dwSize = sizeof icc;
    icc.dwICC = ICC_BAR_CLASSES | ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES;
    InitCommonControlsEx(&icc);
}

Views::Views(Application& app, TerminalWindow& terminal, Win32Operator* op)
    : op((initCommonControls(), op))
    , main(app, terminal, op)
    , progress(app.ProgressForm, main.hwnd())
    , enet(app.ClientSocketForm, op)
    , splash(app.SplashForm)
    , info(app.InfoForm, main.hwnd())
{
    if (op) {
        op->setOwner(main.hwnd());
        op->addOnTopWindow(enet.hwnd());
        op->addOnTopWindow(info.hwnd());
        op->OnBlockingChanged = [this] {
            main.render();
            enet.render();
        };
    }
}

Views::~Views()
{
    if (op) {
        op->OnBlockingChanged = nullptr;
        op->setOwner(nullptr);
    }
}

bool Views::dialogMessage(MSG& msg)
{
    if (!msg.hwnd)
        return false;
    auto mine = [&msg](HWND w) { return w && IsWindowVisible(w) && (msg.hwnd == w || IsChild(w, msg.hwnd)); };
    if (op) {
        if (QuestionBox* q = op->openQuestion(); q && mine(q->hwnd()))
            return IsDialogMessageW(q->hwnd(), &msg);
    }
    if (mine(enet.hwnd()))
        return IsDialogMessageW(enet.hwnd(), &msg);
    if (mine(main.hwnd()))
        return IsDialogMessageW(main.hwnd(), &msg);
    return false;
}

} // namespace pellomar::win32ui

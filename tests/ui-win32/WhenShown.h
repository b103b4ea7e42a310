// Acts on a window of this thread (a message box, the open dialog) as soon
// as it is on the screen, from a timer that the window's own modal loop
// dispatches: how a test answers the system's boxes and dialogs.
//
//   WhenShown answer(L"#32770", L"Pellomar", [](HWND box) { clickButton(box, IDOK); });
//   op.ShowMessage("Pellomar", "text");      // returns once answered
#pragma once

#include "platform/win32/WinHeaders.h"

#include <functional>
#include <map>
#include <string>

namespace pellomar::test {

class WhenShown {
public:
    // afterTicks: timer ticks (of 10 ms) to let pass once the window is there.
    WhenShown(std::wstring className, std::wstring caption, std::function<void(HWND)> act, int afterTicks = 0)
        : className_(std::move(className))
        , caption_(std::move(caption))
        , act_(std::move(act))
        , afterTicks_(afterTicks)
    {
        id_ = SetTimer(nullptr, 0, 10, &WhenShown::tick);
        all()[id_] = this;
    }
    ~WhenShown()
    {
        stop();
    }
    WhenShown(const WhenShown&) = delete;
    WhenShown& operator=(const WhenShown&) = delete;

    bool acted = false;

private:
    static std::map<UINT_PTR, WhenShown*>& all()
    {
        static std::map<UINT_PTR, WhenShown*> timers;
        return timers;
    }
    void stop()
    {
        if (!id_)
            return;
        KillTimer(nullptr, id_);
        all().erase(id_);
        id_ = 0;
    }
    static BOOL CALLBACK match(HWND w, LPARAM self)
    {
        auto* me = reinterpret_cast<WhenShown*>(self);
        wchar_t cls[64] {}, caption[256] {};
        GetClassNameW(w, cls, 64);
        GetWindowTextW(w, caption, 256);
        if (IsWindowVisible(w) && me->className_ == cls && me->caption_ == caption) {
            me->found_ = w;
            return FALSE;
        }
        return TRUE;
    }
    static void CALLBACK tick(HWND, UINT, UINT_PTR id, DWORD)
    {
        const auto it = all().find(id);
        if (it == all().end())
            return;
        WhenShown* me = it->second;
        me->found_ = nullptr;
        EnumThreadWindows(GetCurrentThreadId(), &WhenShown::match, reinterpret_cast<LPARAM>(me));
        if (!me->found_ || me->ticks_++ < me->afterTicks_)
            return;
        me->stop();
        me->acted = true;
        me->act_(me->found_);
    }

    std::wstring className_;
    std::wstring caption_;
    std::function<void(HWND)> act_;
    int afterTicks_ = 0;
    int ticks_ = 0;
    UINT_PTR id_ = 0;
    HWND found_ = nullptr;
};

inline void clickButton(HWND dialog, int id)
{
    SendMessageW(GetDlgItem(dialog, id), BM_CLICK, 0, 0);
}

} // namespace pellomar::test

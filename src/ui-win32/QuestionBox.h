// A Yes/No question that waits for its answer without a loop of its own:
// modal for the operator (the views take no input while it is open), but
// the work that pumps events meanwhile goes on under it. No is the default
// button; Escape and the close box answer No.
#pragma once

#include "ui-win32/Gdi.h"
#include "ui-win32/Window.h"

#include <functional>
#include <string>

namespace pellomar::win32ui {

class QuestionBox : public Window {
public:
    // answered runs once, after the box has gone.
    QuestionBox(HWND owner, bool topmost, const std::wstring& caption, const std::wstring& text,
        std::function<void(bool yes)> answered);
    ~QuestionBox() override;

    HWND button(bool yes) const { return yes ? yes_ : no_; }
    bool answered() const { return done_; }
    // Answered, and its answer acted on: the box can go.
    bool finished() const { return finished_; }

protected:
    LRESULT handle(UINT msg, WPARAM w, LPARAM l) override;

private:
    void finish(bool yes);

    Gdi<HFONT> font_;
    HWND text_ = nullptr;
    HWND yes_ = nullptr;
    HWND no_ = nullptr;
    bool done_ = false;
    bool finished_ = false;
    std::function<void(bool yes)> answered_;
};

} // namespace pellomar::win32ui

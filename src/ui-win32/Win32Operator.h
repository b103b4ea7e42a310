// The operator on the Win32 API: message boxes, the closing question, the
// open-file and font dialogs, the hourglass and the computer's address.
//
// A box opens over the window that caused it: over an always-on-top window
// of ours that is on screen (the Ethernet dialog, the information window),
// else over the main window, else (before the main window is on screen, or
// in an automatic run) in the middle of the screen above everything. While
// a box or dialog is open the other windows of ours take no input, as with
// any modal box, but the engine's work goes on: the system's modal loops
// dispatch the engine's timers, and keepAlive (the serial port's and the
// socket's polls) runs every few milliseconds meanwhile.
#pragma once

#include "platform/Operator.h"
#include "platform/win32/WinHeaders.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pellomar::win32ui {

class QuestionBox;

class Win32Operator : public Operator {
public:
    explicit Win32Operator(std::function<void()> keepAlive = {});
    ~Win32Operator() override;
    Win32Operator(const Win32Operator&) = delete;
    Win32Operator& operator=(const Win32Operator&) = delete;

    void setOwner(HWND main) { owner_ = main; }
    void addOnTopWindow(HWND w) { onTop_.push_back(w); }
    // Enables window w of ours as its view wants it, but not while a box or
    // dialog is open; the window that owns a box of the system's is left to
    // that box, which disables it and enables it again itself.
    void applyEnabled(HWND w, bool wanted) const;
    // Whether a box or dialog is open; runs OnBlockingChanged when that changes.
    bool blocking() const { return !modal_.empty(); }
    std::function<void()> OnBlockingChanged;

    // For the documentation's pictures: the next open dialog is answered
    // with this file without being shown.
    void answerNextOpenFile(std::string path) { nextOpenFile_ = std::move(path); }
    // The closing question while it waits for its answer, or null.
    QuestionBox* openQuestion() const;

    void ShowMessage(const std::string& caption, const std::string& text) override;
    bool AskYesNo(const std::string& caption, const std::string& text) override;
    void AskYesNoLater(
        const std::string& caption, const std::string& text, std::function<void(bool yes)> answered) override;
    bool AskOkCancel(const std::string& caption, const std::string& text) override;
    std::optional<std::string> ChooseOpenFile(const std::string& initialDir, const std::string& filter) override;
    std::optional<::pellomar::Font> ChooseFont(const ::pellomar::Font& current) override;
    void SetCursor(Cursor c) override;
    std::optional<std::string> LocalIPv4() override;

    // The window a box opens over now (null: the middle of the screen).
    HWND ownerForBox() const;

private:
    class Modal;
    int box(const std::string& caption, const std::string& text, UINT buttons);

    std::function<void()> keepAlive_;
    HWND owner_ = nullptr;
    std::vector<HWND> onTop_;
    // The owner of each open box or dialog (null for one that owns input
    // itself, the question), innermost last.
    std::vector<HWND> modal_;
    std::vector<std::unique_ptr<QuestionBox>> questions_;
    std::optional<std::string> nextOpenFile_;
};

// "Name (*.ext)|*.ext|..." as the open dialog's filter: pairs of texts
// each ended by a NUL, and one more NUL at the end.
std::wstring dialogFilter(const std::string& filter);

} // namespace pellomar::win32ui

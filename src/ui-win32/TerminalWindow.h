// The terminal view: a window class of our own that draws TerminalScreen in
// character cells, 80 columns by 16 rows with the history above, with a
// vertical scroll bar always and a horizontal one when the columns do not
// fit. Received bytes are emulated at once and painted once per write.
//
// Cells are as wide as the font's widest printable character, and every
// character is drawn in its own cell: the grid holds with any font,
// proportional ones included, and the block cursor stands on the cell the
// emulation names. Output keeps the cursor in view, up and down and
// sideways, while it was in view before; a view the operator scrolled away
// from the cursor stays where it was put.
//
// Keys: printable characters, Enter (CR), Backspace (BS) and Escape go to
// the engine's key handler; Tab and the arrows move the focus between the
// main window's controls; Page Up and Page Down scroll the history.
#pragma once

#include "platform/TerminalScreen.h"
#include "platform/TerminalView.h"
#include "ui-win32/Gdi.h"
#include "ui-win32/Window.h"

namespace pellomar::win32ui {

class TerminalWindow : public Window {
public:
    TerminalWindow();
    ~TerminalWindow() override;

    // The engine's side; usable before the window exists.
    TerminalView& view() { return view_; }
    const TerminalScreen& screen() const { return screen_; }

    void create(HWND parent, int x, int y, int width, int height, int id);

    COLORREF background() const { return back_; }
    COLORREF textColour() const { return text_; }
    // The face GDI draws with (the asked one, or its stand-in).
    std::wstring drawnFace() const;
    // The height the view's font is made with, in pixels at its DPI.
    int fontHeight() const;
    int cellWidth() const { return cellWidth_; }
    int cellHeight() const { return cellHeight_; }
    int paints() const { return paints_; }
    // First line (history plus screen) at the top; first column at the left.
    int topLine() const { return top_; }
    int firstColumn() const { return left_; }
    int visibleRows() const;
    int visibleColumns() const;
    // The largest firstColumn().
    int lastFirstColumn() const;

protected:
    LRESULT handle(UINT msg, WPARAM w, LPARAM l) override;
    void dpiChanged() override;

private:
    class View : public TerminalView {
    public:
        explicit View(TerminalWindow& w)
            : w_(w)
        {
        }
        void WriteString(std::string_view text) override;
        void WriteChar(char c) override;
        void ClearAll() override;
        void setBackColor(Rgb c) override;
        Rgb backColor() const override;
        void setFont(const ::pellomar::Font& f) override;
        ::pellomar::Font font() const override { return w_.font_; }
        void setEnabled(bool on) override;
        bool enabled() const override;
        bool setFocus() override;

    private:
        TerminalWindow& w_;
    };

    struct Follow {
        bool rows = false;
        bool columns = false;
    };
    Follow following() const;
    bool cursorRowInView(int rows) const;
    bool cursorColumnInView(int columns) const;
    void write(std::string_view bytes);
    void written(Follow follow);
    void applyFont(const ::pellomar::Font& f);
    // hfont_ from font_ at the window's DPI.
    void makeFont();
    void measure();
    void updateScrollBars(Follow follow);
    void scrollTo(int top, int left);
    void paint();
    void key(wchar_t c);
    bool keyDown(WPARAM vk);
    void moveFocus(bool previous);
    int lineCount() const { return screen_.lineCount(); }
    int maxTop() const;

    View view_ { *this };
    TerminalScreen screen_;
    ::pellomar::Font font_;
    Gdi<HFONT> hfont_;
    COLORREF back_ = RGB(0, 0, 0);
    COLORREF text_ = RGB(192, 192, 192);
    bool enabled_ = true;
    int cellWidth_ = 8;
    int cellHeight_ = 15;
    int top_ = 0;
    int left_ = 0;
    SIZE client_ {};
    int paints_ = 0;
    int barMaxTop_ = 0;
    int charWidths_[256] {};
    bool updatingBars_ = false;
    std::uint64_t shownGeneration_ = 0;
};

} // namespace pellomar::win32ui

// The terminal view: a character-cell widget over TerminalScreen. Received
// bytes are emulated at once and the widget repaints once per written block
// (Qt folds the update requests of one event-loop pass into one paint).
//
// Cells are as wide as the font's widest printable character, in fractions
// of a pixel, and every character is drawn in its own cell: the grid holds
// with any font, proportional ones included, and the cursor always stands
// on the cell the emulation names.
#pragma once

#include "platform/TerminalScreen.h"
#include "platform/TerminalView.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QFont>

namespace pellomar::ui {

// The Qt font for a terminal font: the name as asked, fixed pitch preferred
// when that name is not installed.
QFont terminalQFont(const Font& f);

class TerminalWidget : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TerminalWidget(QWidget* parent = nullptr);

    // The engine's side of this widget.
    TerminalView& view() { return view_; }
    const TerminalScreen& screen() const { return screen_; }

    QColor backgroundColour() const { return back_; }
    QColor textColour() const { return text_; }
    const QFont& cellFont() const { return cellFont_; }
    QSizeF cellSize() const { return { cellWidth_, qreal(cellHeight_) }; }
    int paints() const { return paints_; }
    // First line (of history plus screen) at the top of the viewport.
    int topLine() const;
    // Whole rows the viewport shows.
    int visibleRows() const;
    // First column (0-based) at the left of the viewport; the horizontal
    // scroll bar counts columns.
    int firstColumn() const;
    // Whole columns the viewport shows.
    int visibleColumns() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    class View : public TerminalView {
    public:
        explicit View(TerminalWidget& w)
            : w_(w)
        {
        }
        void WriteString(std::string_view text) override;
        void WriteChar(char c) override;
        void ClearAll() override;
        void setBackColor(Rgb c) override;
        Rgb backColor() const override;
        void setFont(const Font& f) override;
        Font font() const override { return w_.font_; }
        void setEnabled(bool on) override { w_.setEnabled(on); }
        bool enabled() const override { return w_.isEnabled(); }
        bool setFocus() override;

    private:
        TerminalWidget& w_;
    };

    // Which way the view keeps the cursor in sight: it does while the cursor
    // was in sight before a write (the rows also while the view is at the
    // bottom); sideways only while it follows the rows too.
    struct Follow {
        bool rows = false;
        bool columns = false;
    };
    void written(Follow follow);
    void applyFont(const Font& f);
    void updateScrollBars(Follow follow);
    bool cursorRowInView(int rows) const;
    bool cursorColumnInView(int columns) const;
    Follow following() const;

    View view_ { *this };
    TerminalScreen screen_;
    Font font_;
    QFont cellFont_;
    QColor back_ { 0, 0, 0 };
    QColor text_ { 192, 192, 192 };
    qreal cellWidth_ = 8;
    int cellHeight_ = 15;
    qreal ascent_ = 12;
    int paints_ = 0;
    std::uint64_t shownGeneration_ = 0;
};

} // namespace pellomar::ui

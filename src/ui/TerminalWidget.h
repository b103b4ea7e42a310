// The terminal view: a character-cell widget over TerminalScreen. Received
// bytes are emulated at once and the widget repaints once per written block
// (Qt folds the update requests of one event-loop pass into one paint).
#pragma once

#include "platform/TerminalScreen.h"
#include "platform/TerminalView.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QFont>

namespace pellomar::ui {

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
    QSize cellSize() const { return { cellWidth_, cellHeight_ }; }
    int paints() const { return paints_; }
    // First line (of history plus screen) at the top of the viewport.
    int topLine() const;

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

    void written();
    void applyFont(const Font& f);
    void updateScrollBars();

    View view_ { *this };
    TerminalScreen screen_;
    Font font_;
    QFont cellFont_;
    QColor back_ { 0, 0, 0 };
    QColor text_ { 192, 192, 192 };
    int cellWidth_ = 8;
    int cellHeight_ = 15;
    int ascent_ = 12;
    int paints_ = 0;
    std::uint64_t shownGeneration_ = 0;
};

} // namespace pellomar::ui

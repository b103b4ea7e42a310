#include "ui/TerminalWidget.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

namespace pellomar::ui {

namespace {

QColor toQColor(Rgb c)
{
    return QColor(c.r, c.g, c.b);
}

Rgb toRgb(const QColor& c)
{
    return Rgb { std::uint8_t(c.red()), std::uint8_t(c.green()), std::uint8_t(c.blue()) };
}

// Cells hold bytes; show them as Latin-1, DEL as a blank.
QString rowText(const std::string& bytes, int from, int count)
{
    QString s = QString::fromLatin1(bytes.data() + from, count);
    for (QChar& c : s) {
        if (c.unicode() == 127)
            c = QLatin1Char(' ');
    }
    return s;
}

// The byte a character key sends, or -1 for keys that are not sent.
int keyByte(const QKeyEvent& e)
{
    switch (e.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return '\r';
    case Qt::Key_Backspace:
        return '\b';
    case Qt::Key_Escape:
        return 27;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Delete:
        return -1;
    default:
        break;
    }
    const QString text = e.text();
    if (text.size() != 1 || text[0].unicode() > 255)
        return -1;
    return text[0].unicode();
}

} // namespace

QFont terminalQFont(const Font& f)
{
    QFont q(QString::fromStdString(f.name));
    q.setStyleHint(QFont::TypeWriter);
    q.setFixedPitch(true);
    if (f.pixelHeight > 0)
        q.setPixelSize(f.pixelHeight);
    q.setBold(f.bold);
    q.setItalic(f.italic);
    q.setUnderline(f.underline);
    q.setStrikeOut(f.strikeOut);
    return q;
}

TerminalWidget::TerminalWidget(QWidget* parent)
    : QAbstractScrollArea(parent)
{
    setObjectName("AdTerminal1");
    setFocusPolicy(Qt::StrongFocus);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    viewport()->setCursor(Qt::IBeamCursor);
    screen_.OnBell = [] { QApplication::beep(); };
    applyFont(font_);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(), qOverload<>(&QWidget::update));
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, viewport(), qOverload<>(&QWidget::update));
}

int TerminalWidget::topLine() const
{
    return verticalScrollBar()->value();
}

int TerminalWidget::visibleRows() const
{
    return std::clamp(viewport()->height() / cellHeight_, 1, TerminalScreen::kRows);
}

int TerminalWidget::firstColumn() const
{
    return horizontalScrollBar()->value();
}

int TerminalWidget::visibleColumns() const
{
    return std::clamp(int(viewport()->width() / cellWidth_), 1, TerminalScreen::kColumns);
}

bool TerminalWidget::cursorRowInView(int rows) const
{
    const int line = screen_.historySize() + screen_.cursorRow();
    return line >= topLine() && line < topLine() + rows;
}

bool TerminalWidget::cursorColumnInView(int columns) const
{
    const int c = screen_.cursorCell();
    return c >= firstColumn() && c < firstColumn() + columns;
}

TerminalWidget::Follow TerminalWidget::following() const
{
    const QScrollBar* v = verticalScrollBar();
    Follow f;
    f.rows = v->value() >= v->maximum() || cursorRowInView(visibleRows());
    f.columns = f.rows && cursorColumnInView(visibleColumns());
    return f;
}

void TerminalWidget::applyFont(const Font& f)
{
    const Follow follow = following();
    font_ = f;
    cellFont_ = terminalQFont(f);
    text_ = toQColor(f.color);
    // The widest printable character sets the cell, so that a proportional
    // font still fits one character a cell.
    const QFontMetricsF fm(cellFont_);
    qreal widest = 0;
    for (char16_t c = 32; c < 127; ++c)
        widest = std::max(widest, fm.horizontalAdvance(QChar(c)));
    cellWidth_ = std::max<qreal>(1, widest);
    cellHeight_ = std::max(1, int(std::ceil(fm.height())));
    ascent_ = fm.ascent();
    updateScrollBars(follow);
    viewport()->update();
}

void TerminalWidget::updateScrollBars(Follow follow)
{
    // The vertical bar counts lines; with a tall font the screen's lower rows
    // lie below the viewport, so the range reaches past the history.
    QScrollBar* v = verticalScrollBar();
    const bool atBottom = v->value() >= v->maximum();
    const int rows = visibleRows();
    v->setRange(0, std::max(screen_.historySize(), screen_.lineCount() - rows));
    v->setPageStep(rows);
    v->setSingleStep(1);
    if (follow.rows) {
        // At the bottom it stays there; either way the cursor's row stays in view.
        const int line = screen_.historySize() + screen_.cursorRow();
        int top = atBottom ? v->maximum() : v->value();
        top = std::max(std::min(top, line), line - rows + 1);
        v->setValue(top);
    }
    // The horizontal bar counts whole columns: an arrow click moves one, and
    // at the end the last column is wholly in view.
    QScrollBar* h = horizontalScrollBar();
    const int columns = visibleColumns();
    h->setRange(0, TerminalScreen::kColumns - columns);
    h->setPageStep(columns);
    h->setSingleStep(1);
    if (follow.columns) {
        const int c = screen_.cursorCell();
        h->setValue(std::max(std::min(h->value(), c), c - columns + 1));
    }
}

void TerminalWidget::written(Follow follow)
{
    if (screen_.generation() == shownGeneration_)
        return;
    shownGeneration_ = screen_.generation();
    updateScrollBars(follow);
    viewport()->update();
}

void TerminalWidget::resizeEvent(QResizeEvent* event)
{
    // Whether the cursor was in view before the viewport changed size.
    const QSize old = event->oldSize();
    const int oldRows = std::clamp(old.height() / cellHeight_, 1, TerminalScreen::kRows);
    const int oldColumns = std::clamp(int(old.width() / cellWidth_), 1, TerminalScreen::kColumns);
    const QScrollBar* v = verticalScrollBar();
    Follow follow;
    follow.rows = v->value() >= v->maximum() || cursorRowInView(oldRows) || cursorRowInView(visibleRows());
    follow.columns = follow.rows && (cursorColumnInView(oldColumns) || cursorColumnInView(visibleColumns()));
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars(follow);
}

void TerminalWidget::paintEvent(QPaintEvent*)
{
    ++paints_;
    QPainter p(viewport());
    p.fillRect(viewport()->rect(), back_);
    p.setFont(cellFont_);
    p.setPen(text_);
    const QFontMetricsF fm(cellFont_);
    const qreal x0 = -firstColumn() * cellWidth_;
    const int top = topLine();
    const int shownRows = std::min(TerminalScreen::kRows, viewport()->height() / cellHeight_ + 1);
    // Each character in its own cell, centred there (a no-op for a fixed
    // pitch font); blanks are only background.
    auto drawCell = [&](int column, qreal y, QChar ch) {
        const qreal x = x0 + column * cellWidth_ + (cellWidth_ - fm.horizontalAdvance(ch)) / 2;
        p.drawText(QPointF(x, y + ascent_), QString(ch));
    };
    for (int r = 0; r < shownRows && top + r < screen_.lineCount(); ++r) {
        const QString text = rowText(screen_.line(top + r), 0, TerminalScreen::kColumns);
        for (int c = 0; c < TerminalScreen::kColumns; ++c) {
            if (text[c] != QLatin1Char(' '))
                drawCell(c, r * cellHeight_, text[c]);
        }
    }
    // Block cursor, drawn where the screen's cursor is when that row is in view.
    const int cursorLine = screen_.historySize() + screen_.cursorRow();
    const int r = cursorLine - top;
    if (r >= 0 && r < shownRows) {
        const int c = screen_.cursorCell();
        const QRectF cell(x0 + c * cellWidth_, r * cellHeight_, cellWidth_, cellHeight_);
        if (hasFocus()) {
            p.fillRect(cell, text_);
            p.setPen(back_);
            const QString under = rowText(screen_.row(screen_.cursorRow()), c, 1);
            if (under[0] != QLatin1Char(' '))
                drawCell(c, cell.y(), under[0]);
        } else {
            p.setPen(text_);
            p.drawRect(cell.adjusted(0, 0, -1, -1));
        }
    }
}

void TerminalWidget::keyPressEvent(QKeyEvent* event)
{
    // Tab (handled before this) and the arrows move the focus as in a dialog.
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
        focusNextPrevChild(false);
        return;
    case Qt::Key_Right:
    case Qt::Key_Down:
        focusNextPrevChild(true);
        return;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        QAbstractScrollArea::keyPressEvent(event);
        return;
    default:
        break;
    }
    // Alt with a key is for the menus' access keys, never a byte for the unit.
    if (event->modifiers() & Qt::AltModifier) {
        event->ignore();
        return;
    }
    const int byte = keyByte(*event);
    if (byte < 0) {
        event->ignore();
        return;
    }
    // The engine's key handler also drives the view's own serial binding.
    char key = char(byte);
    bool consumed = false;
    if (view_.OnKeyPress)
        view_.OnKeyPress(key, consumed);
    event->accept();
}

void TerminalWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
    if (view_.OnDblClick)
        view_.OnDblClick();
}

// ---- the engine's side -------------------------------------------------------

void TerminalWidget::View::WriteString(std::string_view text)
{
    const Follow follow = w_.following();
    w_.screen_.write(text);
    w_.written(follow);
}

void TerminalWidget::View::WriteChar(char c)
{
    const Follow follow = w_.following();
    w_.screen_.write(c);
    w_.written(follow);
}

void TerminalWidget::View::ClearAll()
{
    // Back to the cursor in row 1, column 1, wherever the view was.
    w_.screen_.clearAll();
    w_.written({ true, true });
    // Also when the screen was empty already and only the view had moved.
    w_.updateScrollBars({ true, true });
}

void TerminalWidget::View::setBackColor(Rgb c)
{
    w_.back_ = toQColor(c);
    w_.viewport()->update();
}

Rgb TerminalWidget::View::backColor() const
{
    return toRgb(w_.back_);
}

void TerminalWidget::View::setFont(const Font& f)
{
    w_.applyFont(f);
}

bool TerminalWidget::View::setFocus()
{
    if (!w_.isEnabled())
        return false;
    w_.setFocus(Qt::OtherFocusReason);
    return true;
}

} // namespace pellomar::ui

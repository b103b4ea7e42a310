#include "ui/TerminalWidget.h"

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>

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

void TerminalWidget::applyFont(const Font& f)
{
    font_ = f;
    QFont q(QString::fromStdString(f.name));
    q.setStyleHint(QFont::TypeWriter);
    q.setFixedPitch(true);
    if (f.pixelHeight > 0)
        q.setPixelSize(f.pixelHeight);
    q.setBold(f.bold);
    q.setItalic(f.italic);
    q.setUnderline(f.underline);
    q.setStrikeOut(f.strikeOut);
    cellFont_ = q;
    text_ = toQColor(f.color);
    const QFontMetrics fm(q);
    cellWidth_ = std::max(1, fm.horizontalAdvance(QLatin1Char('M')));
    cellHeight_ = std::max(1, fm.height());
    ascent_ = fm.ascent();
    updateScrollBars();
    viewport()->update();
}

void TerminalWidget::updateScrollBars()
{
    QScrollBar* v = verticalScrollBar();
    const bool atBottom = v->value() >= v->maximum();
    v->setRange(0, screen_.historySize());
    v->setPageStep(TerminalScreen::kRows);
    if (atBottom)
        v->setValue(v->maximum());
    QScrollBar* h = horizontalScrollBar();
    h->setRange(0, std::max(0, TerminalScreen::kColumns * cellWidth_ - viewport()->width()));
    h->setPageStep(viewport()->width());
}

void TerminalWidget::written()
{
    if (screen_.generation() == shownGeneration_)
        return;
    shownGeneration_ = screen_.generation();
    updateScrollBars();
    viewport()->update();
}

void TerminalWidget::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
}

void TerminalWidget::paintEvent(QPaintEvent*)
{
    ++paints_;
    QPainter p(viewport());
    p.fillRect(viewport()->rect(), back_);
    p.setFont(cellFont_);
    p.setPen(text_);
    const int x0 = -horizontalScrollBar()->value();
    const int top = topLine();
    const int visibleRows = std::min(TerminalScreen::kRows, viewport()->height() / cellHeight_ + 1);
    for (int r = 0; r < visibleRows && top + r < screen_.lineCount(); ++r) {
        const std::string& line = screen_.line(top + r);
        const int y = r * cellHeight_;
        if (QFontInfo(cellFont_).fixedPitch()) {
            p.drawText(x0, y + ascent_, rowText(line, 0, TerminalScreen::kColumns));
        } else {
            for (int c = 0; c < TerminalScreen::kColumns; ++c)
                p.drawText(x0 + c * cellWidth_, y + ascent_, rowText(line, c, 1));
        }
    }
    // Block cursor, drawn where the screen's cursor is when that row is in view.
    const int cursorLine = screen_.historySize() + screen_.cursorRow();
    const int r = cursorLine - top;
    if (r >= 0 && r < visibleRows) {
        const int c = screen_.cursorCell();
        const QRect cell(x0 + c * cellWidth_, r * cellHeight_, cellWidth_, cellHeight_);
        if (hasFocus()) {
            p.fillRect(cell, text_);
            p.setPen(back_);
            p.drawText(cell.x(), cell.y() + ascent_, rowText(screen_.row(screen_.cursorRow()), c, 1));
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
    w_.screen_.write(text);
    w_.written();
}

void TerminalWidget::View::WriteChar(char c)
{
    w_.screen_.write(c);
    w_.written();
}

void TerminalWidget::View::ClearAll()
{
    w_.screen_.clearAll();
    w_.written();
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

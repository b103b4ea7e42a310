/*
 * Puts Qt's font chooser and a colour button into one dialog and turns the outcome back into a
 * font for the view. The constructor resolves the current font to one present on this machine and
 * starts the chooser on it; chosen compares the chooser with that same start font, to tell a real
 * change from mere resolving. The colour is kept apart from the chooser and goes into the result
 * in either case. chosen does not look at whether the dialog was accepted, so that is for the
 * caller to check.
 */
#include "ui/FontColourDialog.h"

#include "ui/TerminalWidget.h"

#include <QColorDialog>
#include <QDialogButtonBox>
#include <QFontDialog>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace pellomar::ui {

FontColourDialog::FontColourDialog(const Font& current, QWidget* parent)
    : QDialog(parent)
    , fonts_(new QFontDialog(this))
    , colourButton_(new QPushButton(this))
    , colour_(current.color)
    , current_(current)
    , startFont_(resolvedFont(current))
{
    setWindowTitle(QStringLiteral("Font"));
    setObjectName("FontDialog1");
    // Embedded: the chooser is a page of this dialog, its own buttons off.
    fonts_->setWindowFlags(Qt::Widget);
    fonts_->setOption(QFontDialog::NoButtons);
    fonts_->setCurrentFont(startFont_);
    auto* colourRow = new QHBoxLayout;
    colourRow->addWidget(new QLabel(QStringLiteral("Colour:"), this));
    colourRow->addWidget(colourButton_);
    colourRow->addStretch();
    connect(colourButton_, &QPushButton::clicked, this, [this] {
        const QColor c = QColorDialog::getColor(QColor(colour_.r, colour_.g, colour_.b), this);
        // A cancelled colour dialog returns an invalid colour, and the old one stays.
        if (c.isValid())
            setColour(Rgb { std::uint8_t(c.red()), std::uint8_t(c.green()), std::uint8_t(c.blue()) });
    });
    showColour();

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(fonts_);
    layout->addLayout(colourRow);
    layout->addWidget(buttons);
}

void FontColourDialog::setColour(Rgb c)
{
    colour_ = c;
    showColour();
}

void FontColourDialog::showColour()
{
    // The name is the hexadecimal form, which also serves the style sheet: 255, 0, 0 gives
    // #ff0000.
    colourButton_->setText(QColor(colour_.r, colour_.g, colour_.b).name());
    colourButton_->setStyleSheet(
        QStringLiteral("background-color: %1").arg(QColor(colour_.r, colour_.g, colour_.b).name()));
}

QFont FontColourDialog::resolvedFont(const Font& f)
{
    // The font the view really draws with: the family found on this machine
    // for the name asked, in the chooser's points (12 pixels are 9 points at
    // 96 dpi).
    const QFont asked = terminalQFont(f);
    const QFontInfo info(asked);
    QFont q(info.family());
    q.setStyleName(info.styleName());
    q.setPointSizeF(info.pixelSize() * 72.0 / 96.0);
    q.setUnderline(f.underline);
    q.setStrikeOut(f.strikeOut);
    return q;
}

Font FontColourDialog::chosen() const
{
    const QFont q = fonts_->currentFont();
    // QFontInfo tells what a font resolves to, so two requests that end at the same family, style
    // and size count as unchanged.
    const QFontInfo now(q), start(startFont_);
    // Unchanged in the chooser: the view keeps its font as it was.
    if (now.family() == start.family() && now.styleName() == start.styleName()
        && now.pixelSize() == start.pixelSize() && q.underline() == startFont_.underline()
        && q.strikeOut() == startFont_.strikeOut()) {
        // Starting from current_ keeps the family name that was asked for, not its substitute, and
        // spares the height a trip through points.
        Font f = current_;
        f.color = colour_;
        return f;
    }
    Font f;
    f.name = q.family().toStdString();
    // pixelSize is -1 for a font sized in points, and the height is then worked out at 96 dpi: 9
    // points give 12.5 with the half added, cut to 12.
    f.pixelHeight = q.pixelSize() > 0 ? q.pixelSize() : int(q.pointSizeF() * 96.0 / 72.0 + 0.5);
    f.bold = now.bold();
    f.italic = now.italic();
    f.underline = q.underline();
    f.strikeOut = q.strikeOut();
    f.color = colour_;
    return f;
}

} // namespace pellomar::ui

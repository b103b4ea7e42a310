#include "ui/FontColourDialog.h"

#include <QColorDialog>
#include <QDialogButtonBox>
#include <QFontDialog>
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
{
    setWindowTitle(QStringLiteral("Font"));
    setObjectName("FontDialog1");
    // Embedded: the chooser is a page of this dialog, its own buttons off.
    fonts_->setWindowFlags(Qt::Widget);
    fonts_->setOption(QFontDialog::NoButtons);
    QFont f(QString::fromStdString(current.name));
    // The chooser speaks points: 12 pixels are 9 points at 96 dpi.
    if (current.pixelHeight > 0)
        f.setPointSizeF(current.pixelHeight * 72.0 / 96.0);
    f.setBold(current.bold);
    f.setItalic(current.italic);
    f.setUnderline(current.underline);
    f.setStrikeOut(current.strikeOut);
    fonts_->setCurrentFont(f);

    auto* colourRow = new QHBoxLayout;
    colourRow->addWidget(new QLabel(QStringLiteral("Colour:"), this));
    colourRow->addWidget(colourButton_);
    colourRow->addStretch();
    connect(colourButton_, &QPushButton::clicked, this, [this] {
        const QColor c = QColorDialog::getColor(QColor(colour_.r, colour_.g, colour_.b), this);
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
    colourButton_->setText(QColor(colour_.r, colour_.g, colour_.b).name());
    colourButton_->setStyleSheet(
        QStringLiteral("background-color: %1").arg(QColor(colour_.r, colour_.g, colour_.b).name()));
}

Font FontColourDialog::chosen() const
{
    const QFont q = fonts_->currentFont();
    Font f;
    f.name = q.family().toStdString();
    f.pixelHeight = q.pixelSize() > 0 ? q.pixelSize() : int(q.pointSizeF() * 96.0 / 72.0 + 0.5);
    f.bold = q.bold();
    f.italic = q.italic();
    f.underline = q.underline();
    f.strikeOut = q.strikeOut();
    f.color = colour_;
    return f;
}

} // namespace pellomar::ui

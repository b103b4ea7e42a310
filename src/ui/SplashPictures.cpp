// The two splash pictures, painted in code: a chip on a circuit board for
// branding 0 and concentric rings for branding 100.
#include "ui/SmallWindows.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace pellomar::ui {

namespace {

// Paints two fixed-size images with QPainter, placing everything at hard-coded pixel positions.
// Each picture goes from back to front: gradient, line pattern, chip, then text, so later steps
// cover earlier ones. Both use the same helpers for fonts and for the chip. Font heights are in
// pixels because the text rectangles are too, so the layout doesn't shift with the screen's DPI.
QFont sized(int px, bool bold = true)
{
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(px);
    f.setBold(bold);
    return f;
}

// A square chip with pins on all sides, centred at c.
void drawChip(QPainter& p, QPointF c, double size, const QColor& body, const QColor& pins)
{
    // Pins scale with the body: at size 150 each is 15 wide and 24 long, so the chip reaches 99
    // from its centre.
    const double pin = size / 10;
    // The pen stays off on return, so a caller must set one before drawing text or lines.
    p.setPen(Qt::NoPen);
    p.setBrush(pins);
    for (int i = 0; i < 8; ++i) {
        // Centres each pin in one eighth of the side: at size 150 the first starts at -73.125 and
        // the last ends at +73.125.
        const double off = -size / 2 + size * (i + 0.5) / 8 - pin / 2;
        p.drawRect(QRectF(c.x() + off, c.y() - size / 2 - pin * 1.6, pin, pin * 1.6));
        p.drawRect(QRectF(c.x() + off, c.y() + size / 2, pin, pin * 1.6));
        p.drawRect(QRectF(c.x() - size / 2 - pin * 1.6, c.y() + off, pin * 1.6, pin));
        p.drawRect(QRectF(c.x() + size / 2, c.y() + off, pin * 1.6, pin));
    }
    p.setBrush(body);
    p.drawRoundedRect(QRectF(c.x() - size / 2, c.y() - size / 2, size, size), size / 14, size / 14);
    p.setBrush(pins.lighter(130));
    p.drawEllipse(QPointF(c.x() - size / 2 + size / 7, c.y() - size / 2 + size / 7), size / 22, size / 22);
}

} // namespace

QImage drawZkdPicture()
{
    QImage img(600, 400, QImage::Format_RGB888);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);

    QLinearGradient sky(0, 0, 0, 400);
    sky.setColorAt(0, QColor(10, 38, 64));
    sky.setColorAt(1, QColor(4, 90, 88));
    // A new QImage's pixels are uninitialised, so this fill has to cover the whole picture.
    p.fillRect(img.rect(), sky);

    // Board traces running out of the chip.
    QPen trace(QColor(90, 200, 170, 150), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(trace);
    const QPointF chip(450, 170);
    for (int i = 0; i < 7; ++i) {
        const double y = 110 + i * 20;
        // Starts at x = 360, within the left pins' band (351 to 375), so the chip painted later
        // hides any overlap.
        QPainterPath path(QPointF(chip.x() - 90, y));
        path.lineTo(260 - i * 12, y);
        path.lineTo(220 - i * 12, y + 40 + i * 6);
        path.lineTo(30, y + 40 + i * 6);
        p.drawPath(path);
        p.setBrush(QColor(120, 230, 200));
        p.drawEllipse(QPointF(30, y + 40 + i * 6), 4, 4);
        // Without this reset the next path would be filled as well as stroked.
        p.setBrush(Qt::NoBrush);
    }
    drawChip(p, chip, 150, QColor(24, 24, 28), QColor(200, 200, 190));
    p.setPen(QColor(230, 230, 220));
    p.setFont(sized(20));
    p.drawText(QRectF(chip.x() - 75, chip.y() - 20, 150, 40), Qt::AlignCenter, QStringLiteral("PELLOMAR"));

    p.setPen(Qt::white);
    p.setFont(sized(44));
    p.drawText(QRectF(30, 260, 560, 56), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Pellomar"));
    p.setFont(sized(17, false));
    p.setPen(QColor(170, 230, 215));
    p.drawText(QRectF(32, 314, 560, 24), Qt::AlignLeft,
        QStringLiteral("Flash loader for the unit's command-line loader"));
    p.setFont(sized(15));
    p.setPen(QColor(240, 200, 90));
    p.drawText(QRectF(32, 356, 560, 24), Qt::AlignLeft, QStringLiteral("Tolmek Vardeen LLC"));
    return img;
}

QImage drawJvxPicture()
{
    QImage img(800, 700, QImage::Format_RGB888);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);

    // The corners lie beyond the radius (the lower ones about 566 away) and keep the end colour.
    QRadialGradient glow(QPointF(400, 300), 520);
    glow.setColorAt(0, QColor(255, 250, 240));
    glow.setColorAt(1, QColor(214, 196, 170));
    p.fillRect(img.rect(), glow);

    // Rings spreading from the centre, like a signal.
    for (int i = 0; i < 9; ++i) {
        // Rings fade and thin outwards, from alpha 200 and width 10 to alpha 40 and width 2; an
        // eleventh would reach zero in both.
        QPen ring(QColor(150, 40, 30, 200 - i * 20), 10 - i);
        p.setPen(ring);
        p.setBrush(Qt::NoBrush);
        // Radii run from 70 to 374, so the outer rings are clipped at the top edge.
        const double r = 70 + i * 38;
        p.drawEllipse(QPointF(400, 300), r, r);
    }
    // The pins reach 72.6 from the centre and overlap the innermost ring, so the chip comes after
    // the rings.
    drawChip(p, QPointF(400, 300), 110, QColor(150, 40, 30), QColor(70, 60, 50));
    p.setPen(QColor(255, 244, 230));
    p.setFont(sized(40));
    p.drawText(QRectF(345, 270, 110, 60), Qt::AlignCenter, QStringLiteral("JVX"));

    p.setPen(QColor(60, 30, 20));
    p.setFont(sized(56));
    p.drawText(QRectF(0, 560, 800, 70), Qt::AlignCenter, QStringLiteral("Pellomar"));
    p.setFont(sized(20, false));
    p.drawText(QRectF(0, 630, 800, 30), Qt::AlignCenter, QStringLiteral("Flash loader"));
    return img;
}

} // namespace pellomar::ui

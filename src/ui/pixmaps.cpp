/*
 * Draws its pictures with QPainter, with the mark's corners, line width and points all derived
 * from its size, so one routine serves the logo and each icon size.
 */
#include "ui/pixmaps.h"

#include <QFont>
#include <QPainter>

QPixmap MakeSquare(const QColor& colour, int size) {
    QPixmap square(size, size);
    square.fill(colour);
    return square;
}

namespace {

QPixmap DrawMark(int size) {
    QPixmap mark(size, size);
    // A new pixmap has undefined content; the corners outside the rounded square must be
    // transparent.
    mark.fill(Qt::transparent);
    QPainter painter(&mark);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(20, 60, 120));
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(0, 0, size, size), size / 6.0, size / 6.0);
    // Round ends, as in the installed icon (packaging/icons/make_icons.py).
    painter.setPen(
        QPen(QColor(0, 255, 0), size / 12.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Points are fractions of the side: at 64 the line starts at (6.4, 41.6).
    const double s = size;
    const QPointF wave[] = {{s * 0.1, s * 0.65}, {s * 0.3, s * 0.65}, {s * 0.42, s * 0.25},
                            {s * 0.58, s * 0.8}, {s * 0.7, s * 0.45}, {s * 0.9, s * 0.45}};
    painter.drawPolyline(wave, 6);
    return mark;
}

} // namespace

QPixmap MakeProductLogo() {
    return DrawMark(64);
}

QIcon MakeApplicationIcon() {
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128, 256})
        icon.addPixmap(DrawMark(size));
    return icon;
}

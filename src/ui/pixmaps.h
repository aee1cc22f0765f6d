#pragma once
#include <QColor>
#include <QIcon>
#include <QPixmap>

// Pictures drawn at run time in place of bitmap resources.
QPixmap MakeSquare(const QColor& colour, int size);
QPixmap MakeProductLogo();
QIcon MakeApplicationIcon();

#pragma once
#include <QString>

class QWidget;

// Writes `widget` as NAME.png into the folder named by VEXARO_SCREENSHOT_DIR; without
// that variable nothing is written. Returns the file written, or an empty text.
QString SaveScreenshot(QWidget& widget, const QString& name);

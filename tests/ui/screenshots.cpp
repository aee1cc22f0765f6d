/*
 * Paints the widget into a pixmap, creates missing parent folders first and reports a failed save
 * as an empty path.
 */
#include "screenshots.h"

#include <QDir>
#include <QPixmap>
#include <QWidget>

QString SaveScreenshot(QWidget& widget, const QString& name) {
    const QString folder = qEnvironmentVariable("VEXARO_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return QString();
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    return widget.grab().save(path) ? path : QString();
}

#include "ui/cell_text.h"

#include "listview/row_text.h"
#include "model/process.h"
#include "ui/qt_text.h"

QString CellText(const EXECOBJ& row, int column) {
    STRING text;
    FormatRowText(row, column, text);
    return ToQString(text);
}

ROW_COLOURS RowColours(const EXECOBJ& row, int red_cpu) {
    // Dark red on light red: the row still reads as an alarm, and its text meets a
    // contrast of 4.5:1.
    if (IsRowAboveRedCpu(row, red_cpu))
        return {QColor(96, 0, 0), QColor(255, 128, 128)};
    if (row.kind == EXECOBJ_PROCESS)
        return {Qt::black, QColor(180, 220, 250)};
    const bool suspended = static_cast<const THREAD&>(row).suspended != 0;
    return {Qt::black, suspended ? QColor(250, 80, 160) : QColor(100, 248, 150)};
}

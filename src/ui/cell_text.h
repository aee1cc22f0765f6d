#pragma once
#include <QColor>
#include <QString>
#include <cstdint>

class EXECOBJ;

// Columns of the process table.
enum ProcessColumn : int {
    COLUMN_PROCESS = 0,
    COLUMN_ID = 1,
    COLUMN_CPU = 2,
    COLUMN_AVERAGE_CPU = 3,
    COLUMN_MEMORY = 4,
    COLUMN_PRIORITY = 5,
    COLUMN_COUNT = 6,
};

// The text of one cell of a process or thread row.
QString CellText(const EXECOBJ& row, int column);

struct ROW_COLOURS {
    QColor text;
    QColor background;
};

// Rows above `red_cpu` percent are red; otherwise processes are light blue and threads
// green, or pink while suspended.
ROW_COLOURS RowColours(const EXECOBJ& row, int red_cpu);

#pragma once
#include "ui/main_window.h"

#include <QBrush>

// Every cell of the process table as the window shows it (text, colours) and the
// headers, as one text.
inline QString TableText(CDlgKorvane& dialog) {
    const QAbstractItemModel* model = dialog.ProcessList().model();
    QString text;
    for (int column = 0; column < model->columnCount(); ++column)
        text += model->headerData(column, Qt::Horizontal).toString() + QLatin1Char('|');
    text += QLatin1Char('\n');
    for (int row = 0; row < model->rowCount(); ++row) {
        for (int column = 0; column < model->columnCount(); ++column) {
            const QModelIndex cell = model->index(row, column);
            text +=
                cell.data(Qt::DisplayRole).toString() + QLatin1Char('/') +
                cell.data(Qt::ForegroundRole).value<QBrush>().color().name() + QLatin1Char('/') +
                cell.data(Qt::BackgroundRole).value<QBrush>().color().name() + QLatin1Char('\t');
        }
        text += QLatin1Char('\n');
    }
    return text;
}

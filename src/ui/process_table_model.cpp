/*
 * Answers the view's questions about cells by reading the row source at that moment, so no row
 * data is kept here. The row count is set separately through SetItemCount and can be ahead of the
 * list, in which case the cells stay empty. The row source is held by reference and must outlive
 * the model.
 */
#include "ui/process_table_model.h"

#include "model/process.h"
#include "ui/cell_text.h"

#include <QBrush>

ProcessTableModel::ProcessTableModel(const ProcessRowSource& rows, QObject* parent)
    : QAbstractTableModel(parent),
      m_rows(rows), m_headers{QStringLiteral("Process"), QStringLiteral("ID"),
                              QStringLiteral("CPU"),     QStringLiteral("Avg CPU"),
                              QStringLiteral("Memory"),  QStringLiteral("Priority")} {}

int ProcessTableModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and the cells of a table have no children.
    return parent.isValid() ? 0 : m_count;
}

int ProcessTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : COLUMN_COUNT;
}

QVariant ProcessTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_count || index.column() >= COLUMN_COUNT)
        return QVariant();
    // The list may be gone or shorter than m_count by now, so a null row is normal here.
    const EXECOBJ* row = m_rows.GetDisplayRow(index.row());
    if (!row)
        return QVariant();
    return RowData(*row, index.column(), role);
}

QVariant ProcessTableModel::RowData(const EXECOBJ& row, int column, int role) const {
    switch (role) {
    case Qt::DisplayRole:
        return CellText(row, column);
    case Qt::ForegroundRole:
        return QBrush(RowColours(row, m_rows.GetRedCpu()).text);
    case Qt::BackgroundRole:
        return QBrush(RowColours(row, m_rows.GetRedCpu()).background);
    case Qt::FontRole:
        // For other rows the empty answer makes the view use its own font.
        return row.kind == EXECOBJ_PROCESS ? QVariant(m_processFont) : QVariant();
    default:
        return QVariant();
    }
}

QVariant ProcessTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= COLUMN_COUNT)
        return QVariant();
    if (role == Qt::DisplayRole)
        return m_headers[section];
    if (role == Qt::TextAlignmentRole)
        return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    return QVariant();
}

void ProcessTableModel::SetItemCount(int count) {
    // Only the tail changes: going from 80 to 75 removes rows 75 to 79, and going back inserts the
    // same numbers. m_count must change between the begin and end calls, as Qt requires.
    count = std::max(count, 0);
    if (count > m_count) {
        beginInsertRows(QModelIndex(), m_count, count - 1);
        m_count = count;
        endInsertRows();
    } else if (count < m_count) {
        beginRemoveRows(QModelIndex(), count, m_count - 1);
        m_count = count;
        endRemoveRows();
    }
}

void ProcessTableModel::RedrawRows() {
    if (m_count > 0)
        emit dataChanged(index(0, 0), index(m_count - 1, COLUMN_COUNT - 1));
}

void ProcessTableModel::SetColumnText(int column, const QString& text) {
    // An equal text returns early, so a header set again with the same figures is not repainted.
    if (column < 0 || column >= COLUMN_COUNT || m_headers[column] == text)
        return;
    m_headers[column] = text;
    emit headerDataChanged(Qt::Horizontal, column, column);
}

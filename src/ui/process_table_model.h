#pragma once
#include <QAbstractTableModel>
#include <QFont>
#include <QStringList>

class EXECOBJ;

// Where the table's rows come from: the display list being shown, read in place.
class ProcessRowSource {
public:
    virtual ~ProcessRowSource() = default;
    // Null when no list is shown or the index is out of range.
    virtual EXECOBJ* GetDisplayRow(int index) const = 0;
    virtual int GetRedCpu() const = 0;
};

// The process table as a Qt model. It stores no rows: every cell is formatted when the
// view asks for it. The row count is the item count the poll tick sets.
class ProcessTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit ProcessTableModel(const ProcessRowSource& rows, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Grows or shrinks at the end, so the view keeps its scroll position and selection.
    void SetItemCount(int count);
    int ItemCount() const { return m_count; }
    // Asks the views to draw their visible rows again.
    void RedrawRows();
    void SetColumnText(int column, const QString& text);
    void SetProcessFont(const QFont& font) { m_processFont = font; }

private:
    QVariant RowData(const EXECOBJ& row, int column, int role) const;

    const ProcessRowSource& m_rows;
    int m_count = 0;
    QStringList m_headers;
    QFont m_processFont;
};

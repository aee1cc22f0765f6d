#pragma once
#include "ui/process_table_model.h"

#include <QTableView>

class CDlgKorvane;
class QMenu;
struct ACTION_TARGET;

// The process table on the Processes page: one row per row of the display list being
// shown, coloured by load and state; header clicks sort through the controller; the
// context menu and Ctrl shortcuts send commands for every selected row.
class CListCtrl2 : public QTableView {
    Q_OBJECT
public:
    enum Command : int {
        KILL_PROCESS = 32771,
        RESTART_PROCESS = 32772,
        PLOT = 32773,
        KILL_THREAD = 32774,
        SUSPEND_THREAD = 32775,
        RESUME_THREAD = 32776,
        THREAD_PRIORITY = 32777,
        START_PROCESS = 32784,
        CLONE_PROCESS = 32785,
    };
    static constexpr int kControlId = 645;

    CListCtrl2();

    bool Create(CDlgKorvane* controller, QWidget* page);
    void SetColumnText(int column, const QString& text);
    // Fits the table and the page's check boxes 1032 and 1034 into the page.
    void Layout();
    // Applies a menu command to every selected row of the kind it concerns.
    void DoCommand(int command);

    ProcessTableModel* Model() const { return m_model; }
    QMenu* Menu() const { return m_menu; }
    // Mode of a header click: 0, 2, 4, 6, or -1 for a column that does not sort.
    static int SortModeOfColumn(int column);

protected:
    bool viewportEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void CreateColumns();
    void FitColumns();
    void CreateMenu();
    void OnHeaderClicked(int column);
    void ShowMenuAt(const QPoint& position);
    bool ShortcutCommand(int key);
    void ApplyToTarget(int command, const ACTION_TARGET& target);

    CDlgKorvane* m_controller = nullptr;
    QWidget* m_page = nullptr;
    ProcessTableModel* m_model = nullptr;
    QFont m_processFont;
    QMenu* m_menu = nullptr;
};

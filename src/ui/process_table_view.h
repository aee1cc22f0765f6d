#pragma once
#include "ui/process_table_model.h"

#include "listview/row_identity.h"

#include <QTableView>
#include <initializer_list>
#include <vector>

class CDlgKorvane;
class QMenu;
struct ACTION_TARGET;

// The process table on the Processes page: one row per row of the display list being
// shown, coloured by load and state; header clicks sort through the controller; the
// context menu and Ctrl shortcuts send commands for every selected row. The selection
// is kept as the processes and threads chosen and follows them through every refill.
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
    // The same for several commands at once (Ctrl+K kills processes and threads), with
    // one question for all of their targets.
    void DoCommands(std::initializer_list<int> commands);
    // After a tick refilled the rows: selects the rows of the processes and threads
    // chosen, wherever they are now; those that left the table leave the selection.
    void FollowSelection();
    // Makes process `pid` the selection, shown, when it has a row.
    void SelectProcess(std::uint32_t pid);
    void SetRowCount(int count);
    // The arrow on the header of the sorted column.
    void ShowSortOrder(int mode);
    const std::vector<ROW_IDENTITY>& Chosen() const { return m_chosen; }

    ProcessTableModel* Model() const { return m_model; }
    QMenu* Menu() const { return m_menu; }
    // The table's width with every figure column whole and room for process names.
    int PreferredWidth() const;
    // Mode of a header click: 0, 2, 4, 6, or -1 for a column that does not sort.
    static int SortModeOfColumn(int column);

protected:
    bool viewportEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void CreateColumns();
    void FitColumns();
    int NaturalWidth(int column) const;
    void CreateMenu();
    void OnHeaderClicked(int column);
    void ShowMenuAt(const QPoint& position);
    bool ShortcutCommand(int key);
    void RememberSelection();
    std::vector<ACTION_TARGET> ChosenTargets() const;
    void EnableMenuItems();
    bool Confirm(const char16_t* verb, const std::vector<ACTION_TARGET>& targets);
    void Say(const QString& text);

    CDlgKorvane* m_controller = nullptr;
    QWidget* m_page = nullptr;
    ProcessTableModel* m_model = nullptr;
    QFont m_processFont;
    QMenu* m_menu = nullptr;
    std::vector<ROW_IDENTITY> m_chosen; // in row order as last shown
    bool m_following = false;           // selection changes made by the table itself
    int m_sortMode = 0;                 // SORT_NAME
};

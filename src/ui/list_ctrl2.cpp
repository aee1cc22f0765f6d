/*
 * Shows the process rows in a table and turns header clicks, menu picks and Ctrl keys into calls
 * on the controller. Create() has to run first, because it sets the controller, page, model and
 * menu that the rest relies on. A command passes through DoCommand, which copies the selected rows
 * into targets, and then ApplyToTarget, which prompts if needed and either adds a plot or sends a
 * request to the monitor. Column widths follow the viewport through viewportEvent.
 */
#include "ui/list_ctrl2.h"

#include "actions/action.h"
#include "agent/device.h"
#include "agent/system_summary.h"
#include "model/execobj.h"
#include "ui/cell_text.h"
#include "ui/control_id.h"
#include "ui/dlg_korvane.h"
#include "ui/plot_key.h"
#include "ui/qt_text.h"
#include "ui/user_prompts.h"

#include <QAction>
#include <QFontMetrics>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QToolTip>
#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace {

// The widest text each figure column shows (a negative 32-bit identifier, the totals
// in the headers, a saturated memory size). When the table is narrower than they need, they share
// what is left beside the Process column's minimum; cut-off cells then show their text as a tip.
const char* const kWidestTexts[COLUMN_COUNT] = {nullptr,   "-2147483648", "CPU 100.00%",
                                                "Avg CPU", "Memory 100%", "Priority"};
// Added in full to a column's natural width; half of it counts when deciding whether a cell needs
// a tip.
constexpr int kCellPadding = 12;
constexpr int kMinimumProcessWidth = 120;

// One menu entry; CreateMenu tests only the command for 0, so a separator may leave its text null.
struct MENU_ITEM {
    int command; // 0: separator
    const char* text;
};

// Entries appear in this order. Both kill entries show Ctrl K because that one key serves both row
// kinds.
const MENU_ITEM kMenuItems[] = {
    {CListCtrl2::KILL_PROCESS, "&Kill Process\tCtrl K"},
    {CListCtrl2::START_PROCESS, "&Start Process\tCtrl S"},
    {CListCtrl2::CLONE_PROCESS, "&Clone Process\tCtrl C"},
    {CListCtrl2::RESTART_PROCESS, "&Restart Process\tCtrl R"},
    {0, nullptr},
    {CListCtrl2::KILL_THREAD, "&Kill Thread\tCtrl K"},
    {CListCtrl2::SUSPEND_THREAD, "Suspe&nd Thread\tCtrl N"},
    {CListCtrl2::RESUME_THREAD, "Resu&me Thread\tCtrl M"},
    {CListCtrl2::THREAD_PRIORITY, "Set &Thread Priority\tCtrl T"},
    {0, nullptr},
    {CListCtrl2::PLOT, "&Plot\tCtrl P"},
};

// {process id, 0} for a process, {owning process id, thread id} for a thread.
std::unique_ptr<PLOT_KEY> MakePlotKey(const ACTION_TARGET& target) {
    auto key = std::make_unique<PLOT_KEY>();
    key->process_id = target.pid;
    key->thread_id = target.has_thread ? target.tid : 0;
    return key;
}

// The action of a table command for a row of this kind; nullopt when the command does
// not concern such rows.
std::optional<ACTION> ActionFor(int command, bool thread_row) {
    switch (command) {
    case CListCtrl2::KILL_PROCESS:
        return thread_row ? std::nullopt : std::optional(ACTION::KILL_PROCESS);
    case CListCtrl2::RESTART_PROCESS:
        return thread_row ? std::nullopt : std::optional(ACTION::RESTART_PROCESS);
    case CListCtrl2::CLONE_PROCESS:
        return thread_row ? std::nullopt : std::optional(ACTION::CLONE_PROCESS);
    // Needs no row kind: the request carries a path instead of the row.
    case CListCtrl2::START_PROCESS:
        return ACTION::START_PROCESS;
    case CListCtrl2::KILL_THREAD:
        return thread_row ? std::optional(ACTION::KILL_THREAD) : std::nullopt;
    case CListCtrl2::SUSPEND_THREAD:
        return thread_row ? std::optional(ACTION::SUSPEND_THREAD) : std::nullopt;
    case CListCtrl2::RESUME_THREAD:
        return thread_row ? std::optional(ACTION::RESUME_THREAD) : std::nullopt;
    case CListCtrl2::THREAD_PRIORITY:
        return thread_row ? std::optional(ACTION::SET_THREAD_PRIORITY) : std::nullopt;
    // PLOT also ends here; ApplyToTarget deals with it before asking for an action.
    default:
        return std::nullopt;
    }
}

} // namespace

CListCtrl2::CListCtrl2() = default;

// The model is set before CreateColumns because the header has no sections to configure until a
// model supplies columns.
bool CListCtrl2::Create(CDlgKorvane* controller, QWidget* page) {
    m_controller = controller;
    m_page = page;
    setParent(page);
    SetControlId(this, kControlId);
    setGeometry(10, 10, 310, 270);
    m_model = new ProcessTableModel(*controller, this);
    setModel(m_model);
    setShowGrid(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    // Tab leaves the table for the next widget instead of walking through the cells.
    setTabKeyNavigation(false);
    CreateColumns();
    // Starts from the view's own font, so only the family and weight differ from the other rows.
    m_processFont = font();
    m_processFont.setFamily(QStringLiteral("Arial"));
    m_processFont.setBold(true);
    m_model->SetProcessFont(m_processFont);
    CreateMenu();
    show();
    return true;
}

void CListCtrl2::CreateColumns() {
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Fixed row height from the font: a font 15 pixels high gives rows of 19.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    horizontalHeader()->setSectionsClickable(true);
    // The view does not sort by itself; OnHeaderClicked passes the wish to the controller.
    horizontalHeader()->setSortIndicatorShown(false);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setSectionResizeMode(COLUMN_PROCESS, QHeaderView::Stretch);
    FitColumns();
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &CListCtrl2::OnHeaderClicked);
}

void CListCtrl2::CreateMenu() {
    m_menu = new QMenu(QStringLiteral("Proces list menu"), this);
    for (const MENU_ITEM& item : kMenuItems) {
        if (!item.command) {
            m_menu->addSeparator();
            continue;
        }
        QAction* action = m_menu->addAction(QString::fromLatin1(item.text));
        action->setData(item.command);
        // The lambda outlives this pass of the loop, so it keeps its own copy of the number.
        const int command = item.command;
        connect(action, &QAction::triggered, this, [this, command] { DoCommand(command); });
    }
}

void CListCtrl2::SetColumnText(int column, const QString& text) {
    // Texts that arrive before Create() has made the model are dropped.
    if (m_model)
        m_model->SetColumnText(column, text);
}

int CListCtrl2::SortModeOfColumn(int column) {
    switch (column) {
    case COLUMN_PROCESS:
        return 0;
    case COLUMN_CPU:
        return 2;
    case COLUMN_AVERAGE_CPU:
        return 4;
    case COLUMN_MEMORY:
        return 6;
    default:
        return -1;
    }
}

void CListCtrl2::OnHeaderClicked(int column) {
    const int mode = SortModeOfColumn(column);
    // The -1 of a column without a sort mode stops here, so clicking its header does nothing.
    if (mode >= 0 && m_controller)
        m_controller->SortDisplayList(mode);
}

// A page of 400 by 300 gives a table of 395 by 275 at (5, 5), ending at y 280; the check boxes
// then sit at y 285, at x 6 and x 206.
void CListCtrl2::Layout() {
    if (!m_page)
        return;
    const int w = m_page->width();
    const int h = m_page->height();
    setGeometry(5, 5, w - 5, h - 25);
    if (QWidget* threads = FindControl(m_page, 1032))
        threads->move(6, h - 15);
    if (QWidget* memory = FindControl(m_page, 1034))
        memory->move(w / 2 + 6, h - 15);
}

// Right click selects the row under the pointer (keeping other selections) and shows
// the menu; below the last row it selects nothing new.
void CListCtrl2::mousePressEvent(QMouseEvent* event) {
    // Only the right button is handled here, as the base class could replace the current selection
    // on a right press.
    if (event->button() != Qt::RightButton) {
        QTableView::mousePressEvent(event);
        return;
    }
    const QModelIndex hit = indexAt(event->position().toPoint());
    if (hit.isValid()) {
        // Select without a clear flag adds the row to the selection, and Rows extends it over all
        // columns.
        selectionModel()->setCurrentIndex(hit,
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    ShowMenuAt(event->globalPosition().toPoint());
}

void CListCtrl2::ShowMenuAt(const QPoint& position) {
    m_menu->exec(position);
}

// The Process column stretches over what the others leave.
void CListCtrl2::FitColumns() {
    // Natural widths are summed first and scaled only if they do not fit. With a total of 400 and
    // a viewport of 420, room is 300, so a column of natural width 80 gets 80 * 300 / 400 = 60.
    int natural[COLUMN_COUNT] = {};
    int total = 0;
    // Starts after the Process column, whose entry in kWidestTexts is null and must not be
    // measured.
    for (int column = COLUMN_PROCESS + 1; column < COLUMN_COUNT; ++column) {
        int widest = fontMetrics().horizontalAdvance(QLatin1String(kWidestTexts[column]));
        if (column == COLUMN_MEMORY)
            widest = std::max(
                widest, fontMetrics().horizontalAdvance(QString::fromUtf16(MEMORY_SATURATED_TEXT)));
        natural[column] = widest + kCellPadding;
        total += natural[column];
    }
    // Kept at 0 or more, since a viewport under 120 pixels would otherwise give negative widths.
    const int room = std::max(0, viewport()->width() - kMinimumProcessWidth);
    for (int column = COLUMN_PROCESS + 1; column < COLUMN_COUNT; ++column)
        setColumnWidth(column, total > room ? natural[column] * room / total : natural[column]);
}

// Cells too narrow for their text show it whole as a tip.
bool CListCtrl2::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::Resize) {
        // The base class handles the resize first; the columns are then fitted to the new viewport
        // width.
        const bool handled = QTableView::viewportEvent(event);
        FitColumns();
        return handled;
    }
    if (event->type() != QEvent::ToolTip)
        return QTableView::viewportEvent(event);
    const auto* help = static_cast<QHelpEvent*>(event);
    const QModelIndex index = indexAt(help->pos());
    const QString text = index.data().toString();
    // Measures with the font the model gives for this cell, since a bold row needs more width than
    // the view's own font suggests.
    const QVariant font = index.data(Qt::FontRole);
    const QFontMetrics metrics(font.isValid() ? font.value<QFont>() : this->font());
    const QRect cell = visualRect(index);
    // A text 60 pixels wide needs 66, so it gets a tip in a cell of 64 but not in one of 66.
    if (index.isValid() && metrics.horizontalAdvance(text) + kCellPadding / 2 > cell.width())
        QToolTip::showText(help->globalPos(), text, viewport(), cell);
    else
        QToolTip::hideText();
    // Reports the event as handled, so the base class does not go on to show a tip of its own.
    return true;
}

void CListCtrl2::keyPressEvent(QKeyEvent* event) {
    // Only Ctrl keys that ShortcutCommand knows are consumed; arrows, paging and other
    // combinations keep their usual effect.
    if ((event->modifiers() & Qt::ControlModifier) && ShortcutCommand(event->key()))
        return;
    QTableView::keyPressEvent(event);
}

bool CListCtrl2::ShortcutCommand(int key) {
    switch (key) {
    case Qt::Key_A:
        selectAll();
        return true;
    case Qt::Key_K:
        // Sends both commands and lets ActionFor drop the one that does not fit each row. In a
        // mixed selection the processes are handled before the threads.
        DoCommand(KILL_PROCESS);
        DoCommand(KILL_THREAD);
        return true;
    case Qt::Key_C:
        DoCommand(CLONE_PROCESS);
        return true;
    case Qt::Key_M:
        DoCommand(RESUME_THREAD);
        return true;
    case Qt::Key_N:
        DoCommand(SUSPEND_THREAD);
        return true;
    case Qt::Key_P:
        DoCommand(PLOT);
        return true;
    case Qt::Key_R:
        DoCommand(RESTART_PROCESS);
        return true;
    case Qt::Key_S:
        DoCommand(START_PROCESS);
        return true;
    case Qt::Key_T:
        DoCommand(THREAD_PRIORITY);
        return true;
    default:
        return false;
    }
}

void CListCtrl2::DoCommand(int command) {
    // Without a device there is nothing to act on, so no prompt appears either.
    if (!m_controller || !m_controller->GetDevice(0))
        return;
    QList<int> items;
    for (const QModelIndex& index : selectionModel()->selectedRows())
        items.append(index.row());
    // Selection order depends on how the user clicked; sorting makes the prompts follow the table
    // from top to bottom.
    std::sort(items.begin(), items.end());
    // The rows are read once, now: a poll tick during a dialog re-sorts and replaces them.
    std::vector<ACTION_TARGET> targets;
    for (int item : items) {
        // The display list may no longer have a row at this index; such an item is skipped.
        if (const EXECOBJ* row = m_controller->GetDisplayRow(item))
            targets.push_back(TargetOfRow(*row));
    }
    for (const ACTION_TARGET& target : targets)
        ApplyToTarget(command, target);
}

// Each selected row asks its question, as the dialogs always did; the monitor then checks
// the target against the newest records: it may have ended while the dialog was open.
void CListCtrl2::ApplyToTarget(int command, const ACTION_TARGET& target) {
    // Each stays empty unless its command asks for it, and the code below uses that to choose what
    // the request carries. Cancelling a prompt skips this target only; DoCommand goes on with the
    // next.
    std::optional<QString> path;
    std::optional<int> priority;
    if (command == START_PROCESS && !(path = UserPrompts::Current().AskStartPath()))
        return;
    if (command == THREAD_PRIORITY && !(priority = UserPrompts::Current().AskThreadPriority()))
        return;
    // Handled apart because a plot sends no action; ownership of the new key moves to the
    // controller.
    if (command == PLOT) {
        m_controller->AddPlot(MakePlotKey(target));
        return;
    }
    const std::optional<ACTION> action = ActionFor(command, target.has_thread);
    // The command does not concern this kind of row, so the row is passed over silently.
    if (!action)
        return;
    ACTION_REQUEST request;
    request.action = *action;
    if (path) {
        // The longest path accepted is 1023 UTF-16 units; a longer one is dropped rather than cut.
        if (path->size() >= 1024)
            return;
        request.path = path->toStdU16String();
    } else {
        request.target = target;
    }
    if (priority) {
        // Accepts 1 to 255. A 0, which is also what text without digits parses to, sends nothing.
        if (*priority < 1 || *priority > 255)
            return;
        request.priority = *priority;
    }
    m_controller->Monitor().SendAction(request);
}

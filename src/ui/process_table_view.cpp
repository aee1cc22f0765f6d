#include "ui/process_table_view.h"

#include "actions/action.h"
#include "actions/target_check.h"
#include "agent/device.h"
#include "agent/system_summary.h"
#include "base/id_text.h"
#include "model/process.h"
#include "ui/cell_text.h"
#include "ui/control_id.h"
#include "ui/main_window.h"
#include "ui/pages/processes_page.h"
#include "ui/plot_key.h"
#include "ui/qt_text.h"
#include "ui/user_prompts.h"

#include <QAction>
#include <QFontMetrics>
#include <QHeaderView>
#include <QHelpEvent>
#include <QItemSelection>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>
#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

namespace {

// The widest text each figure column shows (a negative 32-bit identifier, the totals
// in the headers, a saturated memory size). When the table is narrower than they need, they share
// what is left beside the Process column's minimum; cut-off cells then show their text as a tip.
const char* const kWidestTexts[COLUMN_COUNT] = {nullptr,   "-2147483648", "CPU 100.00%",
                                                "Avg CPU", "Memory 100%", "Priority"};
// Added to the measured text width of a column; the tip test in viewportEvent counts half of it.
constexpr int kCellPadding = 12;
// Kept free for the Process column by FitColumns before the figure columns get their share.
constexpr int kMinimumProcessWidth = 120;
// Counts only towards PreferredWidth and does not limit how narrow the column may get.
constexpr int kPreferredProcessWidth = 150;

// One line of the context menu. A separator has no text, so command must be tested before text is
// read.
struct MENU_ITEM {
    int command; // 0: separator
    const char* text;
};

// NeedText also takes the command names for its messages from here. The part after the tab is only
// shown in the menu; the keys themselves are handled in ShortcutCommand, so a changed shortcut
// needs both places edited.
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
    // Process 40 gives {40, 0}, and thread 7 of process 40 gives {40, 7}. The id 0 stands for the
    // whole process, so tid is read only when the target has a thread.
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
    case CListCtrl2::START_PROCESS:
        // The kind of row does not matter, because starting a program uses no row.
        return ACTION::START_PROCESS;
    case CListCtrl2::KILL_THREAD:
        return thread_row ? std::optional(ACTION::KILL_THREAD) : std::nullopt;
    case CListCtrl2::SUSPEND_THREAD:
        return thread_row ? std::optional(ACTION::SUSPEND_THREAD) : std::nullopt;
    case CListCtrl2::RESUME_THREAD:
        return thread_row ? std::optional(ACTION::RESUME_THREAD) : std::nullopt;
    case CListCtrl2::THREAD_PRIORITY:
        return thread_row ? std::optional(ACTION::SET_THREAD_PRIORITY) : std::nullopt;
    // PLOT ends up here as well: it is not an action sent to the monitor, so EnableMenuItems and
    // DoCommands treat it on their own.
    default:
        return std::nullopt;
    }
}

// Why a command fits none of the chosen rows, in words.
QString NeedText(std::initializer_list<int> commands) {
    // For {KILL_PROCESS, KILL_THREAD} both flags become true and the name is "Kill Process", taken
    // from the first command. It is then cut to "Kill", giving "Kill needs a selected process or
    // thread". A single SUSPEND_THREAD keeps its full name and gets the hint about showing
    // threads.
    bool process = false;
    bool thread = false;
    QString name;
    for (int command : commands) {
        process = process || ActionFor(command, false);
        thread = thread || ActionFor(command, true);
        for (const MENU_ITEM& item : kMenuItems) {
            if (item.command == command && name.isEmpty())
                name = QString::fromLatin1(item.text)
                           .section(QLatin1Char('\t'), 0, 0)
                           .remove(QLatin1Char('&'));
        }
    }
    // Several commands share one key and differ in their second word, so only the verb fits them
    // all.
    if (commands.size() > 1)
        name = name.section(QLatin1Char(' '), 0, 0);
    if (process && thread)
        return name + QStringLiteral(" needs a selected process or thread");
    if (thread)
        return name + QStringLiteral(" needs a selected thread: tick \"Show Threads\" and "
                                     "choose one of its rows");
    return name + QStringLiteral(" needs a selected process row");
}

} // namespace

CListCtrl2::CListCtrl2() = default;

// The order matters. The model comes before the selection connection, because setModel installs a
// new selection model, and before CreateColumns, because the header has no sections without it.
// m_processFont must be ready by then too, since FitColumns measures with it. The controller
// serves as the model's row source and so must outlive it.
bool CListCtrl2::Create(CDlgKorvane* controller, QWidget* page) {
    m_controller = controller;
    m_page = page;
    setParent(page);
    SetControlId(this, kControlId);
    setGeometry(10, 10, 310, 270);
    m_model = new ProcessTableModel(*controller, this);
    setModel(m_model);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CListCtrl2::RememberSelection);
    setShowGrid(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    setTabKeyNavigation(false);
    m_processFont = font();
    m_processFont.setFamily(QStringLiteral("Arial"));
    m_processFont.setBold(true);
    m_model->SetProcessFont(m_processFont);
    CreateColumns();
    CreateMenu();
    show();
    return true;
}

void CListCtrl2::CreateColumns() {
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setSortIndicatorShown(true);
    horizontalHeader()->setSortIndicator(COLUMN_PROCESS, Qt::AscendingOrder);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setStretchLastSection(false);
    // The Process column takes the width the others leave, so FitColumns sets widths only for the
    // columns after it.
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
        // EnableMenuItems reads the command back from the action's data.
        action->setData(item.command);
        const int command = item.command;
        connect(action, &QAction::triggered, this, [this, command] { DoCommand(command); });
    }
}

void CListCtrl2::SetColumnText(int column, const QString& text) {
    if (m_model)
        m_model->SetColumnText(column, text);
}

// Gives the ascending mode of a column. Modes are even numbers with the lowest bit free for the
// direction: CPU is 2 ascending and 3 descending. Columns that do not sort give -1, which is odd
// and so cannot equal a mode whose lowest bit is cleared.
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

// The correction waits for the event loop, so it runs after the header has handled the click. It
// reads m_sortMode only then and so shows the mode in force at that time.
void CListCtrl2::OnHeaderClicked(int column) {
    const int mode = SortModeOfColumn(column);
    if (mode >= 0 && m_controller)
        m_controller->SortDisplayList(mode);
    // The header flips its arrow on any click, also on columns that do not sort.
    QTimer::singleShot(0, this, [this] { ShowSortOrder(m_sortMode); });
}

void CListCtrl2::ShowSortOrder(int mode) {
    m_sortMode = mode;
    for (int column = 0; column < COLUMN_COUNT; ++column) {
        // Mode 5 becomes 4 without its lowest bit, which is the Avg CPU column; the bit itself
        // then selects the descending arrow. A mode that matches no column leaves the arrow as it
        // is.
        if (SortModeOfColumn(column) == (mode & ~1)) {
            horizontalHeader()->setSortIndicator(column, (mode & 1) ? Qt::DescendingOrder
                                                                    : Qt::AscendingOrder);
            return;
        }
    }
}

// The filter row above the table: the filter, its match count, then the outcome of the
// last command.
void CListCtrl2::Layout() {
    if (!m_page)
        return;
    const int w = m_page->width();
    const int h = m_page->height();
    constexpr int kTop = 30;
    QWidget* filter = FindControl(m_page, CPropPageProcesses::kFilterId);
    QWidget* count = FindControl(m_page, CPropPageProcesses::kCountId);
    QWidget* outcome = FindControl(m_page, CPropPageProcesses::kOutcomeId);
    if (filter && count && outcome) {
        // A third of the page, within limits: a width of 600 gives 200, 300 gives 140 and 900
        // gives 260.
        const int filter_width = std::clamp(w / 3, 140, 260);
        // Room for a fixed long text rather than the current one, so the outcome beside it does
        // not shift as the count changes.
        const int count_width =
            count->fontMetrics().horizontalAdvance(QStringLiteral("88888 of 88888 processes")) + 8;
        filter->setGeometry(5, 3, filter_width, kTop - 6);
        count->setGeometry(filter_width + 12, 3, count_width, kTop - 6);
        const int outcome_x = filter_width + 12 + count_width + 6;
        // On a narrow page nothing may be left for the outcome; its width then stops at zero
        // instead of going negative.
        outcome->setGeometry(outcome_x, 3, std::max(0, w - outcome_x - 5), kTop - 6);
    }
    // On a page 400 high the table covers 30 to 380 and the check boxes start at 385, filling the
    // last 15 pixels.
    setGeometry(5, kTop, w - 5, h - 20 - kTop);
    if (QWidget* threads = FindControl(m_page, 1032))
        threads->move(6, h - 15);
    if (QWidget* memory = FindControl(m_page, 1034))
        memory->move(w / 2 + 6, h - 15);
}

// Right click on a row outside the selection selects that row alone, so a row chosen
// earlier and forgotten cannot get the command too; on a selected row the selection
// stays. Below the last row it selects nothing new.
void CListCtrl2::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::RightButton) {
        QTableView::mousePressEvent(event);
        return;
    }
    const QModelIndex hit = indexAt(event->position().toPoint());
    if (hit.isValid() && !selectionModel()->isRowSelected(hit.row(), QModelIndex())) {
        // This emits selectionChanged at once, so RememberSelection has updated m_chosen before
        // the menu below decides which items to enable.
        selectionModel()->setCurrentIndex(hit, QItemSelectionModel::ClearAndSelect |
                                                   QItemSelectionModel::Rows);
    }
    ShowMenuAt(event->globalPosition().toPoint());
}

void CListCtrl2::ShowMenuAt(const QPoint& position) {
    // Has to come before exec, which returns only when the menu has closed.
    EnableMenuItems();
    m_menu->exec(position);
}

// Commands that fit none of the chosen rows are greyed out rather than dropped after
// asking for a value.
void CListCtrl2::EnableMenuItems() {
    bool process = false;
    bool thread = false;
    for (const ROW_IDENTITY& id : m_chosen)
        (id.thread ? thread : process) = true;
    // Nothing is sent from a past moment.
    const bool device =
        m_controller && m_controller->GetDevice(0) && !m_controller->Monitor().IsShowingPast();
    for (QAction* action : m_menu->actions()) {
        if (action->isSeparator())
            continue;
        const int command = action->data().toInt();
        bool fits = device;
        if (command == PLOT)
            fits = device && (process || thread);
        else if (command != START_PROCESS)
            fits = device &&
                   ((ActionFor(command, false) && process) || (ActionFor(command, true) && thread));
        action->setEnabled(fits);
    }
}

// Stores the user's selection as identities. It does nothing while m_following is set, because
// rows being removed or selected again by this class would otherwise overwrite the choice that
// FollowSelection needs.
void CListCtrl2::RememberSelection() {
    if (m_following || !m_controller)
        return;
    // A sort click empties the shown list until the next tick: nothing to read then.
    if (m_controller->Monitor().GetDisplayRowCount() != m_model->ItemCount())
        return;
    QList<int> rows;
    for (const QModelIndex& index : selectionModel()->selectedRows())
        rows.append(index.row());
    // selectedRows promises no order; sorting makes questions and requests follow the table from
    // top to bottom.
    std::sort(rows.begin(), rows.end());
    m_chosen.clear();
    for (int row : rows) {
        if (const EXECOBJ* object = m_controller->GetDisplayRow(row))
            m_chosen.push_back(IdentityOfRow(*object));
    }
}

void CListCtrl2::SelectProcess(std::uint32_t pid) {
    m_chosen.clear();
    for (int row = 0, count = m_controller ? m_model->ItemCount() : 0; row < count; ++row) {
        const EXECOBJ* object = m_controller->GetDisplayRow(row);
        if (object && object->kind == EXECOBJ_PROCESS &&
            static_cast<const PROCESS*>(object)->GetProcessId() == pid) {
            m_chosen = {IdentityOfRow(*object)};
            break;
        }
    }
    FollowSelection();
    if (selectionModel()->currentIndex().isValid())
        scrollTo(selectionModel()->currentIndex());
}

// Finds the chosen objects in the list as it is now and selects their rows. Those no longer listed
// drop out of m_chosen, so the list must be filled and the row count set before this is called.
// With nothing chosen it returns without touching the selection.
void CListCtrl2::FollowSelection() {
    if (!m_controller || m_chosen.empty())
        return;
    const std::unordered_set<ROW_IDENTITY, ROW_IDENTITY_HASH> wanted(m_chosen.begin(),
                                                                     m_chosen.end());
    std::vector<ROW_IDENTITY> found;
    QItemSelection selection;
    const int count = m_model->ItemCount();
    int first = -1;
    // Neighbouring rows are joined into one range: chosen rows 2, 3 and 5 of 6 give the ranges 2
    // to 3 and 5 to 5. The loop goes one step past the end, where object is null, so that a range
    // reaching the last row is closed too.
    for (int row = 0; row <= count; ++row) {
        const EXECOBJ* object = row < count ? m_controller->GetDisplayRow(row) : nullptr;
        const bool chosen = object && wanted.count(IdentityOfRow(*object)) > 0;
        if (chosen) {
            found.push_back(IdentityOfRow(*object));
            if (first < 0)
                first = row;
            continue;
        }
        if (first >= 0) {
            selection.select(m_model->index(first, 0), m_model->index(row - 1, COLUMN_COUNT - 1));
            first = -1;
        }
    }
    m_chosen = std::move(found);
    m_following = true;
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    if (!selection.isEmpty())
        selectionModel()->setCurrentIndex(selection.first().topLeft(),
                                          QItemSelectionModel::NoUpdate);
    m_following = false;
}

// Shrinking the table deselects the removed rows. The guard keeps that from reaching m_chosen, so
// the choice survives until FollowSelection looks for it.
void CListCtrl2::SetRowCount(int count) {
    m_following = true;
    m_model->SetItemCount(count);
    m_following = false;
    if (count == 0)
        m_chosen.clear(); // the device is gone
}

// The figure columns fit their widest text in the bold font of process rows, and their
// header with its sort arrow; the Process column takes what is left and is the one that
// narrows. Only below kMinimumProcessWidth do the others give up room too.
int CListCtrl2::NaturalWidth(int column) const {
    // Valid only for the columns after Process, whose entry in kWidestTexts is null. Cells and
    // header are measured separately because their fonts differ, and the wider one decides.
    constexpr int kSortArrowRoom = 18;
    const QFontMetrics cells(m_processFont);
    const QFontMetrics headers(horizontalHeader()->font());
    int widest = cells.horizontalAdvance(QLatin1String(kWidestTexts[column]));
    if (column == COLUMN_MEMORY)
        widest =
            std::max(widest, cells.horizontalAdvance(QString::fromUtf16(MEMORY_SATURATED_TEXT)));
    widest = std::max(widest, headers.horizontalAdvance(QLatin1String(kWidestTexts[column])) +
                                  kSortArrowRoom);
    return widest + kCellPadding;
}

// The width at which every figure column has its natural size and Process its preferred one. The
// scroll bar and both frame edges are added because they lie outside the viewport that FitColumns
// divides.
int CListCtrl2::PreferredWidth() const {
    int total = kPreferredProcessWidth;
    for (int column = COLUMN_PROCESS + 1; column < COLUMN_COUNT; ++column)
        total += NaturalWidth(column);
    return total + verticalScrollBar()->sizeHint().width() + 2 * frameWidth();
}

void CListCtrl2::FitColumns() {
    int natural[COLUMN_COUNT] = {};
    int total = 0;
    for (int column = COLUMN_PROCESS + 1; column < COLUMN_COUNT; ++column) {
        natural[column] = NaturalWidth(column);
        total += natural[column];
    }
    // With a viewport of 420, 300 is left for the figure columns. If they want 400 in total, one
    // that wants 80 gets 80 * 300 / 400 = 60. If the total fits, each keeps its natural width and
    // Process gets the rest.
    const int room = std::max(0, viewport()->width() - kMinimumProcessWidth);
    for (int column = COLUMN_PROCESS + 1; column < COLUMN_COUNT; ++column)
        setColumnWidth(column, total > room ? natural[column] * room / total : natural[column]);
}

// Cells too narrow for their text show it whole as a tip.
bool CListCtrl2::viewportEvent(QEvent* event) {
    // The viewport is also resized when a scroll bar appears or goes, so the columns are fitted
    // again then as well.
    if (event->type() == QEvent::Resize) {
        const bool handled = QTableView::viewportEvent(event);
        FitColumns();
        return handled;
    }
    if (event->type() != QEvent::ToolTip)
        return QTableView::viewportEvent(event);
    const auto* help = static_cast<QHelpEvent*>(event);
    const QModelIndex index = indexAt(help->pos());
    const QString text = index.data().toString();
    // Process rows bring their own bold font, and measuring with the view's font would miss cells
    // that are cut off. An empty answer means the row is drawn in the view's font.
    const QVariant font = index.data(Qt::FontRole);
    const QFontMetrics metrics(font.isValid() ? font.value<QFont>() : this->font());
    const QRect cell = visualRect(index);
    // A text of 90 pixels in a cell of 95 gets a tip, since 90 + 6 is more than 95. Outside the
    // rows the index is invalid and an open tip is closed.
    if (index.isValid() && metrics.horizontalAdvance(text) + kCellPadding / 2 > cell.width())
        QToolTip::showText(help->globalPos(), text, viewport(), cell);
    else
        QToolTip::hideText();
    return true;
}

void CListCtrl2::keyPressEvent(QKeyEvent* event) {
    // The table's own keys win over those of the base class, so Ctrl C clones a process and does
    // not copy a cell. Other keys go on to QTableView.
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
        // One key for both kinds of row: in a mixed selection, processes match the first command
        // and threads the second, and both share one question.
        DoCommands({KILL_PROCESS, KILL_THREAD});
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
    DoCommands({command});
}

// The chosen processes and threads as the device knows them now; one that ended is
// still named, so that the check before sending can say so.
std::vector<ACTION_TARGET> CListCtrl2::ChosenTargets() const {
    std::vector<ACTION_TARGET> targets;
    DEVICE* device = m_controller->GetDevice(0);
    for (const ROW_IDENTITY& id : m_chosen) {
        PROCESS* process = ProcessOfRow(*device, id);
        const EXECOBJ* object = process;
        if (process && id.thread)
            object = process->threads.Find(id.tid);
        if (object)
            targets.push_back(TargetOfRow(*object));
    }
    return targets;
}

void CListCtrl2::Say(const QString& text) {
    m_controller->ShowActionOutcome(ToSTRING(text), true);
}

// One question for every target of a command that cannot be undone.
bool CListCtrl2::Confirm(const char16_t* verb, const std::vector<ACTION_TARGET>& targets) {
    // One target is named in the question itself. Several are counted and listed up to kListed:
    // for 25 targets, 20 lines are followed by "... and 5 more". Returns the answer of AskWarning.
    constexpr std::size_t kListed = 20;
    std::u16string text = verb;
    if (targets.size() == 1) {
        text += u" " + DescribeTarget(targets.front()) + u"?";
    } else {
        text += u" these " + IdText16(static_cast<std::uint32_t>(targets.size())) + u"?\n";
        for (std::size_t i = 0; i < targets.size() && i < kListed; ++i)
            text += u"\n" + DescribeTarget(targets[i]);
        if (targets.size() > kListed)
            text += u"\n... and " + IdText16(static_cast<std::uint32_t>(targets.size() - kListed)) +
                    u" more";
    }
    STRING question;
    question.Assign(text.c_str(), static_cast<std::int32_t>(text.size()));
    return m_controller->AskWarning(question);
}

void CListCtrl2::DoCommands(std::initializer_list<int> commands) {
    if (!m_controller || !m_controller->GetDevice(0) || m_controller->Monitor().IsShowingPast())
        return;
    MONITOR& monitor = m_controller->Monitor();
    if (commands.size() == 1 && *commands.begin() == START_PROCESS) {
        // Starting a program needs no row: asked once, whatever is selected.
        const std::optional<QString> path = UserPrompts::Current().AskStartPath();
        if (!path)
            return;
        if (path->isEmpty() || path->size() >= 1024) {
            Say(QStringLiteral(
                "Start Process needs a path of 1 to 1023 characters; nothing was sent"));
            return;
        }
        ACTION_REQUEST request;
        request.action = ACTION::START_PROCESS;
        request.path = path->toStdU16String();
        monitor.SendAction(request);
        return;
    }
    // Read once, now: a poll tick during a dialog re-sorts and replaces every row.
    const std::vector<ACTION_TARGET> chosen = ChosenTargets();
    if (commands.size() == 1 && *commands.begin() == PLOT) {
        constexpr std::size_t kManyCurves = 50;
        if (chosen.empty())
            Say(QStringLiteral("Plot needs a selected process or thread"));
        if (chosen.size() > kManyCurves) {
            STRING question;
            question.Format(u"Plot %i curves? So many make the graph hard to read and slow "
                            u"to draw.",
                            static_cast<int>(chosen.size()));
            if (!m_controller->AskWarning(question))
                return;
        }
        for (const ACTION_TARGET& target : chosen)
            m_controller->AddPlot(MakePlotKey(target));
        return;
    }
    std::vector<ACTION_REQUEST> requests;
    for (int command : commands) {
        for (const ACTION_TARGET& target : chosen) {
            if (const std::optional<ACTION> action = ActionFor(command, target.has_thread)) {
                ACTION_REQUEST request;
                request.action = *action;
                request.target = target;
                requests.push_back(request);
            }
        }
    }
    if (requests.empty()) {
        Say(NeedText(commands));
        return;
    }
    std::vector<ACTION_TARGET> kills;
    for (const ACTION_REQUEST& request : requests) {
        if (request.action == ACTION::KILL_PROCESS || request.action == ACTION::KILL_THREAD)
            kills.push_back(request.target);
    }
    if (!kills.empty() && !Confirm(u"Kill", kills))
        return;
    if (requests.front().action == ACTION::SET_THREAD_PRIORITY) {
        const std::optional<int> priority = UserPrompts::Current().AskThreadPriority();
        if (!priority)
            return;
        if (*priority < 1 || *priority > 255) {
            Say(QStringLiteral("A thread priority is a number from 1 to 255; nothing was sent"));
            return;
        }
        for (ACTION_REQUEST& request : requests)
            request.priority = *priority;
    }
    // The monitor checks each target against the newest records: it may have ended
    // while a question was open.
    for (const ACTION_REQUEST& request : requests)
        monitor.SendAction(request);
}

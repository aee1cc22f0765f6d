#include "ui/list_ctrl2.h"

#include "agent/device.h"
#include "model/execobj.h"
#include "ui/cell_text.h"
#include "ui/control_id.h"
#include "ui/dlg_korvane.h"
#include "ui/plot_key.h"
#include "ui/qt_text.h"
#include "ui/user_prompts.h"

#include <QAction>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <algorithm>

namespace {

// Wide enough for a negative 32-bit identifier and the totals in the headers.
const int kColumnWidths[COLUMN_COUNT] = {140, 100, 85, 65, 85, 60};

struct MENU_ITEM {
    int command; // 0: separator
    const char* text;
};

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

// {process id, 0} for a process row, {owning process id, thread id} for a thread row.
PLOT_KEY* MakePlotKey(const EXECOBJ& row) {
    auto* key = new PLOT_KEY;
    if (row.kind == EXECOBJ_PROCESS) {
        key->process_id = static_cast<const PROCESS&>(row).GetProcessId();
        return key;
    }
    const auto& thread = static_cast<const THREAD&>(row);
    key->process_id = thread.process ? thread.process->GetProcessId() : 0;
    key->thread_id = thread.GetThreadId();
    return key;
}

} // namespace

CListCtrl2::CListCtrl2() = default;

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
    setTabKeyNavigation(false);
    CreateColumns();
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
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setSortIndicatorShown(false);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setStretchLastSection(false);
    for (int column = 0; column < COLUMN_COUNT; ++column)
        setColumnWidth(column, kColumnWidths[column]);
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
        const int command = item.command;
        connect(action, &QAction::triggered, this, [this, command] { DoCommand(command); });
    }
}

void CListCtrl2::SetColumnText(int column, const QString& text) {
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
    if (mode >= 0 && m_controller)
        m_controller->SortDisplayList(mode);
}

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
    if (event->button() != Qt::RightButton) {
        QTableView::mousePressEvent(event);
        return;
    }
    const QModelIndex hit = indexAt(event->position().toPoint());
    if (hit.isValid()) {
        selectionModel()->setCurrentIndex(hit,
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    ShowMenuAt(event->globalPosition().toPoint());
}

void CListCtrl2::ShowMenuAt(const QPoint& position) {
    m_menu->exec(position);
}

void CListCtrl2::keyPressEvent(QKeyEvent* event) {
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
    if (!m_controller || !m_controller->GetDevice(0))
        return;
    QList<int> items;
    for (const QModelIndex& index : selectionModel()->selectedRows())
        items.append(index.row());
    std::sort(items.begin(), items.end());
    for (int item : items)
        ApplyToRow(command, item);
}

// The device and the row are looked up again after every question: a poll tick during
// the modal dialog may have replaced the rows or ended the connection.
void CListCtrl2::ApplyToRow(int command, int item) {
    std::optional<QString> path;
    std::optional<int> priority;
    if (command == START_PROCESS && !(path = UserPrompts::Current().AskStartPath()))
        return;
    if (command == THREAD_PRIORITY && !(priority = UserPrompts::Current().AskThreadPriority()))
        return;
    DEVICE* device = m_controller->GetDevice(0);
    EXECOBJ* row = m_controller->GetDisplayRow(item);
    if (!device || !row)
        return;
    auto* process = row->kind == EXECOBJ_PROCESS ? static_cast<PROCESS*>(row) : nullptr;
    auto* thread = row->kind == EXECOBJ_THREAD ? static_cast<THREAD*>(row) : nullptr;
    switch (command) {
    case KILL_PROCESS:
        if (process)
            device->KillProcess(process);
        break;
    case START_PROCESS:
        if (path->size() < 1024) {
            const std::u16string units = path->toStdU16String();
            device->StartProcess(units.c_str());
        }
        break;
    case CLONE_PROCESS:
        if (process)
            device->CloneProcess(process);
        break;
    case RESTART_PROCESS:
        if (process)
            device->RestartProcess(process);
        break;
    case KILL_THREAD:
        if (thread)
            device->KillThread(thread);
        break;
    case SUSPEND_THREAD:
        if (thread)
            device->SuspendThread(thread);
        break;
    case RESUME_THREAD:
        if (thread)
            device->ResumeThread(thread);
        break;
    case THREAD_PRIORITY:
        if (thread && *priority >= 1 && *priority <= 255)
            device->SetThreadPriority(thread->GetThreadId(), *priority);
        break;
    case PLOT:
        m_controller->AddPlot(MakePlotKey(*row));
        break;
    default:
        break;
    }
}

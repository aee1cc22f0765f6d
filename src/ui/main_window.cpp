#include "ui/main_window.h"

#include "agent/socket.h"
#include "ui/control_id.h"
#include "ui/dialog_units.h"
#include "ui/edit_url.h"
#include "ui/graph_legend_list.h"
#include "ui/pixmaps.h"
#include "ui/qt_text.h"
#include "ui/user_prompts.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <algorithm>
#include <cstdlib>
#include <ctime>

namespace {

// The client size of the window as first shown, in dialog units.
constexpr int kTemplateWidth = 323;
constexpr int kTemplateHeight = 234;

} // namespace

CDlgKorvane::CDlgKorvane(QWidget* parent) : QDialog(parent), m_monitor(*this) {
    setWindowTitle(QStringLiteral("Vexaro"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(false);
    setWindowIcon(MakeApplicationIcon());
    m_frame = new QFrame(this);
    SetControlId(m_frame, 1048);
    m_frame->setGeometry(DluX(7), DluY(7), DluX(309), DluY(220));
    m_frame->setFrameShape(QFrame::NoFrame);
    m_timeBar = new TimeBar(this);
    m_timeBar->hide();
    InitDialog();
}

CDlgKorvane::~CDlgKorvane() {
    m_monitor.WriteConfig();
    m_lookBack.Close();
    m_monitor.CloseDevice();
    // The pages leave the sheet one by one after the timers are gone: no more tab changes.
    m_sheet->blockSignals(true);
    for (CPropertyPageBase* page : Pages())
        page->SetOwner(nullptr);
}

// The order here is the tab order; AddPlot opens the graphs page by its index 2, so moving a page
// changes what that shows.
std::array<CPropertyPageBase*, 5> CDlgKorvane::Pages() {
    return {&m_devicePage, &m_processesPage, &m_graphsPage, &m_optionsPage, &m_aboutPage};
}

QString CDlgKorvane::ProductWebAddress() {
    return QStringLiteral("https://vexaro.example/");
}

void CDlgKorvane::InitDialog() {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    CreatePages();
    resize(DluX(kTemplateWidth), DluY(kTemplateHeight));
    RecordAnchorMargins();
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    LayoutSheet();
    m_processList.Create(this, &m_processesPage);
    // The first size shows every column header whole: the table sits inside the frame's
    // margins, the sheet's page and its own offset.
    const int table_margin = 2 * DluX(7) + 24;
    if (m_processList.PreferredWidth() + table_margin > width())
        resize(m_processList.PreferredWidth() + table_margin, height());
    m_processList.Layout();
    const QSize page = GraphCreationSize();
    if (m_graph.Create(&m_graphsPage, m_graphsPage.FixedLegend(), m_monitor.GetGraphStep(), 0, 0,
                       page.width(), page.height()))
        m_graph.Show(true);
    InitTimers();
    InitLookBack();
    if (!SocketStartup())
        return;
    m_devicePage.m_ip->setText(QStringLiteral("127.0.0.1"));
    m_devicePage.m_port->setText(QStringLiteral("8291"));
    m_optionsPage.m_interval->setText(QStringLiteral("1000"));
    m_optionsPage.m_priority->setText(QStringLiteral("100"));
    m_aboutPage.m_url->setText(ProductWebAddress());
    if (auto* version = qobject_cast<QLabel*>(m_aboutPage.Control(1040)))
        version->setText(QStringLiteral("Version %1").arg(2.0, 0, 'f', 2));
    m_monitor.ReadConfig();
    m_monitor.SetAutoReconnect(m_optionsPage.m_reconnect->isChecked());
}

// Curves keep one slot per pixel of this width for good, so it is at least the screen's
// width: a maximised window still shows history across the whole graph.
QSize CDlgKorvane::GraphCreationSize() const {
    // The tab bar and a 4-pixel allowance come off the sheet. A sheet 600 wide on a screen with
    // 1920 available pixels still gives a width of 1920; the height stays that of the sheet.
    const int tabs = m_sheet->tabBar()->sizeHint().height();
    QSize page(m_sheet->width() - 4, m_sheet->height() - tabs - 4);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        page.setWidth(std::max(page.width(), screen->availableGeometry().width()));
    return page;
}

void CDlgKorvane::CreatePages() {
    m_sheet = new CPropSheet(this, this);
    for (CPropertyPageBase* page : Pages()) {
        page->SetOwner(this);
        m_sheet->AddPage(page);
    }
}

void CDlgKorvane::InitTimers() {
    // Only prepares the timers; none starts here. Ids 1, 2 and 4 report to the monitor under their
    // own number, while 3 stays in this class.
    for (int id = 1; id <= kTimerCount; ++id) {
        QTimer& timer = Timer(id);
        timer.setTimerType(Qt::PreciseTimer);
        if (id == kLayoutTimer) {
            // Fires once when control returns to the event loop, so several requests in a row lead
            // to one layout.
            timer.setSingleShot(true);
            timer.setInterval(0);
            connect(&timer, &QTimer::timeout, this, &CDlgKorvane::OnLayoutTimer);
        } else {
            connect(&timer, &QTimer::timeout, this, [this, id] { m_monitor.OnTimer(id); });
        }
    }
}

// Enter must not close the window.
void CDlgKorvane::accept() {}

// Esc must not close it either: a stray key would end the recording.
void CDlgKorvane::keyPressEvent(QKeyEvent* event) {
    // QDialog would treat a plain Esc as reject() and close the window, so the key is consumed
    // before it gets there.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CDlgKorvane::closeEvent(QCloseEvent* event) {
    // With a device the user must agree first: any answer but Yes keeps both window and
    // connection. A pending attempt is dropped without asking.
    if (m_monitor.GetDevice(0) != nullptr) {
        STRING question;
        question.Format(u"Disconnect from %s and save the recording?", m_monitor.DeviceAddress());
        const auto answer = UserPrompts::Current().MessageBox(
            this, ToQString(question), QStringLiteral("Warning"), UserPrompts::Buttons::YesNo,
            UserPrompts::Icon::Warning);
        if (answer != UserPrompts::Answer::Yes) {
            event->ignore();
            return;
        }
        m_monitor.OnConnectButton(); // disconnects: merged logs, report, findings
    } else if (m_monitor.GetConnectionState() == CONNECTION_CONNECTING) {
        m_monitor.OnConnectButton(); // abandons the attempt
    }
    // Turned off last, so that the monitor does not reconnect behind a closed window.
    m_monitor.SetAutoReconnect(false);
    QDialog::closeEvent(event);
}

// In a window 700 wide, a frame at x 10 with width 660 leaves a right margin of 30.
void CDlgKorvane::RecordAnchorMargins() {
    const QRect frame = m_frame->geometry();
    m_rightMargin = width() - (frame.x() + frame.width());
    m_bottomMargin = height() - (frame.y() + frame.height());
}

void CDlgKorvane::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    LayoutAnchoredControls();
}

// The time bar, when shown, takes the bottom of the window below every page.
void CDlgKorvane::LayoutAnchoredControls() {
    if (m_rightMargin < 0 || m_bottomMargin < 0)
        RecordAnchorMargins();
    const QRect frame = m_frame->geometry();
    const int bar = TimeBarHeight();
    const int w = width() - m_rightMargin - frame.x();
    const int h = height() - m_bottomMargin - frame.y() - bar;
    if (w != frame.width() || h != frame.height())
        m_frame->setGeometry(frame.x(), frame.y(), w, h);
    if (bar > 0)
        m_timeBar->setGeometry(frame.x(), frame.y() + h + 2, w, bar - 2);
    LayoutSheet();
    LayoutProcessTable();
    LayoutGraph();
}

// The sheet fills the frame, which keeps equal margins to the window's edges.
void CDlgKorvane::LayoutSheet() {
    if (m_sheet)
        m_sheet->setGeometry(m_frame->geometry());
}

void CDlgKorvane::LayoutProcessTable() {
    m_processList.Layout();
}

void CDlgKorvane::LayoutGraph() {
    m_graph.Layout(*m_graphsPage.Legend());
}

void CDlgKorvane::StartLayoutTimer() {
    Timer(kLayoutTimer).start(0);
}

// Refits the contents only; frame and sheet keep their geometry.
void CDlgKorvane::OnLayoutTimer() {
    LayoutProcessTable();
    LayoutGraph();
}

QWidget* CDlgKorvane::GetControl(int id) const {
    switch (id) {
    case 1000:
        return m_devicePage.m_ip;
    case 1016:
    case 1021:
    case 1023:
    case 1024:
    case 1025:
    case 1054:
        return m_devicePage.Control(id);
    case 1020:
    case 1030:
    case 1031:
        return m_graphsPage.Control(id);
    case 1022:
    case 1033:
    case 1035:
    case 1037:
    case 1041:
    case 1051:
    case 1052:
        return m_optionsPage.Control(id);
    case 1032:
    case 1034:
    case 1049:
        return m_processesPage.Control(id);
    case 1048:
        return m_frame;
    default:
        return nullptr;
    }
}

// Accepts fewer ids than GetControl: 1020, 1023 or 1032, for example, can be looked up but are
// ignored here.
void CDlgKorvane::EnableControl(int id, bool enable) {
    switch (id) {
    case 1000:
    case 1016:
    case 1021:
    case 1054:
    case 1022:
    case 1033:
    case 1035:
    case 1037:
    case 1041:
    case 1051:
    case 1052:
        if (QWidget* control = GetControl(id))
            control->setEnabled(enable);
        break;
    default:
        break;
    }
}

void CDlgKorvane::SetConnectButtonText(int id, const QString& text) {
    if (id != 1015)
        return;
    // Asks the page directly, because GetControl does not list 1015.
    if (auto* button = qobject_cast<QPushButton*>(m_devicePage.Control(1015)))
        button->setText(text);
}

// Dragging any empty part of the window moves it.
void CDlgKorvane::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_dragging = true;
        // Remembers where inside the window it was grabbed. Pressing at (500, 300) with the corner
        // at (450, 280) stores (50, 20); moving to (520, 310) then puts the corner at (470, 290).
        // frameGeometry() is used because move() also places the outer frame.
        m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
        event->accept();
        return;
    }
    QDialog::mousePressEvent(event);
}

void CDlgKorvane::mouseMoveEvent(QMouseEvent* event) {
    // The button state is tested as well, so a release that went elsewhere does not leave the
    // window stuck to the pointer.
    if (m_dragging && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - m_dragOffset);
        event->accept();
        return;
    }
    QDialog::mouseMoveEvent(event);
}

void CDlgKorvane::mouseReleaseEvent(QMouseEvent* event) {
    m_dragging = false;
    QDialog::mouseReleaseEvent(event);
}

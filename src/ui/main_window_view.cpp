// The monitor's front end: settings in the edits, timers, states, texts and messages.
#include "ui/main_window.h"

#include "ui/cell_text.h"
#include "ui/dialogs/loading_progress.h"
#include "ui/graph_legend_list.h"
#include "ui/plot_key.h"
#include "ui/qt_text.h"
#include "ui/shell_open.h"
#include "ui/user_prompts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

namespace {

// The Device page's multi-line texts use CR LF; a label breaks at LF alone.
QString LabelText(const STRING& text) {
    // "a\r\nb" becomes "a\nb"; a lone LF stays as it is.
    return ToQString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// A missing control, or one that is not a label, is skipped, because qobject_cast gives null for
// both.
void SetLabel(QWidget* control, const QString& text) {
    if (auto* label = qobject_cast<QLabel*>(control))
        label->setText(text);
}

} // namespace

// GetSetting and SetSetting dereference the result directly, so each MONITOR_SETTING passed to
// them must have a case here.
QLineEdit* CDlgKorvane::SettingEdit(MONITOR_SETTING which) const {
    switch (which) {
    case MONITOR_SETTING::Ip:
        return m_devicePage.m_ip;
    case MONITOR_SETTING::Port:
        return m_devicePage.m_port;
    case MONITOR_SETTING::Interval:
        return m_optionsPage.m_interval;
    case MONITOR_SETTING::Priority:
        return m_optionsPage.m_priority;
    }
    return nullptr;
}

STRING CDlgKorvane::GetSetting(MONITOR_SETTING which) const {
    return ToSTRING(SettingEdit(which)->text());
}

void CDlgKorvane::SetSetting(MONITOR_SETTING which, const STRING& text) {
    SettingEdit(which)->setText(ToQString(text));
}

void CDlgKorvane::SetCaptureOnServer(bool on) {
    m_optionsPage.SetCaptureCheck(on ? 1 : 0);
}

// A missing check box counts as unchecked.
bool CDlgKorvane::IsShowMemoryChecked() const {
    auto* box = qobject_cast<QCheckBox*>(m_processesPage.Control(1034));
    return box && box->isChecked();
}

// Timer ids run from 1 to kTimerCount; others are ignored here and in StopTimer.
void CDlgKorvane::StartTimer(int id, int milliseconds) {
    if (id >= 1 && id <= kTimerCount)
        Timer(id).start(milliseconds);
}

void CDlgKorvane::StopTimer(int id) {
    if (id >= 1 && id <= kTimerCount)
        Timer(id).stop();
}

void CDlgKorvane::EnableConnectionControls(bool connected) {
    for (int id : {1016, 1021, 1051, 1022, 1037, 1052, 1035, 1033, 1041})
        EnableControl(id, connected);
    // Loading a capture is the one command here that needs the device to be disconnected.
    EnableControl(1054, !connected);
}

// Applies a change of connection to the whole window. The order matters: recordings that no longer
// fit the state are closed first, then the controls are switched, and UpdateLookBack comes last.
// The range check relies on CONNECTION_DISCONNECTED being the lowest state and CONNECTION_FAILED
// the highest.
void CDlgKorvane::ShowConnectionState(int state, const STRING& button, const STRING& window) {
    if (state < CONNECTION_DISCONNECTED || state > CONNECTION_FAILED)
        return;
    SetConnectButtonText(1015, ToQString(button));
    // The address and port stay locked while connecting as well as when connected.
    const bool editable = state == CONNECTION_DISCONNECTED || state == CONNECTION_FAILED;
    EnableControl(1000, editable);
    m_devicePage.m_port->setEnabled(editable);
    m_devicePage.m_recent->setEnabled(editable);
    // An empty text keeps the present caption. The caption is stored because UpdateLookBack
    // replaces the title while a recording is shown and needs this one to restore it.
    if (window.GetLength() > 0) {
        m_liveCaption = ToQString(window);
        setWindowTitle(m_liveCaption);
    }
    // A connection shows the live device, never a recording opened before it.
    if (state == CONNECTION_CONNECTING && m_lookBack.IsActive() && !m_lookBack.IsSession())
        CloseRecording();
    // While the attempt is running its outcome is open, so the other controls keep their state
    // until the next call.
    if (state == CONNECTION_CONNECTING)
        return;
    // The session's past ends with it: a recording opened later shows it whole.
    if (state != CONNECTION_CONNECTED && m_lookBack.IsSession())
        m_lookBack.Close();
    // Must precede UpdateLookBack, which turns 1016 and 1021 off again if the past is showing.
    EnableConnectionControls(state == CONNECTION_CONNECTED);
    // The choice to show memory ends with the connection, so the next one starts with the box
    // unchecked.
    if (state != CONNECTION_CONNECTED) {
        if (auto* box = qobject_cast<QCheckBox*>(m_processesPage.Control(1034)))
            box->setChecked(false);
    }
    UpdateLookBack();
}

// 1041 is enabled exactly when 1035 and 1033 are not. EnableConnectionControls sets all three
// alike, so on connecting this has to run after it to tell them apart.
void CDlgKorvane::ShowRequestTimerState(bool running) {
    EnableControl(1035, !running);
    EnableControl(1033, !running);
    EnableControl(1041, running);
}

void CDlgKorvane::ShowConnectionStatus(const STRING& text) {
    SetLabel(m_devicePage.Control(1023), LabelText(text));
}

// Address "HOST" and text "timed out" give "HOST: timed out" on the status line.
void CDlgKorvane::ShowConnectFailure(const STRING& address, const STRING& text) {
    ShowConnectionStatus(ToSTRING(ToQString(address) + QStringLiteral(": ") + ToQString(text)));
}

void CDlgKorvane::ShowRecentDevices(const std::vector<std::u16string>& devices) {
    m_devicePage.SetRecentDevices(devices);
}

void CDlgKorvane::ShowSortOrder(std::int32_t mode) {
    m_processList.ShowSortOrder(mode);
}

void CDlgKorvane::OnRowsRefilled() {
    m_processList.FollowSelection();
    m_processesPage.ShowMatchCount(m_monitor.GetShownProcessCount(),
                                   m_monitor.GetPresentProcessCount());
}

// The figures of a lost device are cleared, never left to look live; the Connect button
// brings the device back.
void CDlgKorvane::ShowConnectionLost(const STRING& text) {
    ShowConnectionStatus(text);
    // These are the two panels ShowStatusTexts fills, so the next status brings their text back.
    SetLabel(m_devicePage.Control(1024), QString());
    SetLabel(m_devicePage.Control(1025), QString());
    SetConnectButtonText(1015, QStringLiteral("Reconnect"));
}

void CDlgKorvane::OnTickProcessed() {
    OnRowsRefilled();
    // While live, this moves the time bar's count and position on to the newest sample after each
    // tick.
    UpdateLookBack();
}

// A refusal is also a message: the status line sits on the Device page, while most
// commands are given on the Processes page.
void CDlgKorvane::ShowActionOutcome(const STRING& text, bool refused) {
    // Both pages get the text before the message box opens, so it is already in place behind the
    // box.
    ShowConnectionStatus(text);
    m_processesPage.ShowOutcome(ToQString(text));
    if (refused)
        UserPrompts::Current().MessageBox(this, ToQString(text), QStringLiteral("Not sent"),
                                          UserPrompts::Buttons::Ok, UserPrompts::Icon::Warning);
}

void CDlgKorvane::ShowStatusTexts(const STATUS_TEXTS& texts) {
    SetLabel(m_devicePage.Control(1024), LabelText(texts.summary));
    SetLabel(m_devicePage.Control(1025), LabelText(texts.memory_and_cpu));
    // Each label text goes to two places, the graph's fixed legend and the process list's column,
    // so the two show the same figure.
    const QString cpu = ToQString(texts.cpu_label);
    const QString memory = ToQString(texts.memory_label);
    SetLabel(m_graphsPage.Control(1030), cpu);
    m_processList.SetColumnText(COLUMN_CPU, cpu);
    SetLabel(m_graphsPage.Control(1031), memory);
    m_processList.SetColumnText(COLUMN_MEMORY, memory);
}

void CDlgKorvane::SetRowCount(int count) {
    m_processList.SetRowCount(count);
}

void CDlgKorvane::RedrawRows() {
    m_processList.Model()->RedrawRows();
}

int CDlgKorvane::GetSeriesCount() const {
    return m_graph.series.GetCount();
}

// An index without a curve gives a default GRAPH_SERIES. The ids are filled in only for curves
// that have a PLOT_KEY; the CPU and memory curves have none and keep the default ids.
GRAPH_SERIES CDlgKorvane::GetSeries(int index) const {
    const CGraph* curve = m_graph.SeriesAt(index);
    if (!curve)
        return {};
    GRAPH_SERIES series;
    series.key = curve->key;
    if (const PLOT_KEY* plot = m_graphsPage.KeyOfCurve(curve->key)) {
        series.process_id = plot->process_id;
        series.thread_id = plot->thread_id;
    }
    return series;
}

void CDlgKorvane::AddSeries(std::uintptr_t key, std::uint32_t colour, int max) {
    m_graph.AddSeries(key, colour, max);
}

void CDlgKorvane::AddPoint(std::uintptr_t key, int sample_index, int value) {
    m_graph.AddPoint(key, sample_index, value);
}

void CDlgKorvane::RedrawGraph() {
    m_graph.Redraw();
}

void CDlgKorvane::ShowError(const STRING& text) {
    UserPrompts::Current().MessageBox(this, ToQString(text), QStringLiteral("Error"),
                                      UserPrompts::Buttons::Ok, UserPrompts::Icon::Warning);
}

void CDlgKorvane::ShowInvalidInterval(const STRING& text) {
    UserPrompts::Current().MessageBox(this, ToQString(text), QStringLiteral("Invalid interval"),
                                      UserPrompts::Buttons::Ok, UserPrompts::Icon::Warning);
}

// Only Yes gives true; any other answer counts as a refusal.
bool CDlgKorvane::AskWarning(const STRING& text) {
    return UserPrompts::Current().MessageBox(this, ToQString(text), QStringLiteral("Warning"),
                                             UserPrompts::Buttons::YesNo,
                                             UserPrompts::Icon::None) == UserPrompts::Answer::Yes;
}

void CDlgKorvane::AskOpenFile(const STRING& message, const STRING& path) {
    const auto answer =
        UserPrompts::Current().MessageBox(this, ToQString(message), QStringLiteral("Saved"),
                                          UserPrompts::Buttons::YesNo, UserPrompts::Icon::None);
    // The file already exists by now, so any answer but Yes just leaves it unopened.
    if (answer == UserPrompts::Answer::Yes)
        ShellOpen(ToQString(path));
}

// The caller owns the progress object; the window keeps no pointer to it.
std::unique_ptr<PROGRESS> CDlgKorvane::OpenProgress() {
    return std::make_unique<LoadingProgress>(this);
}

// Looking back: the time bar, the recording shown in place of the live device, and the
// graph's cursor.
#include "ui/main_window.h"

#include "ui/qt_text.h"
#include "ui/user_prompts.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>

#include <algorithm>

namespace {

// OnLookBackTimer passes on the time it measured, not this period, so a late tick still counts at
// its real length.
constexpr int kLookBackMs = 250;

} // namespace

// Needs m_timeBar to exist, as the connections take it as their sender. The timer only gets its
// interval here; UpdateLookBack starts and stops it.
void CDlgKorvane::InitLookBack() {
    m_lookBackTimer.setInterval(kLookBackMs);
    connect(&m_lookBackTimer, &QTimer::timeout, this, &CDlgKorvane::OnLookBackTimer);
    connect(m_timeBar, &TimeBar::moved, this, &CDlgKorvane::MoveToMoment);
    connect(m_timeBar, &TimeBar::stepped, this, &CDlgKorvane::StepMoment);
    connect(m_timeBar, &TimeBar::speedChosen, this, &CDlgKorvane::PlayMoments);
    connect(m_timeBar, &TimeBar::markChosen, this, &CDlgKorvane::ChooseMark);
    connect(m_timeBar, &TimeBar::liveChosen, this, &CDlgKorvane::ReturnToLive);
    connect(m_timeBar, &TimeBar::closeChosen, this, &CDlgKorvane::CloseRecording);
    m_graph.on_click = [this](int sample) { OnGraphClicked(sample); };
}

// isVisibleTo(this) ignores whether the window itself is on screen yet, so the height is right
// during an early layout too. A hint of 30 gives 34; a hidden or absent bar gives 0.
int CDlgKorvane::TimeBarHeight() const {
    return m_timeBar && m_timeBar->isVisibleTo(this) ? m_timeBar->sizeHint().height() + 4 : 0;
}

void CDlgKorvane::OpenRecording() {
    const QString path = QDir::toNativeSeparators(UserPrompts::Current().OpenRecordingName(
        this, QDir::current().filePath(QStringLiteral("logs"))));
    if (!path.isEmpty())
        ShowRecording(path);
}

// On failure the error is shown and the graph and time bar stay as they were. Damage alone is no
// failure: the recording is shown and the damage is added to the status line.
bool CDlgKorvane::ShowRecording(const QString& path) {
    std::string error;
    if (!m_lookBack.Open(path.toStdU16String(), error)) {
        ShowError(ToSTRING(QStringLiteral("Cannot open the recording %1: %2")
                               .arg(path, QString::fromStdString(error))));
        return false;
    }
    // Must run before UpdateLookBack, which reads m_wholePoints to choose how the graph's cursor
    // is placed.
    ShowWholeRecording();
    const std::string damage = m_lookBack.Damage();
    ShowConnectionStatus(ToSTRING(damage.empty()
                                      ? QStringLiteral("Showing the recording %1").arg(path)
                                      : QStringLiteral("Showing the recording %1; %2")
                                            .arg(path, QString::fromStdString(damage))));
    UpdateLookBack();
    return true;
}

// A recording opened from disk replaces the graph's curves with its own, one point per
// pixel at most; the session's past uses the curves the graph already has.
void CDlgKorvane::ShowWholeRecording() {
    m_graph.ClearValues();
    // The series are added only when missing, so opening one recording after another reuses them.
    if (!m_graph.FindSeries(GRAPH_CPU_KEY))
        m_graph.AddSeries(GRAPH_CPU_KEY, GRAPH_CPU_COLOUR, 100);
    if (!m_graph.FindSeries(GRAPH_MEMORY_KEY))
        m_graph.AddSeries(GRAPH_MEMORY_KEY, GRAPH_MEMORY_COLOUR, 100);
    const CGraph* curve = m_graph.FindSeries(GRAPH_CPU_KEY);
    // The number of points is limited by both the pixels and the curve's capacity: 1200 pixels
    // with a capacity of 1000 give 1000 points. Without a graph window the width is 0 and one
    // point is still asked for.
    int width = m_graph.window ? m_graph.window->contentsRect().width() : 0;
    if (curve && curve->capacity < width)
        width = curve->capacity;
    std::vector<int> cpu;
    std::vector<int> memory;
    m_lookBack.WholeCurves(width > 1 ? static_cast<std::size_t>(width) : 1, cpu, memory);
    // Above zero, this also marks that the graph holds a whole recording; clicks, the cursor and
    // CloseRecording depend on it. The step below spreads the points: width 601 with 101 points
    // gives 600 / 100 = 6 pixels, and the lower limit of 1 keeps the curve from collapsing.
    m_wholePoints = cpu.size();
    // A short recording spreads over the width too.
    m_graph.step =
        m_wholePoints > 1 ? std::max(1, (width - 1) / static_cast<int>(m_wholePoints - 1)) : 1;
    m_graph.ReplaceValues(GRAPH_CPU_KEY, cpu);
    m_graph.ReplaceValues(GRAPH_MEMORY_KEY, memory);
}

void CDlgKorvane::ShowLookBackError(const std::string& error) {
    if (error.empty())
        return;
    const QString text = QStringLiteral("Looking back: %1").arg(QString::fromStdString(error));
    ShowConnectionStatus(ToSTRING(text));
    m_processesPage.ShowOutcome(text);
}

void CDlgKorvane::MoveToMoment(int index) {
    std::string error;
    // While live, the right end of the slider is the live position, so reaching it does not start
    // looking back. The update puts the bar back in step.
    if (m_lookBack.IsLive() && index >= m_timeBar->Slider()->maximum()) {
        UpdateLookBack();
        return;
    }
    // A negative index becomes 0 before the cast, which would otherwise turn -1 into a huge
    // position.
    if (!m_lookBack.MoveTo(index < 0 ? 0 : static_cast<std::size_t>(index), error))
        ShowLookBackError(error);
    UpdateLookBack();
}

void CDlgKorvane::StepMoment(int delta) {
    std::string error;
    if (!m_lookBack.Step(delta, error))
        ShowLookBackError(error);
    // Runs after a failed step too, so the bar shows where the recording really stands.
    UpdateLookBack();
}

void CDlgKorvane::PlayMoments(int speed) {
    m_lookBack.Play(speed);
    // Without the restart, the first tick would also count the time before play was chosen.
    m_lookBackClock.restart();
    UpdateLookBack();
}

void CDlgKorvane::ChooseMark(int mark) {
    if (mark < 0 || static_cast<std::size_t>(mark) >= m_lookBack.Marks().size())
        return;
    // A copy, so the mark's pid stays usable whatever the move does to the list of marks.
    const LOOK_BACK_MARK chosen = m_lookBack.Marks()[static_cast<std::size_t>(mark)];
    std::string error;
    if (!m_lookBack.MoveToMark(static_cast<std::size_t>(mark), error))
        ShowLookBackError(error);
    UpdateLookBack();
    if (chosen.has_pid && m_lookBack.IsActive()) {
        m_processList.SelectProcess(chosen.pid);
        m_sheet->setCurrentIndex(1);
    }
}

void CDlgKorvane::ReturnToLive() {
    m_lookBack.GoLive();
    UpdateLookBack();
}

void CDlgKorvane::CloseRecording() {
    // Only a whole recording put its own curves in the graph. The session's past is drawn on the
    // live curves, which must survive the close.
    const bool whole = m_wholePoints > 0;
    m_lookBack.Close();
    if (whole) {
        m_graph.ClearValues();
        m_graph.step = m_monitor.GetGraphStep();
        m_wholePoints = 0;
        m_graph.Redraw();
    }
    UpdateLookBack();
}

// Turns the clicked point into a moment: by proportion among m_wholePoints for a whole recording,
// by the point's time for a connected device. With neither, the click does nothing.
void CDlgKorvane::OnGraphClicked(int sample) {
    std::string error;
    bool moved = false;
    if (m_wholePoints > 0) {
        moved = m_lookBack.MoveTo(
            m_lookBack.IndexOfPoint(static_cast<std::size_t>(sample), m_wholePoints), error);
    } else if (m_monitor.GetDevice(0) != nullptr) {
        const std::uint64_t time = m_monitor.GraphPointTime(sample);
        // No time is known for this point, so there is nowhere to move.
        if (time == 0)
            return;
        moved = m_lookBack.MoveToTime(time, error);
    } else {
        return;
    }
    if (!moved)
        ShowLookBackError(error);
    UpdateLookBack();
}

void CDlgKorvane::OnLookBackTimer() {
    const int elapsed = static_cast<int>(m_lookBackClock.restart());
    std::string error;
    m_lookBack.Tick(elapsed, error);
    // The text decides here, not a return value, so whatever error Tick leaves is shown.
    if (!error.empty())
        ShowLookBackError(error);
    UpdateLookBack();
}

// Brings the bar, timer, buttons, caption and cursor in line with m_lookBack and m_monitor. It
// works from their current state, so it can be called after any change, whether that succeeded or
// not.
void CDlgKorvane::UpdateLookBack() {
    const bool connected = m_monitor.GetDevice(0) != nullptr;
    const bool active = m_lookBack.IsActive();
    const bool past = m_monitor.IsShowingPast();
    const bool shown = connected || active;
    if (shown != m_timeBar->isVisibleTo(this)) {
        m_timeBar->setVisible(shown);
        LayoutAnchoredControls();
    }
    // The clock restarts with the timer, so the first tick does not count the time spent idle.
    if (active && !m_lookBackTimer.isActive()) {
        m_lookBackClock.restart();
        m_lookBackTimer.start();
    } else if (!active && m_lookBackTimer.isActive()) {
        m_lookBackTimer.stop();
    }
    // Both buttons act on the live device, so they are off while the past is on screen.
    EnableControl(1016, connected && !past);
    EnableControl(1021, connected && !past);
    if (QWidget* open = m_devicePage.Control(CPropPageDevice::kOpenRecordingId))
        open->setEnabled(!connected);
    if (!shown) {
        setWindowTitle(m_liveCaption);
        m_graph.SetCursor(-1);
        return;
    }
    TimeBar::STATE state;
    state.connected = connected;
    state.live = connected && !past;
    state.speed = m_lookBack.Speed();
    const QString name = QString::fromStdU16String(m_lookBack.Name());
    if (state.live) {
        state.count = m_monitor.RecordedSamples();
        // Live stands on the newest sample: 120 samples give index 119, and none gives 0.
        state.index = state.count > 0 ? state.count - 1 : 0;
        state.title = QStringLiteral("Live: %1").arg(ToQString(m_monitor.DeviceAddress()));
        setWindowTitle(m_liveCaption);
        m_graph.SetCursor(-1);
    } else {
        state.count = static_cast<int>(m_lookBack.Count());
        state.index = static_cast<int>(m_lookBack.Index());
        state.title = m_lookBack.IsSession()
                          ? QStringLiteral("Recording of this session (still recording)")
                          : QStringLiteral("Recording of %1").arg(name);
        m_timeBar->Title()->setToolTip(name);
        setWindowTitle(QStringLiteral("Vexaro: Recording of %1").arg(name));
        // A whole recording maps its index to one of the drawn points; the session's past finds
        // the live curve's point by time.
        m_graph.SetCursor(m_wholePoints > 0
                              ? static_cast<int>(m_lookBack.PointOfIndex(m_wholePoints))
                              : m_monitor.GraphPointAt(m_lookBack.Time()));
    }
    // The index counts from 0 but is shown from 1: index 41 of 120 reads "(42/120)". Without a
    // time the position is left out too.
    state.time = QString::fromStdU16String(MomentText(m_lookBack.Time()));
    if (!state.time.isEmpty())
        state.time += QStringLiteral(" (%1/%2)").arg(state.index + 1).arg(state.count);
    m_timeBar->Show(state);
    m_timeBar->ShowMarks(m_lookBack.Marks());
}

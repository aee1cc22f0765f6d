#pragma once
#include "controller/look_back.h"
#include "controller/monitor.h"
#include "controller/monitor_view.h"
#include "graph/graph_window.h"
#include "ui/pages/about_page.h"
#include "ui/pages/device_page.h"
#include "ui/pages/graphs_page.h"
#include "ui/pages/options_page.h"
#include "ui/pages/processes_page.h"
#include "ui/pages/property_sheet.h"
#include "ui/process_table_model.h"
#include "ui/process_table_view.h"
#include "ui/time_bar.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QPoint>
#include <QTimer>
#include <array>
#include <memory>

class QFrame;
// Only declared here: code that calls AddPlot needs the full type, since unique_ptr must be able
// to delete it.
struct PLOT_KEY;

// The main window and the widget side of the controller: it hosts the sheet with the
// five pages, the process table and the graph, and drives the monitor logic from its
// timers and buttons. The logic itself lives in MONITOR; this class shows its results.
class CDlgKorvane : public QDialog, public MONITOR_VIEW, public ProcessRowSource {
    Q_OBJECT
public:
    // In pixels, unlike the template size in the source file, which is in dialog units.
    static constexpr int kMinimumWidth = 467;
    static constexpr int kMinimumHeight = 400;
    // The one timer the window handles itself; it does not reach MONITOR::OnTimer.
    static constexpr int kLayoutTimer = 3;
    static constexpr int kTimerCount = 4; // 4: the automatic reconnect

    explicit CDlgKorvane(QWidget* parent = nullptr);
    // Writes the configuration, then closes the connection.
    ~CDlgKorvane() override;

    // Null for ids this window does not know.
    QWidget* GetControl(int id) const;
    // Does nothing for ids outside its own list, even for some that GetControl finds.
    void EnableControl(int id, bool enable);
    // Acts only on id 1015.
    void SetConnectButtonText(int id, const QString& text);

    // Page handlers.
    void OnConnectButton() { m_monitor.OnConnectButton(); }
    void RestartServer() { m_monitor.RestartServer(); }
    void ResetDevice() { m_monitor.ResetDevice(); }
    void LoadCapturedData();
    // Asks for a recording folder or capture file and shows it from its first sample.
    void OpenRecording();
    // Shows `path` (a recording folder or capture file); false, after saying why, when
    // it cannot be shown.
    bool ShowRecording(const QString& path);
    void OnStartCapture() { m_monitor.OnStartCapture(); }
    void OnStopCapture() { m_monitor.OnStopCapture(); }
    void RequestSnapshot() { m_monitor.RequestSnapshot(); }
    void OnSetPriority() { m_monitor.OnSetPriority(); }
    bool RestartAgentWithCapture(bool capture_on) {
        return m_monitor.RestartAgentWithCapture(capture_on);
    }
    void OnShowThreads();
    void OnShowMemory();

    // Process table.
    DEVICE* GetDevice(int index) const { return m_monitor.GetDevice(index); }
    // The result may be null, and a poll tick can replace the rows, so copy what is needed before
    // opening a dialog.
    EXECOBJ* GetDisplayRow(int index) const override { return m_monitor.GetDisplayRow(index); }
    int GetRedCpu() const override { return m_monitor.GetRedCpu(); }
    void SortDisplayList(int sort_key) { m_monitor.SortDisplayList(sort_key); }
    void SetRowFilter(const QString& text) { m_monitor.SetRowFilter(text.toStdU16String()); }
    // Plots a process or thread.
    void AddPlot(std::unique_ptr<PLOT_KEY> key);

    // Layout.
    void StartLayoutTimer();
    // These two lay out at once; StartLayoutTimer does both later, from the event loop.
    void LayoutProcessTable();
    void LayoutGraph();

    MONITOR& Monitor() { return m_monitor; }
    LOOK_BACK& LookBack() { return m_lookBack; }
    TimeBar& TimeBarWidget() { return *m_timeBar; }
    // The time bar's handlers.
    void MoveToMoment(int index);
    void StepMoment(int delta);
    void PlayMoments(int speed);
    void ChooseMark(int mark);
    void ReturnToLive();
    void CloseRecording();
    void OnGraphClicked(int sample);
    // Plays on and follows the session's recording; the look-back timer calls it.
    void OnLookBackTimer();
    CPropSheet& Sheet() { return *m_sheet; }
    CListCtrl2& ProcessList() { return m_processList; }
    CGraphWnd2& Graph() { return m_graph; }
    CPropPageDevice& DevicePage() { return m_devicePage; }
    CPropPageProcesses& ProcessesPage() { return m_processesPage; }
    CPropPageGraphs& GraphsPage() { return m_graphsPage; }
    CPropPageOptions& OptionsPage() { return m_optionsPage; }
    CPropPageAbout& AboutPage() { return m_aboutPage; }
    QTimer& Timer(int id) { return m_timers[id - 1]; }

    // The product's web address shown on the About page.
    static QString ProductWebAddress();

    // MONITOR_VIEW
    STRING GetSetting(MONITOR_SETTING which) const override;
    void SetSetting(MONITOR_SETTING which, const STRING& text) override;
    void SetCaptureOnServer(bool on) override;
    // Also gives OnShowMemory its value, so the monitor and the page handler read the same box.
    bool IsShowMemoryChecked() const override;
    void StartTimer(int id, int milliseconds) override;
    void StopTimer(int id) override;
    void ShowConnectionState(int state, const STRING& button, const STRING& window) override;
    void ShowRequestTimerState(bool running) override;
    void ShowConnectionStatus(const STRING& text) override;
    void ShowConnectFailure(const STRING& address, const STRING& text) override;
    void ShowRecentDevices(const std::vector<std::u16string>& devices) override;
    void ShowSortOrder(std::int32_t mode) override;
    void OnRowsRefilled() override;
    bool ToldLossInWords() const override { return true; }
    void ShowConnectionLost(const STRING& text) override;
    void OnTickProcessed() override;
    void ShowActionOutcome(const STRING& text, bool refused) override;
    void ShowStatusTexts(const STATUS_TEXTS& texts) override;
    void SetRowCount(int count) override;
    void RedrawRows() override;
    int GetSeriesCount() const override;
    GRAPH_SERIES GetSeries(int index) const override;
    void AddSeries(std::uintptr_t key, std::uint32_t colour, int max) override;
    void AddPoint(std::uintptr_t key, int sample_index, int value) override;
    void RedrawGraph() override;
    void ShowError(const STRING& text) override;
    void ShowInvalidInterval(const STRING& text) override;
    bool AskWarning(const STRING& text) override;
    void AskOpenFile(const STRING& message, const STRING& path) override;
    std::unique_ptr<PROGRESS> OpenProgress() override;

public slots:
    void accept() override;

protected:
    // Closing while connected finishes the recording as Disconnect does, after asking.
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // The three mouse handlers share m_dragging and m_dragOffset: a press sets them, a move uses
    // them and any release ends the drag.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::array<CPropertyPageBase*, 5> Pages();
    void InitDialog();
    void CreatePages();
    QSize GraphCreationSize() const;
    void InitTimers();
    void InitLookBack();
    void RecordAnchorMargins();
    void LayoutAnchoredControls();
    void LayoutSheet();
    void OnLayoutTimer();
    QLineEdit* SettingEdit(MONITOR_SETTING which) const;
    void EnableConnectionControls(bool connected);
    bool MayReplaceRecordingOf(const QString& capture);
    // Brings the time bar, title, graph cursor and command controls in line with what
    // is shown.
    void UpdateLookBack();
    void ShowWholeRecording();
    void ShowLookBackError(const std::string& error);
    int TimeBarHeight() const;

    CPropPageDevice m_devicePage;
    CPropPageProcesses m_processesPage;
    CPropPageGraphs m_graphsPage;
    CPropPageOptions m_optionsPage;
    CPropPageAbout m_aboutPage;
    QFrame* m_frame = nullptr; // 1048
    int m_rightMargin = -1;
    int m_bottomMargin = -1;
    QTimer m_timers[kTimerCount];
    CListCtrl2 m_processList;
    CGraphWnd2 m_graph;
    // Declared after the widgets it reports to, so it is destroyed before them.
    MONITOR m_monitor;
    // After the monitor: it hands its past device back to it when it goes.
    LOOK_BACK m_lookBack{m_monitor, &OpenMoments};
    TimeBar* m_timeBar = nullptr;
    QTimer m_lookBackTimer;
    QElapsedTimer m_lookBackClock;
    QString m_liveCaption = QStringLiteral("Vexaro");
    std::size_t m_wholePoints = 0; // the graph shows the whole recording in these points
    CPropSheet* m_sheet = nullptr;
    QPoint m_dragOffset;
    bool m_dragging = false;
};

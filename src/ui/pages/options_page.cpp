/*
 * Holds the controls for polling, server priority, capturing and reconnecting, and passes each
 * action to the main window through m_owner. The window reads and writes the interval and priority
 * edits directly as settings. Controls that need a device start disabled and follow the connection
 * state from then on, while the reconnect box can be used at any time. The capture box shows a
 * state that the agent restart has to confirm.
 */
#include "ui/pages/options_page.h"

#include "ui/main_window.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

CPropPageOptions::CPropPageOptions(QWidget* parent) : CPropertyPageBase(tr("Options"), parent) {
    m_interval = Make<QLineEdit>(1035);
    m_priority = Make<QLineEdit>(1037);
    m_capture = Make<QCheckBox>(1051, QStringLiteral("Capture data on server"));
    // Uses clicked and not toggled, so changes made by SetCaptureCheck or by the handler itself do
    // not ask for another restart.
    connect(m_capture, &QCheckBox::clicked, this, &CPropPageOptions::OnCaptureClicked);

    auto* polling = new QGroupBox;
    auto* polling_grid = new QGridLayout(polling);
    polling_grid->addWidget(Make<QLabel>(1036, QStringLiteral("Polling interval in milliseconds")),
                            0, 0, 1, 3);
    polling_grid->addWidget(m_interval, 1, 0);
    polling_grid->addWidget(AddButton<DefaultLookButton>(1033, QStringLiteral("Start Capture"),
                                                         &CPropPageOptions::OnStartCapture),
                            1, 1);
    polling_grid->addWidget(
        AddButton(1041, QStringLiteral("Stop Capture"), &CPropPageOptions::OnStopCapture), 1, 2);

    auto* priority = new QGroupBox;
    auto* priority_grid = new QGridLayout(priority);
    priority_grid->addWidget(
        Make<QLabel>(1038, QStringLiteral("Thread priority for tarvik server on target device")), 0,
        0, 1, 2);
    priority_grid->addWidget(m_priority, 1, 0);
    priority_grid->addWidget(
        AddButton(1052, QStringLiteral("Set Priority"), &CPropPageOptions::OnSetPriority), 1, 1);

    auto* capture = new QGroupBox;
    auto* capture_row = new QHBoxLayout(capture);
    capture_row->addWidget(m_capture);
    capture_row->addStretch(1);
    capture_row->addWidget(
        AddButton(1022, QStringLiteral("Take Snapshot"), &CPropPageOptions::OnSnapshot));

    m_reconnect = Make<QCheckBox>(
        kReconnectId, QStringLiteral("Reconnect automatically when the connection is lost"));
    // Checked before the signal is connected, so this first state is not reported to the monitor;
    // it hears of later changes.
    m_reconnect->setChecked(true);
    connect(m_reconnect, &QCheckBox::toggled, this, &CPropPageOptions::OnReconnectClicked);

    auto* page = new QVBoxLayout(this);
    page->addWidget(polling);
    page->addWidget(priority);
    page->addWidget(capture);
    page->addWidget(m_reconnect);
    page->addStretch(1);
    // All of these ids are in the list of EnableConnectionControls, which enables them on
    // connection. An id added here needs an entry there too, or the control stays off.
    for (int id : {1035, 1033, 1041, 1037, 1052, 1051, 1022})
        Control(id)->setEnabled(false);
}

// Just the low byte counts: 1 checks the box, while 0 and 256 both clear it.
void CPropPageOptions::SetCaptureCheck(int flag) {
    m_capture->setChecked((flag & 0xFF) != 0);
}

// This and the handlers below that pass on a button press do nothing without an owner.
void CPropPageOptions::OnStartCapture() {
    if (m_owner)
        m_owner->OnStartCapture();
}

void CPropPageOptions::OnStopCapture() {
    if (m_owner)
        m_owner->OnStopCapture();
}

void CPropPageOptions::OnSnapshot() {
    if (m_owner)
        m_owner->RequestSnapshot();
}

void CPropPageOptions::OnSetPriority() {
    if (m_owner)
        m_owner->OnSetPriority();
}

// Reads the state from the box itself, so a change from code is passed on just like a click.
void CPropPageOptions::OnReconnectClicked() {
    if (m_owner)
        m_owner->Monitor().SetAutoReconnect(m_reconnect->isChecked());
}

// The box has already toggled; a refused restart puts it back.
void CPropPageOptions::OnCaptureClicked() {
    // Holds the state the user has just asked for. Without an owner the restart is not attempted
    // and the box goes back as well: ticking it then ends with it unticked.
    const bool checked = m_capture->isChecked();
    if (!m_owner || !m_owner->RestartAgentWithCapture(checked))
        m_capture->setChecked(!checked);
}

/*
 * Lays out the controls for connecting to a remote device and passes button clicks on to the
 * owner. The page holds no connection state of its own: each handler makes one call on the owner.
 * Controls are made without a parent and get one from the layouts, so the order in which the
 * layouts are joined matters.
 */
#include "ui/prop_page_device.h"

#include "ui/dlg_korvane.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {

// Long lines wrap at the panel's width, so each stays readable down to the window's
// minimum size.
QLabel* MakeTextPanel(QLabel* label) {
    // Returns the label it was given, so the call can sit inside addWidget.
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setMinimumHeight(93);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

CPropPageDevice::CPropPageDevice(QWidget* parent) : CPropertyPageBase(tr("Device"), parent) {
    auto* group = Make<QGroupBox>(1037, QStringLiteral("Remote Device"));
    auto* grid = new QGridLayout(group);
    m_ip = Make<QLineEdit>(1000);
    m_port = Make<QLineEdit>(1013);
    m_port->setEnabled(false);
    grid->addWidget(Make<QLabel>(1018, QStringLiteral("IP")), 0, 0);
    grid->addWidget(m_ip, 0, 1);
    grid->addWidget(Make<QLabel>(1019, QStringLiteral("Port")), 1, 0);
    grid->addWidget(m_port, 1, 1);
    grid->addWidget(
        AddButton<DefaultLookButton>(1015, QStringLiteral("Connect"), &CPropPageDevice::OnConnect),
        0, 2);
    grid->addWidget(
        AddButton(1021, QStringLiteral("Restart Server"), &CPropPageDevice::OnRestartServer), 1, 2);
    grid->addWidget(
        AddButton(1054, QStringLiteral("Load Captured Data"), &CPropPageDevice::OnLoadCapturedData),
        2, 2);
    grid->addWidget(
        AddButton(1016, QStringLiteral("Reset Device"), &CPropPageDevice::OnResetDevice), 3, 2);
    grid->setColumnStretch(1, 1);

    auto* texts = new QHBoxLayout;
    // Equal stretch factors split the width evenly between the two panels.
    texts->addWidget(MakeTextPanel(Make<QLabel>(1024)), 1);
    texts->addWidget(MakeTextPanel(Make<QLabel>(1025)), 1);

    auto* page = new QVBoxLayout(this);
    page->addWidget(group);
    auto* status = Make<QLabel>(1023);
    status->setWordWrap(true);
    page->addWidget(status);
    page->addLayout(texts);
    page->addStretch(1);
    // Control searches from the page itself, so this has to follow addWidget(group), which makes
    // the group and its buttons descendants of the page.
    Control(1021)->setEnabled(false);
    Control(1016)->setEnabled(false);
}

void CPropPageDevice::OnConnect() {
    // The owner is set after construction through SetOwner; until then a click does nothing.
    if (m_owner)
        m_owner->OnConnectButton();
}

void CPropPageDevice::OnRestartServer() {
    if (m_owner)
        m_owner->RestartServer();
}

void CPropPageDevice::OnResetDevice() {
    if (m_owner)
        m_owner->ResetDevice();
}

void CPropPageDevice::OnLoadCapturedData() {
    if (m_owner)
        m_owner->LoadCapturedData();
}

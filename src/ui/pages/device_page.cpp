/*
 * Builds the page on which the user names a device and connects to it, and passes each button
 * press on to the owning window. The widgets are created under fixed numeric ids, by which the
 * window later finds them to enable them or set their texts, so an id changed here must change
 * there too. The button handlers do nothing until m_owner is set. Recent devices come in through
 * SetRecentDevices, and choosing one only fills the address and port edits; connecting remains a
 * separate step.
 */
#include "ui/pages/device_page.h"

#include "ui/main_window.h"

#include <QComboBox>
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
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setMinimumHeight(93);
    label->setWordWrap(true);
    // Lets the user select the text with the mouse and copy it.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

CPropPageDevice::CPropPageDevice(QWidget* parent) : CPropertyPageBase(tr("Device"), parent) {
    auto* group = Make<QGroupBox>(1037, QStringLiteral("Remote Device"));
    auto* grid = new QGridLayout(group);
    m_ip = Make<QLineEdit>(1000);
    m_port = Make<QLineEdit>(1013);
    // Five digits are enough for the highest port, 65535; the value itself is not checked here.
    m_port->setMaxLength(5);
    m_recent = Make<QComboBox>(kRecentId);
    m_recent->setToolTip(QStringLiteral("Devices connected to before"));
    m_recent->setPlaceholderText(QStringLiteral("Recent"));
    // Sizes the box for about six characters instead of its longest entry, so a long host name
    // does not squeeze the port edit.
    m_recent->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_recent->setMinimumContentsLength(6);
    // activated comes only from the user's choice, so clearing or resetting the box in code does
    // not run OnRecentChosen.
    connect(m_recent, &QComboBox::activated, this, &CPropPageDevice::OnRecentChosen);
    auto* port_row = new QHBoxLayout;
    port_row->setContentsMargins(0, 0, 0, 0);
    port_row->addWidget(m_port, 1);
    port_row->addWidget(m_recent, 1);
    grid->addWidget(Make<QLabel>(1018, QStringLiteral("IP")), 0, 0);
    grid->addWidget(m_ip, 0, 1);
    grid->addWidget(Make<QLabel>(1019, QStringLiteral("Port")), 1, 0);
    grid->addLayout(port_row, 1, 1);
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
    grid->addWidget(AddButton(kOpenRecordingId, QStringLiteral("Open Recording\u2026"),
                              &CPropPageDevice::OnOpenRecording),
                    4, 2);
    grid->setColumnStretch(1, 1);

    auto* texts = new QHBoxLayout;
    texts->addWidget(MakeTextPanel(Make<QLabel>(1024)), 1);
    texts->addWidget(MakeTextPanel(Make<QLabel>(1025)), 1);

    auto* page = new QVBoxLayout(this);
    page->addWidget(group);
    auto* status = Make<QLabel>(1023);
    status->setWordWrap(true);
    page->addWidget(status);
    page->addLayout(texts);
    page->addStretch(1);
    // There is no device yet; the window enables both once it is connected.
    Control(1021)->setEnabled(false);
    Control(1016)->setEnabled(false);
}

void CPropPageDevice::SetRecentDevices(const std::vector<std::u16string>& devices) {
    m_recent->clear();
    for (const std::u16string& device : devices)
        m_recent->addItem(QString::fromStdU16String(device));
    // Adding to an empty box selects the first entry; -1 brings the "Recent" placeholder back.
    m_recent->setCurrentIndex(-1);
}

// "HOST PORT" into the two edits.
void CPropPageDevice::OnRecentChosen(int index) {
    const QString device = m_recent->itemText(index);
    // Splits at the last space: "HOST 8080" has it at 4, giving "HOST" and "8080". Without a
    // space, or with nothing before it, the edits keep their text.
    const int space = device.lastIndexOf(QLatin1Char(' '));
    if (space > 0) {
        m_ip->setText(device.left(space));
        m_port->setText(device.mid(space + 1));
    }
    m_recent->setCurrentIndex(-1);
}

void CPropPageDevice::OnConnect() {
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

void CPropPageDevice::OnOpenRecording() {
    if (m_owner)
        m_owner->OpenRecording();
}

void CPropPageDevice::OnLoadCapturedData() {
    if (m_owner)
        m_owner->LoadCapturedData();
}

#pragma once
#include "ui/pages/page_base.h"

#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// Address and port of the agent, the connection buttons, the status line and the
// device summary.
class CPropPageDevice : public CPropertyPageBase {
    Q_OBJECT
public:
    explicit CPropPageDevice(QWidget* parent = nullptr);

    QLineEdit* m_port = nullptr;   // 1013, editable while not connected
    QLineEdit* m_ip = nullptr;     // 1000
    QComboBox* m_recent = nullptr; // 1061: devices connected to, newest first
    static constexpr int kRecentId = 1061;
    static constexpr int kOpenRecordingId = 1066;

    // Fills the recent list with "HOST PORT" entries.
    void SetRecentDevices(const std::vector<std::u16string>& devices);

private:
    void OnConnect();
    void OnRestartServer();
    void OnResetDevice();
    void OnLoadCapturedData();
    void OnOpenRecording();
    void OnRecentChosen(int index);
};

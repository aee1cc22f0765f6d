#pragma once
#include "ui/pages/page_base.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

// Polling interval, agent priority, capture on the agent and the snapshot button.
class CPropPageOptions : public CPropertyPageBase {
    Q_OBJECT
public:
    explicit CPropPageOptions(QWidget* parent = nullptr);

    // Checked when the low byte of flag is not zero.
    void SetCaptureCheck(int flag);

    QLineEdit* m_priority = nullptr;  // 1037
    QLineEdit* m_interval = nullptr;  // 1035
    QCheckBox* m_reconnect = nullptr; // 1060, on by default
    static constexpr int kReconnectId = 1060;

private:
    void OnStartCapture();
    void OnStopCapture();
    void OnSnapshot();
    void OnSetPriority();
    void OnCaptureClicked();
    void OnReconnectClicked();

    QCheckBox* m_capture = nullptr; // 1051
};

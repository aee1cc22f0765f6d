#pragma once
#include "ui/prop_page_base.h"

class QLabel;
class QLineEdit;
class QPushButton;

// Address and port of the agent, the connection buttons, the status line and the
// device summary.
class CPropPageDevice : public CPropertyPageBase {
    Q_OBJECT
public:
    explicit CPropPageDevice(QWidget* parent = nullptr);

    QLineEdit* m_port = nullptr; // 1013, disabled for good
    QLineEdit* m_ip = nullptr;   // 1000

private:
    void OnConnect();
    void OnRestartServer();
    void OnResetDevice();
    void OnLoadCapturedData();
};

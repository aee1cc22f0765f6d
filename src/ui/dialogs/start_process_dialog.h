#pragma once
#include <QDialog>

class QLineEdit;

// "Start Remote Process": asks for the path of a program on the device.
class CDlgStartProcess : public QDialog {
    Q_OBJECT
public:
    static constexpr int kPathUnits = 1024;

    explicit CDlgStartProcess(QWidget* parent);

    // After OK: the entered path, at most kPathUnits - 1 characters.
    QString Path() const { return m_path; }
    QLineEdit* Edit() const { return m_edit; }

    void accept() override;

private:
    QLineEdit* m_edit = nullptr; // 1039
    QString m_path;
};

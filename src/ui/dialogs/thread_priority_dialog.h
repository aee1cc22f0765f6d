#pragma once
#include <QDialog>

class QLineEdit;

// "Set Thread Priority": asks for a priority number.
class CDlgThreadPriority : public QDialog {
    Q_OBJECT
public:
    explicit CDlgThreadPriority(QWidget* parent);

    // After OK: the entered text read as a number, 0 when it is none.
    int GetPriority() const { return m_priority; }
    QLineEdit* Edit() const { return m_edit; }

    void accept() override;

private:
    QLineEdit* m_edit = nullptr; // 1034
    int m_priority = 0;
};

#pragma once
#include <QDialog>

class QLabel;
class QProgressBar;

// "Loading": a modeless progress window with Cancel, shown during long loops on the
// interface thread (report writing, capture loading). The loop polls Cancelled().
class CDialog1 : public QDialog {
    Q_OBJECT
public:
    explicit CDialog1(QWidget* parent = nullptr);

    void SetText(const QString& text);
    void SetRange(int minimum, int maximum);
    void SetPosition(int position);
    // Lets waiting window events through, so Cancel can be pressed mid-loop.
    void PumpOneStep();
    bool Cancelled() const { return m_cancelled; }
    void ClearCancelled() { m_cancelled = false; }

    QLabel* Label() const { return m_label; }
    QProgressBar* Progress() const { return m_progress; }

    void reject() override;

private:
    QLabel* m_label = nullptr;          // 1054
    QProgressBar* m_progress = nullptr; // 1053
    bool m_cancelled = false;
};

#pragma once
#include "ui/pages/page_base.h"

class QLabel;
class QLineEdit;

// Hosts the process table, the filter above it with its match count and the outcome of
// the last command, and the two check boxes below it; the table places them.
class CPropPageProcesses : public CPropertyPageBase {
    Q_OBJECT
public:
    static constexpr int kFilterId = 1063;
    static constexpr int kCountId = 1064;
    static constexpr int kOutcomeId = 1065;

    explicit CPropPageProcesses(QWidget* parent = nullptr);

    QLineEdit* Filter() const { return m_filter; }
    // "12 of 80 processes" while filtering, "80 processes" otherwise.
    void ShowMatchCount(int shown, int present);
    // The outcome of the last command given, sent or refused.
    void ShowOutcome(const QString& text);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void OnShowThreads();
    void OnShowMemory();
    void OnFilterEdited(const QString& text);

    QLineEdit* m_filter = nullptr;
    QLabel* m_count = nullptr;
    QLabel* m_outcome = nullptr;
};

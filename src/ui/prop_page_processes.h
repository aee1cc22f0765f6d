#pragma once
#include "ui/prop_page_base.h"

// Hosts the process table and the two check boxes below it; the table places them.
class CPropPageProcesses : public CPropertyPageBase {
    Q_OBJECT
public:
    explicit CPropPageProcesses(QWidget* parent = nullptr);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void OnShowThreads();
    void OnShowMemory();
};

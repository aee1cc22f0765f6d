#pragma once
#include <QTabWidget>

class CDlgKorvane;
class CPropertyPageBase;

// The tabbed sheet inside the main window's frame. Every tab change asks the controller
// to lay out the process table and the graph again.
class CPropSheet : public QTabWidget {
    Q_OBJECT
public:
    CPropSheet(CDlgKorvane* owner, QWidget* parent);

    void AddPage(CPropertyPageBase* page);

private:
    CDlgKorvane* m_owner;
};

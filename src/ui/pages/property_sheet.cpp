/*
 * Shows pages as tabs under their titles. Adding the first page already changes the current tab
 * and starts the timer.
 */
#include "ui/pages/property_sheet.h"

#include "ui/main_window.h"
#include "ui/pages/page_base.h"

CPropSheet::CPropSheet(CDlgKorvane* owner, QWidget* parent) : QTabWidget(parent), m_owner(owner) {
    setFocusPolicy(Qt::TabFocus);
    connect(this, &QTabWidget::currentChanged, this, [this] { m_owner->StartLayoutTimer(); });
}

void CPropSheet::AddPage(CPropertyPageBase* page) {
    addTab(page, page->Title());
}

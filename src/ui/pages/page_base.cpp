/*
 * Stores the page's title and passes the parent to QWidget.
 */
#include "ui/pages/page_base.h"

CPropertyPageBase::CPropertyPageBase(const QString& title, QWidget* parent)
    : QWidget(parent), m_title(title) {}

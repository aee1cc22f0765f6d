/*
 * Builds a static page in its constructor: a logo beside a bold name, a label and a web address
 * field, with no behaviour of its own.
 */
#include "ui/pages/about_page.h"

#include "ui/edit_url.h"
#include "ui/pixmaps.h"

#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

CPropPageAbout::CPropPageAbout(QWidget* parent) : CPropertyPageBase(tr("About"), parent) {
    auto* group = Make<QGroupBox>(1046, QStringLiteral("About"));
    auto* logo = Make<QLabel>(1027);
    logo->setPixmap(MakeProductLogo());
    auto* name = Make<QLabel>(1026, QStringLiteral("Vexaro"));
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    m_url = Make<CEditUrl>(1038);

    auto* grid = new QGridLayout(group);
    // The logo spans the three rows that hold the name, label 1040 and the address.
    grid->addWidget(logo, 0, 0, 3, 1, Qt::AlignTop);
    grid->addWidget(name, 0, 1);
    // Created without text, as is m_url; both are filled from outside the constructor.
    grid->addWidget(Make<QLabel>(1040), 1, 1);
    grid->addWidget(m_url, 2, 1);
    grid->setColumnStretch(1, 1);

    auto* page = new QVBoxLayout(this);
    page->addWidget(group);
    page->addStretch(1);
}

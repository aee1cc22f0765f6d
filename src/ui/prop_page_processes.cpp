/*
 * Creates the two check boxes and reports their clicks and the page's resizing to the owner, which
 * handles them.
 */
#include "ui/prop_page_processes.h"

#include "ui/dlg_korvane.h"

#include <QCheckBox>

CPropPageProcesses::CPropPageProcesses(QWidget* parent)
    : CPropertyPageBase(tr("Processes"), parent) {
    auto* threads = Make<QCheckBox>(1032, QStringLiteral("Show Threads"), this);
    auto* memory = Make<QCheckBox>(1034, QStringLiteral("Show Memory"), this);
    // The row below the table is 15 pixels high.
    for (QCheckBox* box : {threads, memory})
        box->setFixedSize(box->sizeHint().width(), 15);
    // The clicked signal is not sent by setChecked, so setting a box from code does not call back
    // into the owner.
    connect(threads, &QCheckBox::clicked, this, &CPropPageProcesses::OnShowThreads);
    connect(memory, &QCheckBox::clicked, this, &CPropPageProcesses::OnShowMemory);
}

void CPropPageProcesses::resizeEvent(QResizeEvent* event) {
    CPropertyPageBase::resizeEvent(event);
    // A resize can arrive before SetOwner.
    if (m_owner)
        m_owner->LayoutProcessTable();
}

void CPropPageProcesses::OnShowThreads() {
    if (m_owner)
        m_owner->OnShowThreads();
}

void CPropPageProcesses::OnShowMemory() {
    if (m_owner)
        m_owner->OnShowMemory();
}

/*
 * Builds the process page's filter, labels and check boxes and forwards their events to the owner,
 * which filters, lays out and redraws. Events that arrive before SetOwner are dropped by the null
 * checks. Make gives each control its id, which is how the table finds and places them.
 */
#include "ui/pages/processes_page.h"

#include "ui/main_window.h"

#include <algorithm>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

CPropPageProcesses::CPropPageProcesses(QWidget* parent)
    : CPropertyPageBase(tr("Processes"), parent) {
    auto* threads = Make<QCheckBox>(1032, QStringLiteral("Show Threads"), this);
    auto* memory = Make<QCheckBox>(1034, QStringLiteral("Show Memory"), this);
    // The row below the table is 15 pixels high.
    for (QCheckBox* box : {threads, memory})
        box->setFixedSize(box->sizeHint().width(), 15);
    // clicked comes from the user's clicks and not from setChecked, so setting a box from code
    // does not call the owner back.
    connect(threads, &QCheckBox::clicked, this, &CPropPageProcesses::OnShowThreads);
    connect(memory, &QCheckBox::clicked, this, &CPropPageProcesses::OnShowMemory);
    m_filter = Make<QLineEdit>(kFilterId, this);
    m_filter->setPlaceholderText(QStringLiteral("Filter by process or thread name"));
    m_filter->setClearButtonEnabled(true);
    // textEdited likewise leaves out setText, so filling the filter from code does not apply it.
    connect(m_filter, &QLineEdit::textEdited, this, &CPropPageProcesses::OnFilterEdited);
    m_count = Make<QLabel>(kCountId, this);
    m_outcome = Make<QLabel>(kOutcomeId, this);
    m_outcome->setTextInteractionFlags(Qt::TextSelectableByMouse);
}

void CPropPageProcesses::ShowMatchCount(int shown, int present) {
    const QString text = m_filter->text().isEmpty()
                             ? QStringLiteral("%1 processes").arg(present)
                             : QStringLiteral("%1 of %2 processes").arg(shown).arg(present);
    // An unchanged text is not set again, which spares the label needless updates.
    if (m_count->text() != text)
        m_count->setText(text);
}

void CPropPageProcesses::ShowOutcome(const QString& text) {
    // The tip keeps the whole text, since the label shows only what fits. The 40-pixel minimum
    // leaves room for a few letters while the label has not been given its width.
    m_outcome->setToolTip(text);
    m_outcome->setText(m_outcome->fontMetrics().elidedText(text, Qt::ElideRight,
                                                           std::max(m_outcome->width(), 40)));
}

void CPropPageProcesses::OnFilterEdited(const QString& text) {
    if (m_owner)
        m_owner->SetRowFilter(text);
}

void CPropPageProcesses::resizeEvent(QResizeEvent* event) {
    CPropertyPageBase::resizeEvent(event);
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

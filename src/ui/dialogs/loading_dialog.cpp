/*
 * Builds a fixed-size progress window that a loop on the interface thread drives. The loop sets
 * text and position and calls PumpOneStep, which lets a Cancel click reach reject; that sets the
 * flag the loop reads through Cancelled.
 */
#include "ui/dialogs/loading_dialog.h"

#include "ui/control_id.h"
#include "ui/dialog_units.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

CDialog1::CDialog1(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Loading"));
    setFixedSize(DluX(305), DluY(93));
    m_label = new QLabel(QStringLiteral("Loading data. Please wait..."), this);
    SetControlId(m_label, 1054);
    m_label->setGeometry(DluX(7), DluY(19), DluX(291), DluY(15));
    m_progress = new QProgressBar(this);
    SetControlId(m_progress, 1053);
    m_progress->setGeometry(DluX(7), DluY(54), DluX(291), DluY(9));
    m_progress->setTextVisible(false);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    SetControlId(cancel, 2);
    cancel->setGeometry(DluX(124), DluY(72), DluX(50), DluY(14));
    connect(cancel, &QPushButton::clicked, this, &CDialog1::reject);
}

void CDialog1::SetText(const QString& text) {
    m_label->setText(text);
}

void CDialog1::SetRange(int minimum, int maximum) {
    m_progress->setRange(minimum, maximum);
}

void CDialog1::SetPosition(int position) {
    m_progress->setValue(position);
}

void CDialog1::PumpOneStep() {
    // Returns once no event is pending or after about 5 ms, so a stream of events can't hold up
    // the work for long.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Cancel (or Esc, or the close box) closes the window at once; the loop notices the flag.
void CDialog1::reject() {
    // Stays set until ClearCancelled, so a reused window must be cleared first.
    m_cancelled = true;
    hide();
}

/*
 * Lays out one edit and two buttons at a fixed size. OK reaches the accept() override because
 * QDialog::accept is virtual, and that override stores the parsed number before the dialog closes;
 * Cancel leaves m_priority as it was.
 */
#include "ui/dialogs/thread_priority_dialog.h"

#include "base/leading_int.h"
#include "ui/place_control.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

CDlgThreadPriority::CDlgThreadPriority(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Set Thread Priority"));
    setFixedSize(DluX(120), DluY(55));
    PlaceControl(new QLabel(QStringLiteral("Priority"), this), 1033, 7, 10, 38, 9);
    m_edit = PlaceControl(new QLineEdit(this), 1034, 47, 7, 66, 12);
    m_edit->setMaxLength(127);
    auto* ok = PlaceControl(new QPushButton(QStringLiteral("OK"), this), 1, 7, 34, 50, 14);
    auto* cancel = PlaceControl(new QPushButton(QStringLiteral("Cancel"), this), 2, 63, 33, 50, 14);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void CDlgThreadPriority::accept() {
    // The local keeps the string alive, since utf16() points into its own buffer.
    const QString text = m_edit->text().left(127);
    m_priority = ParseLeadingInt(reinterpret_cast<const char16_t*>(text.utf16()));
    QDialog::accept();
}

/*
 * Asks for a path in one line edit and keeps it in m_path when the dialog is accepted; Cancel
 * leaves m_path as it was.
 */
#include "ui/dialogs/start_process_dialog.h"

#include "ui/place_control.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

CDlgStartProcess::CDlgStartProcess(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Start Remote Process"));
    setFixedSize(DluX(207), DluY(55));
    PlaceControl(new QLabel(QStringLiteral("Absolute path of executable on remote device"), this),
                 1033, 7, 10, 193, 9);
    m_edit = PlaceControl(new QLineEdit(this), 1039, 7, 20, 193, 12);
    // One less than kPathUnits, which leaves room for a terminating zero in a buffer of that size.
    m_edit->setMaxLength(kPathUnits - 1);
    auto* ok = PlaceControl(new QPushButton(QStringLiteral("OK"), this), 1, 91, 34, 50, 14);
    auto* cancel =
        PlaceControl(new QPushButton(QStringLiteral("Cancel"), this), 2, 150, 33, 50, 14);
    ok->setDefault(true);
    // accept is virtual, so this runs the override below, which stores the path before the dialog
    // closes.
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void CDlgStartProcess::accept() {
    m_path = m_edit->text().left(kPathUnits - 1);
    QDialog::accept();
}

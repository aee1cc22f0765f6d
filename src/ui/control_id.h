#pragma once
#include <QString>
#include <QWidget>

// Controls carry their numeric id as object name, so a page finds its own controls by id
// the way a dialog template would.
inline void SetControlId(QWidget* control, int id) {
    control->setObjectName(QString::number(id));
}

inline int ControlId(const QWidget* control) {
    bool ok = false;
    const int id = control->objectName().toInt(&ok);
    return ok ? id : 0;
}

// Searches below one page only: the same id stands for different controls on different pages.
inline QWidget* FindControl(const QWidget* parent, int id) {
    return parent ? parent->findChild<QWidget*>(QString::number(id)) : nullptr;
}

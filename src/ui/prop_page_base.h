#pragma once
#include "ui/control_id.h"

#include <QWidget>

class CDlgKorvane;

// A page of the main window's sheet: holds controls and forwards their events to the
// controller.
class CPropertyPageBase : public QWidget {
    Q_OBJECT
public:
    explicit CPropertyPageBase(const QString& title, QWidget* parent = nullptr);

    void SetOwner(CDlgKorvane* owner) { m_owner = owner; }
    CDlgKorvane* Owner() const { return m_owner; }
    QString Title() const { return m_title; }
    QWidget* Control(int id) const { return FindControl(this, id); }

protected:
    // Creates a child control of kind T carrying `id`.
    template <typename T, typename... Args> T* Make(int id, Args&&... args) {
        auto* control = new T(std::forward<Args>(args)...);
        SetControlId(control, id);
        return control;
    }

    CDlgKorvane* m_owner = nullptr;

private:
    QString m_title;
};

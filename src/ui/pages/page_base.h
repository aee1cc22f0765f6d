#pragma once
#include "ui/control_id.h"
#include "ui/push_button.h"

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

    // A plain button (or `Button`, e.g. DefaultLookButton) that calls `handler`, a
    // little wider than its text needs.
    template <typename Button = QPushButton, typename Page>
    QPushButton* AddButton(int id, const QString& text, void (Page::*handler)()) {
        QPushButton* button = MakePlainButton(Make<Button>(id, text));
        button->setMinimumWidth(button->sizeHint().width() + 12);
        connect(button, &QPushButton::clicked, static_cast<Page*>(this), handler);
        return button;
    }

    CDlgKorvane* m_owner = nullptr;

private:
    QString m_title;
};

#pragma once
#include "ui/control_id.h"
#include "ui/dialog_units.h"

// Gives a template control its id and its rectangle in dialog units.
template <typename T> T* PlaceControl(T* control, int id, int x, int y, int w, int h) {
    SetControlId(control, id);
    control->setGeometry(DluX(x), DluY(y), DluX(w), DluY(h));
    return control;
}

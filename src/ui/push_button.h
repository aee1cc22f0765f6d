#pragma once
#include <QPushButton>

// Enter never presses a button of the main window, so none is a default button.
inline QPushButton* MakePlainButton(QPushButton* button) {
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

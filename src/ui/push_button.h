#pragma once
#include <QPushButton>
#include <QStyleOptionButton>

// Enter never presses a button of the main window, so none is a default button.
inline QPushButton* MakePlainButton(QPushButton* button) {
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

// Drawn as a default button without being one, so Enter still presses nothing.
class DefaultLookButton : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void initStyleOption(QStyleOptionButton* option) const override {
        QPushButton::initStyleOption(option);
        option->features |= QStyleOptionButton::DefaultButton;
    }
};

#pragma once
#include <QLineEdit>

// A read-only field showing a web address as a link: blue on light grey, a pointing hand,
// no caret, keys ignored; a left click opens the address with the desktop's handler.
class CEditUrl : public QLineEdit {
    Q_OBJECT
public:
    // Longest text handed to the opener; longer texts are cut.
    static constexpr int kMaxOpenLength = 259;

    explicit CEditUrl(QWidget* parent = nullptr);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

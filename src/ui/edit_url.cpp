#include "ui/edit_url.h"

#include "ui/shell_open.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPalette>

CEditUrl::CEditUrl(QWidget* parent) : QLineEdit(parent) {
    setReadOnly(true);
    setFrame(false);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    QPalette colours = palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        colours.setColor(group, QPalette::Text, QColor(0, 0, 255));
        colours.setColor(group, QPalette::Base, QColor(192, 192, 192));
    }
    setPalette(colours);
    setAutoFillBackground(true);
}

// No caret and no selection: the field never takes the focus.
void CEditUrl::focusInEvent(QFocusEvent* event) {
    event->ignore();
}

void CEditUrl::keyPressEvent(QKeyEvent* event) {
    event->accept();
}

// Presses, drags and double clicks would place a caret or select: the field is a link.
void CEditUrl::mousePressEvent(QMouseEvent* event) {
    event->accept();
}

void CEditUrl::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
}

void CEditUrl::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
}

void CEditUrl::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        ShellOpen(text().left(kMaxOpenLength));
    event->accept();
}

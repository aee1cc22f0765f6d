#include "graph/graph_view.h"

#include "graph/graph_window.h"

#include <QMouseEvent>
#include <QPainter>

GraphView::GraphView(CGraphWnd& owner, QWidget* parent) : QFrame(parent), m_owner(owner) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(1);
}

void GraphView::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    const QRect area = contentsRect();
    QPainter painter(this);
    painter.setClipRect(area);
    painter.translate(area.topLeft());
    m_owner.Paint(painter, area.width(), area.height());
}

// A click on the graph does nothing, and it must not reach the page either.
void GraphView::mousePressEvent(QMouseEvent* event) {
    event->accept();
}

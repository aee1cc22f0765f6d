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

// A click reports the sample under it (looking back moves there); it must not reach
// the page either.
void GraphView::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton || !m_owner.on_click)
        return;
    const QRect area = contentsRect();
    const int sample =
        m_owner.SampleAtPixel(event->position().toPoint().x() - area.left(), area.width());
    if (sample >= 0)
        m_owner.on_click(sample);
}

#pragma once
#include <QFrame>

class CGraphWnd;

// The widget the graph window draws on. Qt double-buffers it, so a repaint never shows a
// half-drawn graph.
class GraphView : public QFrame {
    Q_OBJECT
public:
    GraphView(CGraphWnd& owner, QWidget* parent);
    // The drawing area inside the thin edge.
    QSize ClientSize() const { return contentsRect().size(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    CGraphWnd& m_owner;
};

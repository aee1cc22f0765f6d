#pragma once
#include <QListWidget>

// The legend of user plots: a small-icon list whose keys, double click and context menu
// ask the Graphs page to remove plots or change their colour.
class GraphLegendList : public QListWidget {
    Q_OBJECT
public:
    static constexpr int kRemoveGraph = 32787;
    static constexpr int kChangeColour = 32788;

    explicit GraphLegendList(QWidget* parent = nullptr);

    // The "Graph legend menu" pop-up.
    QMenu* Menu() const { return m_menu; }
    // Typing letters does not jump between items.
    void keyboardSearch(const QString&) override {}

signals:
    void RemoveRequested();
    void ChangeColourRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QMenu* m_menu = nullptr;
};

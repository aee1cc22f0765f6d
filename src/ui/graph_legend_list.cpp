/*
 * Turns keys, double clicks and menu picks into two signals and leaves the plots and the items
 * alone. The signals carry no row, so whoever receives them has to work out which items are meant.
 */
#include "ui/graph_legend_list.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>

GraphLegendList::GraphLegendList(QWidget* parent) : QListWidget(parent) {
    setViewMode(QListView::ListMode);
    setIconSize(QSize(16, 16));
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_menu = new QMenu(QStringLiteral("Graph legend menu"), this);
    // The text after the tab is only displayed at the right of the entry; keyPressEvent handles
    // the real keys.
    QAction* remove = m_menu->addAction(QStringLiteral("&Remove Graph\tDEL"));
    remove->setData(kRemoveGraph);
    QAction* colour = m_menu->addAction(QStringLiteral("Change Color\tCtrl C"));
    colour->setData(kChangeColour);
    connect(remove, &QAction::triggered, this, &GraphLegendList::RemoveRequested);
    connect(colour, &QAction::triggered, this, &GraphLegendList::ChangeColourRequested);
}

// A key handled here does not reach the base class, so Ctrl+C asks for a colour instead of copying
// the item's text.
void GraphLegendList::keyPressEvent(QKeyEvent* event) {
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    if (event->key() == Qt::Key_Delete)
        emit RemoveRequested();
    else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        emit ChangeColourRequested();
    else if (ctrl && event->key() == Qt::Key_A)
        selectAll();
    else if (ctrl && event->key() == Qt::Key_C)
        emit ChangeColourRequested();
    else
        QListWidget::keyPressEvent(event);
}

void GraphLegendList::contextMenuEvent(QContextMenuEvent* event) {
    m_menu->exec(event->globalPos());
}

void GraphLegendList::mouseDoubleClickEvent(QMouseEvent* event) {
    QListWidget::mouseDoubleClickEvent(event);
    emit ChangeColourRequested();
}

#pragma once
#include "graph/graph.h"
#include "ui/prop_page_base.h"

#include <QIcon>
#include <QList>
#include <memory>
#include <vector>

class CGraphWnd;
class DEVICE;
class GraphLegendList;
struct PLOT_KEY;

// The graph with its two fixed legend entries, and the legend of user plots.
class CPropPageGraphs : public CPropertyPageBase {
    Q_OBJECT
public:
    explicit CPropPageGraphs(QWidget* parent = nullptr);
    ~CPropPageGraphs() override;

    // Adds a curve in a random colour and, when the process is known, a legend item.
    // False when that process or thread is plotted already; the key then stays with the
    // caller. On true the page owns the key.
    bool AddPlot(DEVICE* device, PLOT_KEY* key, CGraphWnd* graph);
    int MakeSwatch(COLORREF colour);
    void SetItemImage(int item, int image);
    void RemoveSelectedPlots();
    void ChangeColourOfSelected();

    GraphLegendList* Legend() const { return m_legend; }
    int ImageCount() const { return int(m_images.size()); }
    PLOT_KEY* ItemKey(int item) const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    bool IsPlotted(const PLOT_KEY& key) const;
    void AppendItem(const QString& text, PLOT_KEY* key);

    GraphLegendList* m_legend = nullptr; // 1055
    QList<QIcon> m_images;
    CGraphWnd* m_graph = nullptr;
    // Keys of curves without a legend item: their process was gone when plotted.
    std::vector<std::unique_ptr<PLOT_KEY>> m_unlisted;
};

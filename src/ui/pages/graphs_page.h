#pragma once
#include "graph/graph.h"
#include "graph/graph_window.h"
#include "ui/pages/page_base.h"

#include <QIcon>
#include <QList>
#include <cstdint>
#include <memory>
#include <unordered_map>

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
    // False (and the key dropped) when that process or thread is plotted already.
    bool AddPlot(DEVICE* device, std::unique_ptr<PLOT_KEY> key, CGraphWnd* graph);
    int MakeSwatch(COLORREF colour);
    void SetItemImage(int item, int image);
    void RemoveSelectedPlots();
    void ChangeColourOfSelected();

    GraphLegendList* Legend() const { return m_legend; }
    // The fixed curves' squares and labels, for the graph window to paint and place.
    const GRAPH_LEGEND& FixedLegend() const { return m_fixedLegend; }
    int ImageCount() const { return int(m_images.size()); }
    PLOT_KEY* ItemKey(int item) const;
    // The plot whose curve has this key; null for the fixed curves and unknown keys.
    PLOT_KEY* KeyOfCurve(std::uintptr_t curve_key) const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    bool IsPlotted(const PLOT_KEY& key) const;
    void AppendItem(const QString& text, PLOT_KEY* key);

    GraphLegendList* m_legend = nullptr; // 1055
    GRAPH_LEGEND m_fixedLegend;
    QList<QIcon> m_images;
    CGraphWnd* m_graph = nullptr;
    // Every plot's key, with a legend item or without (its process was gone when
    // plotted), by its address: the curve's key and the item's data. Looked up per curve
    // and tick, so by hash, as is what is plotted (pid in the high half, tid in the low).
    std::unordered_map<std::uintptr_t, std::unique_ptr<PLOT_KEY>> m_keys;
    std::unordered_map<std::uint64_t, PLOT_KEY*> m_plotted;
    static std::uint64_t PlottedId(const PLOT_KEY& key);
    void ForgetKey(PLOT_KEY* key);
};

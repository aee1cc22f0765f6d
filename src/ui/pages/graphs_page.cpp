/*
 * Plots single processes and threads on the graph and keeps a legend of them. AddPlot takes
 * ownership of a PLOT_KEY, whose address then identifies the curve everywhere: in the graph, in
 * the legend item's data and in m_keys. m_plotted finds the same key by process and thread, so
 * that a target is not plotted twice. Removing a plot must take it out of the graph and the legend
 * before the key is freed. The CPU and memory curves have fixed legend entries and no PLOT_KEY.
 */
#include "ui/pages/graphs_page.h"

#include "agent/device.h"
#include "graph/graph_window.h"
#include "model/process.h"
#include "ui/colour_contrast.h"
#include "ui/graph_legend_list.h"
#include "ui/main_window.h"
#include "ui/pixmaps.h"
#include "ui/plot_key.h"
#include "ui/qt_text.h"
#include "ui/user_prompts.h"

#include <QLabel>
#include <QListWidgetItem>
#include <cstdlib>

namespace {

constexpr int kKeyRole = Qt::UserRole;

QLabel* MakeLegendLabel(QLabel* label) {
    // Below the graph there are 15 pixels.
    label->setFixedSize(150, 14);
    return label;
}

} // namespace

CPropPageGraphs::CPropPageGraphs(QWidget* parent) : CPropertyPageBase(tr("Graphs"), parent) {
    auto* cpu_square = Make<QLabel>(1028, this);
    cpu_square->setPixmap(MakeSquare(ToQColor(GRAPH_CPU_COLOUR), 10));
    cpu_square->setFixedSize(10, 10);
    auto* memory_square = Make<QLabel>(1029, this);
    memory_square->setPixmap(MakeSquare(ToQColor(GRAPH_MEMORY_COLOUR), 10));
    memory_square->setFixedSize(10, 10);
    m_fixedLegend = {cpu_square, MakeLegendLabel(Make<QLabel>(1030, QStringLiteral("CPU"), this)),
                     memory_square,
                     MakeLegendLabel(Make<QLabel>(1031, QStringLiteral("Memory"), this))};
    m_legend = Make<GraphLegendList>(1055, this);
    connect(m_legend, &GraphLegendList::RemoveRequested, this,
            &CPropPageGraphs::RemoveSelectedPlots);
    connect(m_legend, &GraphLegendList::ChangeColourRequested, this,
            &CPropPageGraphs::ChangeColourOfSelected);
}

// Defined here, where plot_key.h is included, because destroying the unique_ptr values in m_keys
// needs the complete PLOT_KEY.
CPropPageGraphs::~CPropPageGraphs() = default;

void CPropPageGraphs::resizeEvent(QResizeEvent* event) {
    CPropertyPageBase::resizeEvent(event);
    if (m_owner)
        m_owner->LayoutGraph();
}

// Looks the number up and never dereferences it, so a key that is not in m_keys gives null. The
// result stays owned by m_keys.
PLOT_KEY* CPropPageGraphs::KeyOfCurve(std::uintptr_t curve_key) const {
    const auto found = m_keys.find(curve_key);
    return found == m_keys.end() ? nullptr : found->second.get();
}

// The process id fills the upper 32 bits and the thread id the lower: process 5, thread 7 gives
// 21474836487. Widening comes first, as a 32-bit value cannot be shifted by 32.
std::uint64_t CPropPageGraphs::PlottedId(const PLOT_KEY& key) {
    return (std::uint64_t{key.process_id} << 32) | key.thread_id;
}

void CPropPageGraphs::ForgetKey(PLOT_KEY* key) {
    if (!key)
        return;
    const auto plotted = m_plotted.find(PlottedId(*key));
    // A newer key for the same process and thread may have taken this entry, and then it must
    // stay.
    if (plotted != m_plotted.end() && plotted->second == key)
        m_plotted.erase(plotted);
    // Frees the key, so the caller's pointer must not be dereferenced afterwards.
    m_keys.erase(reinterpret_cast<std::uintptr_t>(key));
}

PLOT_KEY* CPropPageGraphs::ItemKey(int item) const {
    const QListWidgetItem* entry = m_legend->item(item);
    return entry ? KeyOfCurve(entry->data(kKeyRole).value<quintptr>()) : nullptr;
}

// An entry in m_plotted is not enough: the graph must still hold the curve. A target whose curve
// is gone can therefore be plotted again.
bool CPropPageGraphs::IsPlotted(const PLOT_KEY& key) const {
    const auto plotted = m_plotted.find(PlottedId(key));
    return m_graph && plotted != m_plotted.end() &&
           m_graph->FindSeries(reinterpret_cast<std::uintptr_t>(plotted->second));
}

// Returns false without a graph or key, or when the target is already plotted; the key passed in
// is then freed on return.
bool CPropPageGraphs::AddPlot(DEVICE* device, std::unique_ptr<PLOT_KEY> owned, CGraphWnd* graph) {
    const QColor fixed[] = {ToQColor(GRAPH_CPU_COLOUR), ToQColor(GRAPH_MEMORY_COLOUR)};
    const QColor curve = MakeCurveColour([] { return std::rand(); }, fixed);
    const int r = curve.red();
    const int g = curve.green();
    const int b = curve.blue();
    // Set before the check, because IsPlotted looks in m_graph.
    m_graph = graph;
    if (!graph || !owned || IsPlotted(*owned))
        return false;
    // The move below empties owned, but the key itself stays at this address.
    PLOT_KEY* key = owned.get();
    m_keys[reinterpret_cast<std::uintptr_t>(key)] = std::move(owned);
    m_plotted[PlottedId(*key)] = key;
    // Red is the lowest byte: red 255, green 128, blue 0 gives 255 + 32768 = 33023.
    const COLORREF colour = COLORREF(r + 256 * g + 65536 * b);
    graph->AddSeries(reinterpret_cast<std::uintptr_t>(key), colour, 100);
    const PROCESS* process = device ? device->FindProcess(key->process_id) : nullptr;
    if (!process)
        return true;
    QString text = QStringLiteral("%1 [pid:%2]")
                       .arg(NameToQString(process->GetName(), NAME_UNITS))
                       .arg(static_cast<int>(key->process_id));
    // Thread id 0 stands for a plot of the process as a whole.
    const THREAD* thread = key->thread_id ? process->threads.Find(key->thread_id) : nullptr;
    if (thread) {
        text += QStringLiteral(" [tid:%1] %2[pri:%3]")
                    .arg(static_cast<int>(key->thread_id))
                    .arg(NameToQString(thread->name, NAME_UNITS))
                    .arg(thread->GetPriority());
    }
    key->image = MakeSwatch(colour);
    AppendItem(text, key);
    return true;
}

void CPropPageGraphs::AppendItem(const QString& text, PLOT_KEY* key) {
    auto* item = new QListWidgetItem(text);
    // The legend is narrow; the whole text is one hover away.
    item->setToolTip(text);
    if (key->image >= 0 && key->image < m_images.size())
        item->setIcon(m_images[key->image]);
    item->setData(kKeyRole, QVariant::fromValue(reinterpret_cast<quintptr>(key)));
    m_legend->addItem(item);
}

// Returns the new swatch's position in m_images. Swatches are only appended while the legend has
// items, so the positions stored in the keys stay valid.
int CPropPageGraphs::MakeSwatch(COLORREF colour) {
    m_images.append(QIcon(MakeSquare(ToQColor(colour), 16)));
    return int(m_images.size()) - 1;
}

void CPropPageGraphs::SetItemImage(int item, int image) {
    QListWidgetItem* entry = m_legend->item(item);
    if (entry && image >= 0 && image < m_images.size())
        entry->setIcon(m_images[image]);
}

// Removing items one by one keeps the others in their order with their icons.
void CPropPageGraphs::RemoveSelectedPlots() {
    // Goes backwards, so taking an item out does not shift those still to be visited.
    for (int i = m_legend->count() - 1; i >= 0; --i) {
        QListWidgetItem* entry = m_legend->item(i);
        if (!entry->isSelected())
            continue;
        // Read while the item still exists, since the item holds the curve's key.
        PLOT_KEY* key = ItemKey(i);
        if (m_graph)
            m_graph->RemoveSeries(reinterpret_cast<std::uintptr_t>(key));
        // takeItem hands the item over to the caller, who has to delete it.
        delete m_legend->takeItem(i);
        ForgetKey(key);
    }
    if (m_legend->count() == 0) {
        if (m_graph)
            m_graph->Layout(*m_legend);
        // With no items left, no legend entry refers to a swatch, so the list can start again from
        // 0.
        m_images.clear();
    }
}

void CPropPageGraphs::ChangeColourOfSelected() {
    // The dialog starts at the colour of the first curve selected.
    QColor current = Qt::black;
    for (int i = 0; i < m_legend->count(); ++i) {
        const PLOT_KEY* key = ItemKey(i);
        const CGraph* curve =
            key && m_graph ? m_graph->FindSeries(reinterpret_cast<std::uintptr_t>(key)) : nullptr;
        if (m_legend->item(i)->isSelected() && curve) {
            current = ToQColor(curve->colour);
            break;
        }
    }
    const std::optional<QColor> chosen = UserPrompts::Current().ChooseColour(this, current);
    // Cancelling the dialog leaves all colours unchanged.
    if (!chosen)
        return;
    const COLORREF colour = RGB(chosen->red(), chosen->green(), chosen->blue());
    for (int i = 0; i < m_legend->count(); ++i) {
        PLOT_KEY* key = ItemKey(i);
        if (!m_legend->item(i)->isSelected() || !m_graph || !key)
            continue;
        if (!m_graph->FindSeries(reinterpret_cast<std::uintptr_t>(key)))
            continue;
        // Each change appends a swatch instead of replacing the old one, which remains until the
        // legend is empty.
        key->image = MakeSwatch(colour);
        SetItemImage(i, key->image);
        m_graph->SetSeriesColour(reinterpret_cast<std::uintptr_t>(key), colour);
    }
}

// Page and table commands that need widgets beyond the monitor logic.
#include "ui/dlg_korvane.h"

#include "ui/plot_key.h"

#include <QCheckBox>

void CDlgKorvane::OnShowThreads() {
    auto* box = qobject_cast<QCheckBox*>(m_processesPage.Control(1032));
    m_monitor.OnShowThreads(box && box->isChecked());
}

void CDlgKorvane::OnShowMemory() {
    m_monitor.OnShowMemory(IsShowMemoryChecked());
}

void CDlgKorvane::AddPlot(PLOT_KEY* key) {
    if (!m_graphsPage.AddPlot(GetDevice(0), key, &m_graph))
        delete key;
    m_sheet->setCurrentIndex(2);
}

void CDlgKorvane::LoadCapturedData() {}

#include "ui/dialogs/loading_progress.h"

#include "ui/qt_text.h"

LoadingProgress::LoadingProgress(QWidget* parent) : m_dialog(parent) {
    m_dialog.SetRange(0, 100);
    m_dialog.ClearCancelled();
    // Pumping lets every event through, so while the work runs nothing but this window
    // may take input: a click elsewhere could end the connection the work is reading.
    m_dialog.setWindowModality(Qt::ApplicationModal);
    m_dialog.show();
}

void LoadingProgress::SetText(const STRING& text) {
    m_dialog.SetText(ToQString(text));
}

void LoadingProgress::SetPosition(int percent) {
    m_dialog.SetPosition(percent);
}

void LoadingProgress::PumpOneEvent() {
    m_dialog.PumpOneStep();
}

bool LoadingProgress::IsCancelled() const {
    return m_dialog.Cancelled();
}

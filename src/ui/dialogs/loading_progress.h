#pragma once
#include "recording/progress.h"
#include "ui/dialogs/loading_dialog.h"

// The "Loading" window as the progress display of long work on the interface thread.
class LoadingProgress : public PROGRESS {
public:
    explicit LoadingProgress(QWidget* parent);

    void SetText(const STRING& text) override;
    void SetPosition(int percent) override;
    void PumpOneEvent() override;
    bool IsCancelled() const override;

    CDialog1& Dialog() { return m_dialog; }

private:
    CDialog1 m_dialog;
};

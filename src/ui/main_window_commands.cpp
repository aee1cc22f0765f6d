// Page and table commands that need widgets beyond the monitor logic.
#include "ui/main_window.h"

#include "controller/replay.h"
#include "ui/plot_key.h"
#include "ui/qt_text.h"
#include "ui/user_prompts.h"

#include <QCheckBox>
#include <QDir>

void CDlgKorvane::OnShowThreads() {
    auto* box = qobject_cast<QCheckBox*>(m_processesPage.Control(1032));
    m_monitor.OnShowThreads(box && box->isChecked());
}

void CDlgKorvane::OnShowMemory() {
    m_monitor.OnShowMemory(IsShowMemoryChecked());
}

void CDlgKorvane::AddPlot(std::unique_ptr<PLOT_KEY> key) {
    m_graphsPage.AddPlot(GetDevice(0), std::move(key), &m_graph);
    m_sheet->setCurrentIndex(2);
}

// A replay records into logs/[name]/, emptied first: a recording already there (an
// earlier replay, or another capture of the same name) is replaced only when the user
// says so.
bool CDlgKorvane::MayReplaceRecordingOf(const QString& capture) {
    STRING name;
    if (!HISTORY::CaptureName(ToSTRING(capture).GetText(), name))
        return true; // the replay itself says why it cannot record
    const QString folder = QDir::current().filePath(QStringLiteral("logs/") + ToQString(name));
    if (QDir(folder).isEmpty(QDir::Files | QDir::NoDotAndDotDot))
        return true;
    const QString question =
        QStringLiteral(
            "The folder %1 already holds a recording.\n\nReplace it with the replay of %2?")
            .arg(QDir::toNativeSeparators(folder), capture);
    return UserPrompts::Current().MessageBox(
               this, question, QStringLiteral("Warning"), UserPrompts::Buttons::YesNo,
               UserPrompts::Icon::Warning) == UserPrompts::Answer::Yes;
}

// Replays a capture file through a device without socket and the recorder, then offers
// the report.
void CDlgKorvane::LoadCapturedData() {
    // The file dialog answers with "/" everywhere; the texts the user sees use the
    // platform's own separator.
    const QString path =
        QDir::toNativeSeparators(UserPrompts::Current().OpenFileName(this, QDir::currentPath()));
    if (path.isEmpty() || !MayReplaceRecordingOf(path))
        return;
    STRING folder;
    REPLAY_END end;
    if (m_monitor.ReplayCapture(ToSTRING(path), folder, &end) && folder.GetLength() > 0) {
        STRING index;
        index.Format(u"%sindex.html", folder);
        STRING message;
        if (end.damage.GetLength() > 0)
            message.Format(u"%s\n\nCreated file:\n\n%s\n\nOpen?", end.damage, index);
        else
            message.Format(u"Created file:\n\n%s\n\nOpen?", index);
        AskOpenFile(message, index);
    }
}

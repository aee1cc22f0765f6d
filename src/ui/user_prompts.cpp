#include "ui/user_prompts.h"

#include "ui/dialogs/start_process_dialog.h"
#include "ui/dialogs/thread_priority_dialog.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace {

// Returns a reference to the pointer, so Install can assign through it.
UserPrompts*& Installed() {
    static UserPrompts* installed = nullptr;
    return installed;
}

} // namespace

// The installed object is not owned and must stay alive until Install replaces it.
UserPrompts& UserPrompts::Current() {
    static DialogPrompts dialogs;
    return Installed() ? *Installed() : dialogs;
}

void UserPrompts::Install(UserPrompts* prompts) {
    Installed() = prompts;
}

UserPrompts::Answer DialogPrompts::MessageBox(QWidget* parent, const QString& text,
                                              const QString& caption, Buttons buttons, Icon icon) {
    QMessageBox box(
        icon == Icon::Warning ? QMessageBox::Warning : QMessageBox::NoIcon, caption, text,
        buttons == Buttons::YesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, parent);
    const int result = box.exec();
    // With a single button there is nothing to choose, so closing the box also counts as Ok.
    if (buttons == Buttons::Ok)
        return Answer::Ok;
    // Whatever is not an explicit Yes counts as No.
    return result == QMessageBox::Yes ? Answer::Yes : Answer::No;
}

QString DialogPrompts::OpenFileName(QWidget* parent, const QString& directory) {
    return QFileDialog::getOpenFileName(
        parent, QString(), directory,
        QStringLiteral("Vexaro capture files (*.vxr);;All Files (*)"));
}

// One dialog for both: a capture file, or the log.csv that marks a recording folder.
QString DialogPrompts::OpenRecordingName(QWidget* parent, const QString& directory) {
    const QString name =
        QFileDialog::getOpenFileName(parent, QStringLiteral("Open Recording"), directory,
                                     QStringLiteral("Recordings (*.vxr log.csv);;All Files (*)"));
    if (QFileInfo(name).fileName().compare(QStringLiteral("log.csv"), Qt::CaseInsensitive) == 0)
        return QFileInfo(name).absolutePath();
    return name;
}

std::optional<QColor> DialogPrompts::ChooseColour(QWidget* parent, const QColor& current) {
    const QColor colour = QColorDialog::getColor(current, parent);
    // Qt reports a cancelled colour dialog as an invalid colour.
    if (!colour.isValid())
        return std::nullopt;
    return colour;
}

std::optional<QString> DialogPrompts::AskStartPath() {
    CDlgStartProcess dialog(nullptr);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.Path();
}

std::optional<int> DialogPrompts::AskThreadPriority() {
    CDlgThreadPriority dialog(nullptr);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.GetPriority();
}

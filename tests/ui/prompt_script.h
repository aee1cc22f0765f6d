#pragma once
#include "ui/user_prompts.h"

#include <QList>
#include <QStringList>
#include <deque>
#include <functional>

// Answers every question from a script and records what was asked, so no test blocks
// on a modal dialog. Installed for the lifetime of the object.
class PromptScript : public UserPrompts {
public:
    struct Message {
        QString text;
        QString caption;
        Buttons buttons;
        Icon icon;
    };

    PromptScript() { UserPrompts::Install(this); }
    ~PromptScript() override { UserPrompts::Install(nullptr); }
    PromptScript(const PromptScript&) = delete;
    PromptScript& operator=(const PromptScript&) = delete;

    Answer MessageBox(QWidget* parent, const QString& text, const QString& caption, Buttons buttons,
                      Icon icon) override;
    QString OpenFileName(QWidget* parent, const QString& directory) override;
    QString OpenRecordingName(QWidget* parent, const QString& directory) override;
    std::optional<QColor> ChooseColour(QWidget* parent, const QColor& current) override;
    std::optional<QString> AskStartPath() override;
    std::optional<int> AskThreadPriority() override;

    // Answers given in order; when a queue is empty: No, cancel.
    std::deque<Answer> answers;
    std::deque<QString> file_names;
    std::deque<QString> recording_names;
    std::deque<std::optional<QColor>> colours;
    std::deque<std::optional<QString>> paths;
    std::deque<std::optional<int>> priorities;

    // Runs while a start path or priority is being asked, as if the dialog were open.
    std::function<void()> while_asking;

    QList<Message> messages;
    QList<QColor> colours_offered; // where each colour dialog started
    int start_path_questions = 0;
    int priority_questions = 0;
};

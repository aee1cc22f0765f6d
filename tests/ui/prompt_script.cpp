/*
 * Stands in for the user's side of the dialogs: each question is noted where the class keeps a
 * record of it, then answered at once from the front of its own queue, or with a refusal when that
 * queue is empty.
 */
#include "prompt_script.h"

namespace {

// Takes the queue by reference, so each answer is used once.
template <typename T> T Next(std::deque<T>& queue, T fallback) {
    if (queue.empty())
        return fallback;
    T value = queue.front();
    queue.pop_front();
    return value;
}

} // namespace

UserPrompts::Answer PromptScript::MessageBox(QWidget*, const QString& text, const QString& caption,
                                             Buttons buttons, Icon icon) {
    messages.append({text, caption, buttons, icon});
    // A box with only OK has one possible answer, so it consumes nothing from `answers`.
    if (buttons == Buttons::Ok)
        return Answer::Ok;
    return Next(answers, Answer::No);
}

QString PromptScript::OpenFileName(QWidget*, const QString&) {
    return Next(file_names, QString());
}

QString PromptScript::OpenRecordingName(QWidget*, const QString&) {
    return Next(recording_names, QString());
}

std::optional<QColor> PromptScript::ChooseColour(QWidget*, const QColor& current) {
    colours_offered.append(current);
    return Next(colours, std::optional<QColor>());
}

std::optional<QString> PromptScript::AskStartPath() {
    ++start_path_questions;
    // Runs before the answer is taken, so the callback can still queue it.
    if (while_asking)
        while_asking();
    return Next(paths, std::optional<QString>());
}

std::optional<int> PromptScript::AskThreadPriority() {
    ++priority_questions;
    if (while_asking)
        while_asking();
    return Next(priorities, std::optional<int>());
}

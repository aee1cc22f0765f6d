#pragma once
#include <QColor>
#include <QString>
#include <optional>

class QWidget;

// Every modal question the program asks, behind one seam so that tests can answer them
// without a blocking dialog.
class UserPrompts {
public:
    enum class Icon { None, Warning };
    enum class Buttons { Ok, YesNo };
    enum class Answer { Ok, Yes, No };

    virtual ~UserPrompts() = default;

    virtual Answer MessageBox(QWidget* parent, const QString& text, const QString& caption,
                              Buttons buttons, Icon icon) = 0;
    // Empty when the user cancelled.
    virtual QString OpenFileName(QWidget* parent, const QString& directory) = 0;
    // A recording folder or a capture file; empty when the user cancelled.
    virtual QString OpenRecordingName(QWidget* parent, const QString& directory) = 0;
    // Starts at `current`.
    virtual std::optional<QColor> ChooseColour(QWidget* parent, const QColor& current) = 0;
    // The path of a program to start; empty optional when cancelled.
    virtual std::optional<QString> AskStartPath() = 0;
    // The priority entered; empty optional when cancelled.
    virtual std::optional<int> AskThreadPriority() = 0;

    // The prompts in use: the real dialogs unless a test installed others.
    static UserPrompts& Current();
    // Installs `prompts` (not owned); null restores the real dialogs.
    static void Install(UserPrompts* prompts);
};

// The real modal dialogs.
class DialogPrompts : public UserPrompts {
public:
    Answer MessageBox(QWidget* parent, const QString& text, const QString& caption, Buttons buttons,
                      Icon icon) override;
    QString OpenFileName(QWidget* parent, const QString& directory) override;
    QString OpenRecordingName(QWidget* parent, const QString& directory) override;
    std::optional<QColor> ChooseColour(QWidget* parent, const QColor& current) override;
    std::optional<QString> AskStartPath() override;
    std::optional<int> AskThreadPriority() override;
};

#pragma once
#include <QString>
#include <functional>

// Opens a file or a web address with the desktop's default handler; never through a
// shell command line. An empty text opens nothing.
void ShellOpen(const QString& target);

// Replaces the opener (tests record instead of launching programs); null restores the
// desktop's handler.
void SetShellOpener(std::function<void(const QString&)> opener);

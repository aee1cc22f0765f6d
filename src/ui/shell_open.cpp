#include "ui/shell_open.h"

#include <QDesktopServices>
#include <QUrl>

namespace {

std::function<void(const QString&)>& Opener() {
    static std::function<void(const QString&)> opener;
    return opener;
}

// Addresses with a scheme open as they are; anything else names a local file.
QUrl ToUrl(const QString& target) {
    const QUrl url(target, QUrl::StrictMode);
    if (url.isValid() && url.scheme().size() > 1)
        return url;
    return QUrl::fromLocalFile(target);
}

} // namespace

void ShellOpen(const QString& target) {
    if (target.isEmpty())
        return;
    if (Opener()) {
        Opener()(target);
        return;
    }
    QDesktopServices::openUrl(ToUrl(target));
}

void SetShellOpener(std::function<void(const QString&)> opener) {
    Opener() = std::move(opener);
}

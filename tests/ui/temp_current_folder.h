#pragma once
#include <QDir>
#include <QTemporaryDir>

// A fresh temporary folder as the current one while the object lives: the window reads
// and writes its settings file, recordings and snapshots there.
class TempCurrentFolder {
public:
    TempCurrentFolder() : m_previous(QDir::currentPath()) { QDir::setCurrent(m_folder.path()); }
    ~TempCurrentFolder() { QDir::setCurrent(m_previous); }
    TempCurrentFolder(const TempCurrentFolder&) = delete;
    TempCurrentFolder& operator=(const TempCurrentFolder&) = delete;

    bool isValid() const { return m_folder.isValid(); }
    QString filePath(const QString& name) const { return m_folder.filePath(name); }

private:
    QTemporaryDir m_folder;
    QString m_previous;
};

#pragma once
// A worker folder (its name has a space) and a records folder inside one temporary folder,
// and a snapshot of every entry under a folder: its bytes, mode and kind.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace quillmar::tests {

struct HookFolders {
    explicit HookFolders(const QString& workName = QStringLiteral("work dir"))
        : work(root.filePath(workName)), records(root.filePath(QStringLiteral("records")))
    {
        QDir().mkpath(work);
    }

    [[nodiscard]] QString inWork(const QString& relative) const { return work + u'/' + relative; }

    QTemporaryDir root;
    QString work;
    QString records;
};

// Relative path → kind, mode and content (a link's target) of everything under `folder`.
inline QMap<QString, QByteArray> snapshot(const QString& folder)
{
    QMap<QString, QByteArray> entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat info {};
        ::lstat(QFile::encodeName(path).constData(), &info);
        QByteArray value = QByteArray::number(info.st_mode, 8) + ':';
        if (S_ISLNK(info.st_mode)) {
            value += QFile::encodeName(QFile::symLinkTarget(path));
        } else if (S_ISREG(info.st_mode)) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                value += file.readAll();
        }
        entries.insert(QDir(folder).relativeFilePath(path), value);
    }
    return entries;
}

inline QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

inline mode_t modeOf(const QString& path)
{
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

} // namespace quillmar::tests

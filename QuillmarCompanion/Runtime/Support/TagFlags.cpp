/*
 * Keeps one flag file per folder under the user's home, with path() as the single source of its
 * name for both writing and removing. Writing is best effort and only logs, while removing throws.
 */
#include "QuillmarCompanion/Runtime/Support/TagFlags.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Support/AtomicFile.h"

#include "models/Foundation/Error.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <optional>

namespace quillmar::runtime::tagflags {

QString path(const QString& folderPath)
{
    // The hash turns a path of any length into one flat file name. It works on the exact text, so
    // "/a/b" and "/a/b/" have different flags, and remove() needs the same spelling write() was
    // given.
    const QByteArray digest = QCryptographicHash::hash(folderPath.toUtf8(), QCryptographicHash::Sha1).toHex();
    return QDir::homePath() + u"/.claude/quillmar-tag/" + QString::fromLatin1(digest) + u".on";
}

void remove(const QString& folder)
{
    QFile flag(path(folder));
    if (!flag.remove())
        throw Error(0, u"The folder's tag flag couldn't be removed: " + flag.errorString());
}

void write(const QString& resolvedFolder)
{
    const QString flag = path(resolvedFolder);
    // A failure here does not stop the start.
    if (!QDir().mkpath(QFileInfo(flag).absolutePath())) {
        qCInfo(lcRuntime).noquote() << u"tag: the folder of the tag flags could not be created";
        return;
    }
    // isSymLink() examines the link itself, so a dangling link is caught too.
    if (QFileInfo(flag).isSymLink()) {
        qCWarning(lcRuntime).noquote() << u"tag: the flag " + QFileInfo(flag).fileName()
                                              + u" is a symbolic link; it was left as it is";
        return;
    }
    if (!writeFileAtomically(flag, (resolvedFolder + u'\n').toUtf8(), std::nullopt))
        qCInfo(lcRuntime).noquote() << u"tag: the flag " + QFileInfo(flag).fileName() + u" could not be written";
}

} // namespace quillmar::runtime::tagflags

#include "QuillmarCompanion/Runtime/Remote/SpawnKeys.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "models/Foundation/Paths.h"
#include "models/Foundation/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillmar::runtime::SpawnKeys {

namespace {

QString systemReason()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Creates the owner-only folder at `path`; an existing one must be a real folder owned by
// this user and is narrowed to 0700. Throws `SpawnKeyError`.
void ensurePrivateFolder(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        throw SpawnKeyError(SpawnKeyErrorCode::fileSystem, u"could not create " + path + u": " + systemReason());
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        throw SpawnKeyError(SpawnKeyErrorCode::fileSystem, path + u" is not a folder owned by this user");
    if ((info.st_mode & 07777) != 0700 && ::chmod(native.constData(), 0700) != 0)
        throw SpawnKeyError(SpawnKeyErrorCode::fileSystem, u"could not make " + path + u" private: " + systemReason());
}

// Writes `bytes` into a new exclusive file at `path` with mode 0600 whatever the file-creation
// mask; false (and the partial file removed) when any step fails.
bool writeExclusive(const QString& path, const QByteArray& bytes)
{
    std::unique_ptr<QFile> file;
    try {
        file = paths::createExclusiveFile(path);
    } catch (const Error&) {
        return false;
    }
    const bool written = ::fchmod(file->handle(), 0600) == 0 && file->write(bytes) == bytes.size() && file->flush();
    file->close();
    const bool closed = written && file->error() == QFileDevice::NoError;
    if (!closed)
        QFile::remove(path);
    return closed;
}

QString keyFileName(const QString& name)
{
    return QString(name).replace(u'/', u'_') + u".key";
}

QString privateSubfolder(QStringView name)
{
    return paths::privateTemporaryFolder() + u'/' + name;
}

} // namespace

QString remoteKeysFolder()
{
    return privateSubfolder(kRemoteKeysFolder);
}

QString spawnKeyPath(const QString& spawnName)
{
    return remoteKeysFolder() + u'/' + keyFileName(spawnName);
}

std::optional<QString> stageSpawnKey(const QString& keyText, const QString& spawnName)
{
    QString path;
    try {
        const QString folder = remoteKeysFolder();
        ensurePrivateFolder(folder);
        path = folder + u'/' + keyFileName(spawnName);
    } catch (const Error&) {
        return std::nullopt;
    }
    QString text = keyText;
    if (!text.endsWith(u'\n'))
        text += u'\n';
    // An earlier file (or anything planted there) goes; the new one is created exclusively,
    // so a link put back in between is refused rather than followed.
    ::unlink(QFile::encodeName(path).constData());
    if (!writeExclusive(path, text.toUtf8()))
        return std::nullopt;
    return path;
}

void removeStagedSpawnKey(const QString& spawnName)
{
    QString path;
    try {
        path = spawnKeyPath(spawnName);
    } catch (const Error& error) {
        throw SpawnKeyError(SpawnKeyErrorCode::fileSystem, error.message());
    }
    if (::unlink(QFile::encodeName(path).constData()) != 0)
        throw SpawnKeyError(SpawnKeyErrorCode::fileSystem, u"could not remove " + path + u": " + systemReason());
}

int sweepStagedSpawnKeys(Date cutoff)
{
    // Nothing was staged when the private temporary folder is missing; the sweep makes none.
    if (!paths::privateTemporaryFolderExists())
        return 0;
    QString folder;
    try {
        folder = remoteKeysFolder();
    } catch (const Error&) {
        return 0;
    }
    const QDir dir(folder);
    if (!dir.exists())
        return 0;
    int removed = 0;
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (QFileInfo(name).suffix() != u"key")
            continue;
        const QByteArray native = QFile::encodeName(folder + u'/' + name);
        struct stat info {};
        // Only regular files: a link is never followed, nor deleted in its target's place.
        if (::lstat(native.constData(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        const Date modified = Date::fromUnixSeconds(double(info.st_mtim.tv_sec) + double(info.st_mtim.tv_nsec) / 1e9);
        if (!(modified < cutoff))
            continue;
        if (::unlink(native.constData()) == 0)
            ++removed;
    }
    if (removed > 0) {
        qCInfo(lcRuntime).noquote()
            << QStringLiteral("swept %1 staged SSH key(s) left by an earlier run \u2014 a spawn key does not outlive its spawn")
                   .arg(removed);
    }
    return removed;
}

std::optional<QString> cloudKeyPath(const QString& boxName)
{
    if (boxName.isEmpty() || boxName.startsWith(u'.'))
        return std::nullopt;
    try {
        return privateSubfolder(kCloudKeysFolder) + u'/' + keyFileName(boxName);
    } catch (const Error&) {
        return std::nullopt;
    }
}

void stageCloudKeyFile(const QString& keyText, const QString& path)
{
    const QFileInfo target(path);
    ensurePrivateFolder(target.absolutePath());
    const QString temporary =
        target.absolutePath() + u"/." + target.fileName() + u'-' + QUuid::createUuid().toString(QUuid::Id128);
    if (!writeExclusive(temporary, keyText.toUtf8()))
        throw SpawnKeyError(SpawnKeyErrorCode::keyGenerationFailed, QStringLiteral("could not stage the key file"));
    // The rename replaces whatever is at the path (a link included) without following it.
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) != 0) {
        const QString reason = systemReason();
        QFile::remove(temporary);
        throw SpawnKeyError(SpawnKeyErrorCode::fileSystem, u"could not write " + path + u": " + reason);
    }
}

} // namespace quillmar::runtime::SpawnKeys

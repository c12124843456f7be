#include "QuillmarCompanion/DataPrivacy.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "QuillmarCore/EventStore/EventStore.h"
#include "QuillmarCore/SessionStore/SessionStore.h"

#include "models/Foundation/Paths.h"
#include "models/Foundation/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmar::companion::privacy {

namespace {

constexpr mode_t kOthers = S_IRWXG | S_IRWXO;

QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

// Takes group and other access from what the descriptor names, when it is this user's.
bool tightenOpen(int fd, const struct stat& status)
{
    if (status.st_uid != ::getuid() || (status.st_mode & kOthers) == 0)
        return false;
    return ::fchmod(fd, status.st_mode & ~kOthers & 07777) == 0;
}

// The same through a path-only descriptor, which reads nothing and holds no open file: a
// store's SQLite locks are record locks of this process, and closing any descriptor that
// opened the file drops them all. The mode is changed through the descriptor's own /proc
// entry, so a name swapped for a link meanwhile is never followed.
bool tightenByPath(int fd, const struct stat& status)
{
    if (status.st_uid != ::getuid() || (status.st_mode & kOthers) == 0)
        return false;
    const QByteArray entry = "/proc/self/fd/" + QByteArray::number(fd);
    return ::chmod(entry.constData(), status.st_mode & ~kOthers & 07777) == 0;
}

// The one file of ours that others may read and run: the notify client every worker terminal
// finds on its search path (its folder stays this user's alone).
bool keptRunnable(const QString& path, const struct stat& status)
{
    const QString client = paths::inApplicationSupport(u"Quillmar/bin/quillmar-notify");
    return S_ISREG(status.st_mode) && !client.isEmpty() && path == client;
}

// Everything below the open folder `fd` (at `path`), entry by entry, never through a link.
qsizetype tightenBelow(int fd, const QString& path, int depth)
{
    // Our folders are shallow; a deeper tree is not ours to walk.
    if (depth > 16)
        return 0;
    const int listed = ::dup(fd);
    if (listed < 0)
        return 0;
    DIR* folder = ::fdopendir(listed);
    if (folder == nullptr) {
        ::close(listed);
        return 0;
    }
    qsizetype changed = 0;
    while (const dirent* entry = ::readdir(folder)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        struct stat status {};
        if (::fstatat(fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!S_ISDIR(status.st_mode) && !S_ISREG(status.st_mode))
            continue;
        // A folder is opened to be listed; a file is only named, never opened.
        const bool folderEntry = S_ISDIR(status.st_mode);
        const int flags = folderEntry ? O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK
                                      : O_PATH | O_NOFOLLOW | O_CLOEXEC;
        const int child = ::openat(fd, name, flags);
        if (child < 0)
            continue;
        // Checked again on what was opened: it may have changed since it was listed.
        const QString childPath = path + u'/' + QFile::decodeName(name);
        if (::fstat(child, &status) == 0 && S_ISDIR(status.st_mode) == folderEntry
            && (folderEntry || S_ISREG(status.st_mode))) {
            if (folderEntry) {
                changed += tightenOpen(child, status) ? 1 : 0;
                changed += tightenBelow(child, childPath, depth + 1);
            } else if (!keptRunnable(childPath, status)) {
                changed += tightenByPath(child, status) ? 1 : 0;
            }
        }
        ::close(child);
    }
    ::closedir(folder);
    return changed;
}

// Creates the folder 0700 when missing (its parents as usual).
void makePrivateFolder(const QString& path)
{
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
        return;
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST) {
        qCWarning(lcRuntime).noquote() << u"privacy: the folder " + path + u" could not be created: "
                + systemError();
    }
}

// Creates the file empty and 0600 when missing; never through a link.
void makePrivateFile(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0600);
    if (fd >= 0)
        ::close(fd);
}

QString configurationFolder() { return QFileInfo(UserDefaults::standardFilePath()).absolutePath(); }

qsizetype tightenAll()
{
    qsizetype changed = 0;
    for (const QString& folder : folders())
        changed += tighten(folder);
    return changed;
}

} // namespace

QString dataFolder() { return paths::inApplicationSupport(paths::kCompanionFolder); }

QStringList folders()
{
    QStringList out{dataFolder(), configurationFolder(),
                    QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + u'/' + paths::kCompanionFolder,
                    paths::inApplicationSupport(u"Quillmar"), paths::appGroupContainer()};
    out.removeAll(QString());
    return out;
}

qsizetype tighten(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR)
            qCWarning(lcRuntime).noquote() << u"privacy: " + folder + u" is not a folder of ours, so it was left as it is";
        return 0;
    }
    qsizetype changed = 0;
    struct stat status {};
    if (::fstat(fd, &status) == 0)
        changed += tightenOpen(fd, status) ? 1 : 0;
    changed += tightenBelow(fd, folder, 0);
    ::close(fd);
    return changed;
}

void secureAtStart()
{
    const QString data = dataFolder();
    if (!data.isEmpty()) {
        makePrivateFolder(data);
        for (const QStringView store : {eventstore::EventStore::kFileName, sessionstore::SessionStore::kFileName})
            makePrivateFile(data + u'/' + store);
    }
    makePrivateFolder(configurationFolder());
    makePrivateFile(UserDefaults::standardFilePath());
    if (const qsizetype changed = tightenAll(); changed > 0) {
        qCWarning(lcRuntime).noquote()
            << QStringLiteral("privacy: %1 folders and files of the companion were open to other users; they are "
                              "now this user's alone")
                   .arg(changed);
    }
}

void tightenQuietly()
{
    if (const qsizetype changed = tightenAll(); changed > 0)
        qCDebug(lcRuntime).noquote() << QStringLiteral("privacy: tightened %1 new folders and files").arg(changed);
}

} // namespace quillmar::companion::privacy

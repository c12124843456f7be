/*
 * Works on the folder through descriptors: a method opens the folder, then reaches files by a
 * single name relative to that descriptor. An arrival is made by `createPartial`, filled by the
 * caller, and ended by `placePartial` or `removePartial`; these need the partial folder, which
 * `prepare` creates, while `copyIn` needs only the folder itself. `copyIn` and `placePartial` pick
 * a name with `uniqueName`, but the kernel has the last word: a name taken meanwhile gives EEXIST
 * and the loop looks again. Only the two paths are kept between calls, so nothing here goes stale
 * when the folder changes.
 */
#include "QuillmarCompanion/Runtime/Tossbin/TossbinFolder.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmar::runtime {

namespace {

// O_DIRECTORY makes the open fail on anything but a folder; O_CLOEXEC keeps the descriptor out of
// programs this process starts.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
constexpr mode_t kFileMode = 0600;
// 1 MiB (1,048,576 bytes) per read, so a copy's memory use does not grow with the file.
constexpr qsizetype kCopyBlock = 1 << 20;

QByteArray encoded(const QString& name) { return QFile::encodeName(name); }

// A name that stays inside the folder: one component, neither "." nor "..", no NUL.
bool isPlainName(const QString& name)
{
    // A slash would let a relative open leave the folder, and a NUL would cut the name short in
    // the C calls, so that another file than the one checked would be opened.
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') && !name.contains(QChar(u'\0'));
}

// Repeats a system call that a signal interrupted. `call` runs again from the start, so it must be
// harmless to repeat; errno is left as the last try set it, and callers read it right after.
int retrying(const auto& call)
{
    int result = -1;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

// `write` may take fewer bytes than asked, so the rest is offered again from where it stopped. On
// false, part of the data may already be in the file; `copyIn` then deletes it.
bool writeAll(int fd, const char* data, qsizetype size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(size));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

// Copies from the current offset of `from` until `read` gives 0, the end of the file. The size is
// never asked for, so an empty source succeeds without a write.
bool copyBytes(int from, int to)
{
    QByteArray block(kCopyBlock, Qt::Uninitialized);
    for (;;) {
        const ssize_t got = ::read(from, block.data(), static_cast<size_t>(block.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        // Only the `got` bytes just read are written; the rest of the block is uninitialised or
        // left from an earlier read.
        if (!writeAll(to, block.constData(), got))
            return false;
    }
}

// Looks at the entry itself, so a link to a regular file counts as a link and gives false, as does
// a missing name.
bool isRegularAt(int folder, const QByteArray& name)
{
    struct stat info {};
    return ::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
}

// Joins seconds and nanoseconds into one number: 10 s and 500,000,000 ns become 10.5.
Date modificationDate(const struct stat& info)
{
    return Date::fromUnixSeconds(static_cast<double>(info.st_mtim.tv_sec)
                                 + static_cast<double>(info.st_mtim.tv_nsec) / 1e9);
}

} // namespace

TossbinFolder::Descriptor& TossbinFolder::Descriptor::operator=(Descriptor&& other) noexcept
{
    // Without this check, assigning a descriptor to itself would close it in `reset` and then keep
    // -1.
    if (this != &other) {
        reset();
        m_fd = other.release();
    }
    return *this;
}

TossbinFolder::Descriptor::~Descriptor() { reset(); }

// Gives up ownership: the caller must close what it gets. The move operations rely on the -1 left
// behind, since the moved-from object's destructor then closes nothing.
int TossbinFolder::Descriptor::release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

// May be called repeatedly: after the first call the number is -1, so a number the system has
// since given to another file is not closed by mistake.
void TossbinFolder::Descriptor::reset()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

TossbinFolder::TossbinFolder(QString path)
    : m_path(std::move(path)), m_partialPath(QDir(m_path).filePath(kPartialFolderName.toString()))
{
}

// The existence test has to come before `mkpath`, since afterwards the folder exists either way; a
// folder that was already there keeps its mode.
bool TossbinFolder::prepare() const
{
    // The folder holds the user's own files: a folder made here is the user's alone.
    const bool existed = QFileInfo::exists(m_path);
    if (!QDir().mkpath(m_path))
        return false;
    // `chmod` sets the mode outright, whatever the process's umask made of the new folder.
    if (!existed)
        ::chmod(encoded(m_path).constData(), 0700);
    const Descriptor folder = openFolder();
    if (!folder.isValid())
        return false;
    if (::mkdirat(folder.get(), encoded(kPartialFolderName.toString()).constData(), 0700) != 0 && errno != EEXIST)
        return false;
    // EEXIST was accepted above without knowing what is there; opening it proves that it is a real
    // folder and not a file or a link.
    return openPartialFolder().isValid();
}

TossbinFolder::Descriptor TossbinFolder::openFolder() const
{
    return Descriptor(retrying([&] { return ::open(encoded(m_path).constData(), kFolderFlags); }));
}

TossbinFolder::Descriptor TossbinFolder::openPartialFolder() const
{
    const Descriptor folder = openFolder();
    if (!folder.isValid())
        return {};
    // A link planted in place of the partial folder is not followed.
    return Descriptor(retrying([&] {
        return ::openat(folder.get(), encoded(kPartialFolderName.toString()).constData(), kFolderFlags | O_NOFOLLOW);
    }));
}

QList<TossbinFolder::Entry> TossbinFolder::list() const
{
    Descriptor folder = openFolder();
    if (!folder.isValid())
        return {};
    // `fdopendir` takes over the descriptor it is given and `closedir` closes it. The duplicate is
    // spent that way, while `folder` stays open for the `fstatat` calls in the loop.
    const int listed = ::dup(folder.get());
    DIR* dir = listed < 0 ? nullptr : ::fdopendir(listed);
    if (!dir) {
        // A failed `fdopendir` has not taken the duplicate over, so it is closed here.
        if (listed >= 0)
            ::close(listed);
        return {};
    }
    QList<Entry> entries;
    while (const dirent* entry = ::readdir(dir)) {
        // Hidden entries (".", "..", ".partial" and every dot file) are never items.
        if (entry->d_name[0] == '.')
            continue;
        struct stat info {};
        if (::fstatat(folder.get(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            // Gone, or unreadable: listed with what is known, unless it is not a file.
            if (entry->d_type != DT_REG)
                continue;
            entries.append(Entry{QFile::decodeName(entry->d_name), std::nullopt, std::nullopt});
            continue;
        }
        // Folders, links and anything else are not items.
        if (!S_ISREG(info.st_mode))
            continue;
        entries.append(Entry{QFile::decodeName(entry->d_name), static_cast<qint64>(info.st_size),
                             modificationDate(info)});
    }
    ::closedir(dir);
    return entries;
}

// A folder that cannot be opened also gives false, so `uniqueName` then returns the name unchanged
// and the placement itself must report the failure.
bool TossbinFolder::exists(const QString& name) const
{
    const Descriptor folder = openFolder();
    struct stat info {};
    return folder.isValid() && ::fstatat(folder.get(), encoded(name).constData(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// The answer holds only for the moment of the look, so callers must still create or move without
// replacing.
QString TossbinFolder::uniqueName(const QString& name) const
{
    if (!exists(name))
        return name;
    // The extension follows the last dot; a name that begins or ends with its only dot
    // keeps it in the stem.
    const qsizetype dot = name.lastIndexOf(u'.');
    // With "a.tar.gz" taken, the dot is at 5 of 8 characters, so the next try is "a.tar-1.gz". In
    // "README." the dot is the last character, so the whole name is the stem: "README.-1".
    const bool hasExtension = dot > 0 && dot < name.size() - 1;
    const QString stem = hasExtension ? name.left(dot) : name;
    const QString extension = hasExtension ? name.mid(dot + 1) : QString();
    for (qint64 n = 1;; ++n) {
        QString candidate = stem + u'-' + QString::number(n);
        if (hasExtension)
            candidate += u'.' + extension;
        if (!exists(candidate))
            return candidate;
    }
}

TossbinFolder::Descriptor TossbinFolder::openForReading(const QString& name) const
{
    if (!isPlainName(name))
        return {};
    const Descriptor folder = openFolder();
    if (!folder.isValid())
        return {};
    // O_NONBLOCK matters for a pipe planted under the name: a plain open would wait for a writer
    // and hold up the main thread. The type is checked on the open descriptor, so the file checked
    // is the file returned.
    Descriptor file(retrying([&] {
        return ::openat(folder.get(), encoded(name).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    }));
    struct stat info {};
    if (!file.isValid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    // Reads block as usual once it is known to be a regular file.
    const int flags = ::fcntl(file.get(), F_GETFL);
    if (flags >= 0)
        ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);
    return file;
}

std::optional<QString> TossbinFolder::copyIn(const QString& source, const QString& name) const
{
    // The source is the user's own pick: a link to a file is followed, anything but a
    // regular file (a folder, a pipe) is refused.
    const Descriptor from(retrying([&] { return ::open(encoded(source).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); }));
    struct stat info {};
    if (!from.isValid() || ::fstat(from.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    const int flags = ::fcntl(from.get(), F_GETFL);
    if (flags >= 0)
        ::fcntl(from.get(), F_SETFL, flags & ~O_NONBLOCK);
    const Descriptor folder = openFolder();
    if (!folder.isValid() || !isPlainName(name))
        return std::nullopt;
    // Another try happens only when the creation found the name taken, before any byte is read, so
    // the source is still at its start when the copy begins.
    for (int attempt = 0; attempt < kPlacementAttempts; ++attempt) {
        const QString chosen = uniqueName(name);
        const QByteArray chosenName = encoded(chosen);
        Descriptor to(retrying([&] {
            return ::openat(folder.get(), chosenName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            kFileMode);
        }));
        if (!to.isValid()) {
            // Taken between the look and the creation: the next free name.
            if (errno == EEXIST)
                continue;
            return std::nullopt;
        }
        // `fsync` brings out write errors that the system reports late, such as a full disk,
        // before the copy is called done.
        if (copyBytes(from.get(), to.get()) && ::fsync(to.get()) == 0)
            return chosen;
        ::unlinkat(folder.get(), chosenName.constData(), 0);
        return std::nullopt;
    }
    return std::nullopt;
}

bool TossbinFolder::removeRegular(const QString& name) const
{
    if (!isPlainName(name))
        return false;
    const Descriptor folder = openFolder();
    if (!folder.isValid())
        return false;
    const QByteArray encodedName = encoded(name);
    // Removing the entry never follows a link; the check keeps links and folders out.
    return isRegularAt(folder.get(), encodedName) && ::unlinkat(folder.get(), encodedName.constData(), 0) == 0;
}

TossbinFolder::Descriptor TossbinFolder::createPartial(const QString& partialName) const
{
    if (!isPlainName(partialName))
        return {};
    const Descriptor partial = openPartialFolder();
    if (!partial.isValid())
        return {};
    const QByteArray name = encoded(partialName);
    // Clears a regular file left under this name, since O_EXCL below refuses an existing one. A
    // link or folder is left alone, and the exclusive creation then fails on it.
    if (isRegularAt(partial.get(), name))
        ::unlinkat(partial.get(), name.constData(), 0);
    return Descriptor(retrying([&] {
        return ::openat(partial.get(), name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        kFileMode);
    }));
}

void TossbinFolder::removePartial(const QString& partialName) const
{
    if (!isPlainName(partialName))
        return;
    const Descriptor partial = openPartialFolder();
    const QByteArray name = encoded(partialName);
    if (partial.isValid() && isRegularAt(partial.get(), name))
        ::unlinkat(partial.get(), name.constData(), 0);
}

// A rename within one file system moves the entry without copying, so the file appears in the
// folder whole or not at all.
std::optional<QString> TossbinFolder::placePartial(const QString& partialName, const QString& name) const
{
    if (!isPlainName(partialName) || !isPlainName(name))
        return std::nullopt;
    const Descriptor partial = openPartialFolder();
    const Descriptor folder = openFolder();
    if (!partial.isValid() || !folder.isValid())
        return std::nullopt;
    const QByteArray from = encoded(partialName);
    if (!isRegularAt(partial.get(), from))
        return std::nullopt;
    for (int attempt = 0; attempt < kPlacementAttempts; ++attempt) {
        const QString chosen = uniqueName(name);
        // With RENAME_NOREPLACE the check for a taken name and the move are one step, so a file
        // created after `uniqueName` looked is kept.
        const int moved = retrying([&] {
            return ::renameat2(partial.get(), from.constData(), folder.get(), encoded(chosen).constData(),
                               RENAME_NOREPLACE);
        });
        if (moved == 0)
            return chosen;
        // Taken between the look and the move: the next free name.
        if (errno != EEXIST)
            return std::nullopt;
    }
    return std::nullopt;
}

} // namespace quillmar::runtime

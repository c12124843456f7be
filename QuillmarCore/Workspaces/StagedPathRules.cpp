/*
 * Decides whether a named path stays inside a folder, and opens it for reading when it does.
 * `openConfined` resolves the folder, passes the path through `confine`, tests the file by path,
 * opens it and repeats the tests on the descriptor, because the file may change between the steps.
 * `resolveInboxPath` works on text alone, so its answer says nothing about links; a file it names
 * still has to go through `openConfined` to be read.
 */
#include "QuillmarCore/Workspaces/StagedPathRules.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmar::workspaces {

namespace {

std::optional<QString> realPath(const QString& path)
{
    char buffer[PATH_MAX];
    // Fails when any part of the path is missing, which `confine` uses to find the part that
    // exists.
    if (!::realpath(QFile::encodeName(path).constData(), buffer))
        return std::nullopt;
    return QFile::decodeName(buffer);
}

bool isBelow(const QString& path, const QString& folder)
{
    // The closing "/" keeps a sibling out: "/ws/inbox2/a" does not start with "/ws/inbox/". The
    // folder itself is not below itself.
    const QString base = folder.endsWith(u'/') ? folder : folder + u'/';
    return path.startsWith(base) && path.size() > base.size();
}

// The path of an open descriptor as the kernel knows it.
std::optional<QString> openedPath(int fd)
{
    char buffer[PATH_MAX];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    // `readlink` writes no terminating zero, so the returned length marks the end of the path.
    const ssize_t length = ::readlink(link.constData(), buffer, sizeof buffer - 1);
    if (length <= 0)
        return std::nullopt;
    return QFile::decodeName(QByteArray(buffer, length));
}

} // namespace

std::optional<QString> StagedPathRules::confine(const QString& path, const QString& resolvedFolder)
{
    // A zero character would end the path early in the system calls, which would then see another
    // path than the one checked here.
    if (path.isEmpty() || path.contains(QChar(u'\0')))
        return std::nullopt;
    const QString absolute = QDir::isAbsolutePath(path) ? path : QDir::currentPath() + u'/' + path;
    const QStringList parts = absolute.split(u'/', Qt::SkipEmptyParts);
    // The longest leading part that exists is resolved by the kernel; what follows it does not
    // exist, so it can hold no link, only names.
    for (qsizetype existing = parts.size(); existing >= 0; --existing) {
        // For "/in/new/a.txt" where only "/in" exists, this tries three parts, then two, then one,
        // and leaves "new/a.txt" as the tail. With no parts left it resolves "/".
        const std::optional<QString> resolved = realPath(u'/' + parts.first(existing).join(u'/'));
        if (!resolved)
            continue;
        // As the kernel: only a folder can be followed by more of the path (or a "/").
        const QStringList tail = parts.sliced(existing);
        // Splitting dropped a closing "/", so without this test "/in/a.txt/" would pass as the
        // file "/in/a.txt".
        if ((!tail.isEmpty() || absolute.endsWith(u'/')) && !QFileInfo(*resolved).isDir())
            return std::nullopt;
        QStringList rest;
        for (const QString& part : tail) {
            if (part == u"..")
                return std::nullopt;
            if (part != u".")
                rest.append(part);
        }
        QString result = *resolved;
        if (!rest.isEmpty())
            result += (result.endsWith(u'/') ? QString() : QStringLiteral("/")) + rest.join(u'/');
        // Tested after links are resolved, so a link inside the folder that leads elsewhere is
        // judged by its target.
        if (!isBelow(result, resolvedFolder))
            return std::nullopt;
        return result;
    }
    return std::nullopt;
}

std::optional<QString> StagedPathRules::resolveInboxPath(const QString& path, const QString& inbox)
{
    QString rest = path.trimmed();
    for (const QStringView prefix : inboxPrefixes) {
        if (rest.startsWith(prefix)) {
            rest = rest.sliced(prefix.size());
            // Only one prefix is removed: "inbox/inbox/a" becomes "inbox/a".
            break;
        }
    }
    if (rest.isEmpty() || rest.startsWith(u'/') || inbox.isEmpty())
        return std::nullopt;
    const QString base = QDir::cleanPath(inbox);
    // With the inbox "/ws/inbox", "a/../b" gives "/ws/inbox/b", while "../b" gives "/ws/b" and is
    // refused below.
    const QString result = QDir::cleanPath(base + u'/' + rest);
    if (!isBelow(result, base))
        return std::nullopt;
    return result;
}

std::variant<StagedPathRules::ConfinedFile, StagedPathRules::OpenFailure>
StagedPathRules::openConfined(const QString& path, const QString& folder, std::optional<qint64> largest)
{
    const std::optional<QString> resolvedFolder = realPath(folder);
    if (!resolvedFolder)
        return OpenFailure::notInside;
    const std::optional<QString> resolved = confine(path, *resolvedFolder);
    if (!resolved)
        return OpenFailure::notInside;
    const QByteArray encoded = QFile::encodeName(*resolved);
    struct stat facts {};
    // The path has its links resolved already, so `lstat` meets a link only if one was put there
    // since. Testing the type first also avoids opening devices and FIFOs found here.
    if (::lstat(encoded.constData(), &facts) != 0)
        return OpenFailure::notInside;
    if (!S_ISREG(facts.st_mode))
        return OpenFailure::notRegularFile;
    if (largest && facts.st_size > *largest)
        return OpenFailure::tooLarge;
    // No link is followed, and a FIFO swapped in after the check does not block the open.
    const int fd = ::open(encoded.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    // ELOOP means the last part has become a link and ENOENT that it has gone; both count as no
    // longer inside the folder.
    if (fd < 0)
        return errno == ELOOP || errno == ENOENT ? OpenFailure::notInside : OpenFailure::unreadable;
    struct stat opened {};
    const std::optional<QString> openedAt = openedPath(fd);
    OpenFailure failure = OpenFailure::unreadable;
    bool good = false;
    // These tests look at the file that was really opened, whatever its path names by now. The
    // last step clears O_NONBLOCK, which was wanted for the open alone.
    if (::fstat(fd, &opened) != 0)
        failure = OpenFailure::unreadable;
    else if (!S_ISREG(opened.st_mode))
        failure = OpenFailure::notRegularFile;
    else if (!openedAt || !isBelow(*openedAt, *resolvedFolder))
        failure = OpenFailure::notInside;
    else if (largest && opened.st_size > *largest)
        failure = OpenFailure::tooLarge;
    else
        good = ::fcntl(fd, F_SETFL, O_RDONLY) == 0;
    if (!good) {
        ::close(fd);
        return failure;
    }
    auto file = std::make_unique<QFile>();
    // Once this succeeds the QFile owns the descriptor and closes it; until then each failure path
    // has to close it.
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return OpenFailure::unreadable;
    }
    return ConfinedFile{.file = std::move(file), .resolvedPath = *openedAt, .size = opened.st_size};
}

} // namespace quillmar::workspaces

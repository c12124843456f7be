/*
 * Measures workspace folders into facts and removes a single one on request. directoryFacts lists
 * the root and hands each visible entry to facts, which joins the results of sizeAndNewestChange
 * and deliverableCount; both run the shared walk with a visitor of their own. Removal is a
 * separate path, from removeWorkspace into the recursive removeTree, and takes no stop flag.
 * Setting the stop flag from another thread cuts a measurement short; the figures are then
 * partial, and only directoryFacts discards them.
 */
#include "QuillmarCore/Sessions/WorkspaceReclaimer.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <memory>
#include <vector>

namespace quillmar::sessions::WorkspaceReclaimer {

namespace {

using WorkspaceReclamation::DirectoryFacts;

bool stopped(const std::atomic_bool* stop)
{
    // A null flag means the walk cannot be stopped. Relaxed order is enough because no other data
    // is handed over through the flag.
    return stop && stop->load(std::memory_order_relaxed);
}

// The entry itself, never what a link points at.
std::optional<struct stat> entryStatus(const QByteArray& path)
{
    struct stat status {};
    if (::lstat(path.constData(), &status) != 0)
        return std::nullopt;
    return status;
}

Date modificationTime(const struct stat& status)
{
    // Seconds plus the nanoseconds as a fraction: 10 s and 500000000 ns give 10.5.
    return Date::fromUnixSeconds(static_cast<double>(status.st_mtim.tv_sec)
                                 + static_cast<double>(status.st_mtim.tv_nsec) / 1e9);
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using OpenDir = std::unique_ptr<DIR, DirCloser>;

// The names in a folder, "." and ".." left out; none when it cannot be opened.
std::optional<std::vector<QByteArray>> entryNames(const QByteArray& folder)
{
    const OpenDir dir(::opendir(folder.constData()));
    if (!dir)
        return std::nullopt;
    std::vector<QByteArray> names;
    while (const dirent* entry = ::readdir(dir.get())) {
        // Copied at once, because the next readdir may overwrite the entry. Letting "." through
        // would make walk and its callers revisit the same folder without end.
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.push_back(name);
    }
    return names;
}

// Skipping applies to folders too: walk never queues a hidden folder, so visible files inside it
// are not visited either.
enum class Hidden { include, skip };

// Every item below `top`, depth first, with its status; a folder that cannot be opened or an
// item that cannot be read is passed over. False when `top` itself cannot be opened.
template <typename Visit>
bool walk(const QByteArray& top, Hidden hidden, const std::atomic_bool* stop, Visit&& visit)
{
    // Filled by a push, not an initializer list: GCC's -O2 and up warns falsely on freeing
    // the list's copy (free-nonheap-object), which breaks optimised builds with -Werror.
    std::vector<QByteArray> pending;
    // A stack of paths instead of recursion: entryNames closes each folder before its children are
    // opened, so depth costs neither call stack nor open descriptors.
    pending.push_back(top);
    bool first = true;
    // The flag is looked at between folders, so the folder in hand is finished first. A stopped
    // walk still returns true; callers that care must check the flag themselves.
    while (!pending.empty() && !stopped(stop)) {
        const QByteArray folder = std::move(pending.back());
        pending.pop_back();
        const std::optional<std::vector<QByteArray>> names = entryNames(folder);
        if (!names) {
            if (first)
                return false;
            continue;
        }
        first = false;
        for (const QByteArray& name : *names) {
            if (hidden == Hidden::skip && name.startsWith('.'))
                continue;
            const QByteArray path = folder + '/' + name;
            const std::optional<struct stat> status = entryStatus(path);
            if (!status)
                continue;
            visit(*status);
            // The status comes from lstat, so a link to a folder is visited as a link and not
            // queued.
            if (S_ISDIR(status->st_mode))
                pending.push_back(path);
        }
    }
    return true;
}

// Removes the folder `name` of the open folder `parent`, depth first, through descriptors
// opened without following links, so that no link swapped in leads the removal outside.
// The first error met, 0 when everything went.
int removeTree(int parent, const char* name)
{
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    // From here the stream owns the descriptor: closedir closes it, and closing it by hand is
    // right only when fdopendir fails. It stays usable for the calls below until then.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        // Saved first, since close may change errno.
        const int error = errno;
        ::close(fd);
        return error;
    }
    int first = 0;
    // Names are gathered before anything is deleted, because what readdir returns for a folder
    // changed during the reading is unspecified.
    std::vector<QByteArray> names;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray child(entry->d_name);
        if (child != "." && child != "..")
            names.push_back(child);
    }
    for (const QByteArray& child : names) {
        struct stat status {};
        int error = 0;
        if (::fstatat(fd, child.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            error = errno;
        else if (S_ISDIR(status.st_mode))
            error = removeTree(fd, child.constData());
        else if (::unlinkat(fd, child.constData(), 0) != 0)
            error = errno;
        if (!first)
            first = error;
    }
    ::closedir(dir);
    // If a child stayed, this fails because the folder is not empty; the child's earlier error is
    // kept, as it tells the real cause.
    if (::unlinkat(parent, name, AT_REMOVEDIR) != 0 && !first)
        first = errno;
    return first;
}

} // namespace

std::optional<QString> removeWorkspace(const QString& root, const QString& name)
{
    // Each of these would miss a direct child of the root: an empty name or "." means the root
    // itself, ".." its parent, and a null character would cut the name short in the C calls.
    if (name.isEmpty() || name == u"." || name == u".." || name.contains(u'/') || name.contains(QChar(u'\0')))
        return u"\u201C" + name + u"\u201D is not a folder name of the Workspaces folder";
    const std::optional<struct stat> status = entryStatus(QFile::encodeName(root + u'/' + name));
    if (!status)
        return QString::fromLocal8Bit(std::strerror(errno));
    if (!S_ISDIR(status->st_mode))
        return QStringLiteral("not a plain folder");
    const int rootFd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    const int error = removeTree(rootFd, QFile::encodeName(name).constData());
    ::close(rootFd);
    if (error)
        return QString::fromLocal8Bit(std::strerror(error));
    return std::nullopt;
}

QList<DirectoryFacts> directoryFacts(const QString& root, const std::atomic_bool* stop)
{
    const QByteArray encoded = QFile::encodeName(root);
    const std::optional<std::vector<QByteArray>> names = entryNames(encoded);
    if (!names)
        return {};
    QList<DirectoryFacts> found;
    for (const QByteArray& name : *names) {
        if (name.startsWith('.'))
            continue;
        if (std::optional<DirectoryFacts> one = facts(QFile::decodeName(encoded + '/' + name), stop))
            found.append(std::move(*one));
        // Checked after the measurement, so a record cut short by the flag is dropped along with
        // the earlier ones.
        if (stopped(stop))
            return {};
    }
    return found;
}

std::optional<DirectoryFacts> facts(const QString& entry, const std::atomic_bool* stop)
{
    const std::optional<struct stat> status = entryStatus(QFile::encodeName(entry));
    if (!status || !S_ISDIR(status->st_mode))
        return std::nullopt;
    const SizeAndChange measured = sizeAndNewestChange(entry, stop);
    const qsizetype slash = entry.lastIndexOf(u'/');
    // "/w/abc" gives the name "abc"; an entry without a slash is taken whole.
    return DirectoryFacts{slash < 0 ? entry : entry.mid(slash + 1), measured.newestChange, measured.byteSize,
                          deliverableCount(entry, stop)};
}

SizeAndChange sizeAndNewestChange(const QString& folder, const std::atomic_bool* stop)
{
    const QByteArray encoded = QFile::encodeName(folder);
    const std::optional<struct stat> own = entryStatus(encoded);
    // Starts from the folder's own time, as walk visits only what lies below it; an empty folder
    // thus reports its own last change.
    SizeAndChange measured{0, own ? modificationTime(*own) : Date::distantFuture()};
    const bool walked = walk(encoded, Hidden::include, stop, [&](const struct stat& status) {
        const Date changed = modificationTime(status);
        if (changed > measured.newestChange)
            measured.newestChange = changed;
        // Adds the file's length, not the disk blocks it takes; a file with two hard links below
        // the folder counts twice.
        if (S_ISREG(status.st_mode))
            measured.byteSize += static_cast<qint64>(status.st_size);
    });
    if (!walked)
        return {0, Date::distantFuture()};
    return measured;
}

int deliverableCount(const QString& folder, const std::atomic_bool* stop)
{
    const QByteArray outbox = QFile::encodeName(folder + u"/outbox");
    // An outbox that is a link counts nothing: the walk never leaves the workspace.
    const std::optional<struct stat> own = entryStatus(outbox);
    if (!own || !S_ISDIR(own->st_mode))
        return 0;
    int count = 0;
    walk(outbox, Hidden::skip, stop, [&](const struct stat& status) {
        if (S_ISREG(status.st_mode))
            ++count;
    });
    return count;
}

} // namespace quillmar::sessions::WorkspaceReclaimer

#include "adapters/Terminal/TerminalInbox.h"

#include "protocol/Messages/TerminalMessages.h"

#include "models/Coding/Text.h"
#include "models/Foundation/Logging.h"
#include "models/Foundation/Paths.h"
#include "models/Foundation/StagedFileNames.h"

#include <QCollator>
#include <QDir>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmar::terminal {

// ---- the inbox ----

namespace {

QUILLMAR_LOGGING_CATEGORY(lcInbox, QUILLMAR_LOG_COMPANION, "runtime")

QByteArray encodedPath(const QString& path) { return QFile::encodeName(path); }

// A descriptor closed when it goes.
class OwnedDescriptor {
public:
    OwnedDescriptor() = default;
    explicit OwnedDescriptor(int fd) : m_fd(fd) {}
    OwnedDescriptor(OwnedDescriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    OwnedDescriptor& operator=(OwnedDescriptor&& other) noexcept
    {
        if (this != &other) {
            close();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    OwnedDescriptor(const OwnedDescriptor&) = delete;
    OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
    ~OwnedDescriptor() { close(); }

    [[nodiscard]] bool isValid() const { return m_fd >= 0; }
    [[nodiscard]] int get() const { return m_fd; }
    [[nodiscard]] int release() { return std::exchange(m_fd, -1); }
    // False when the close reports an error (a write the system could not complete).
    bool close()
    {
        if (m_fd < 0)
            return true;
        const int result = ::close(std::exchange(m_fd, -1));
        return result == 0 || errno == EINTR;
    }

private:
    int m_fd = -1;
};

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;

// A folder reached from `parent` without following a link in `name`; O_NONBLOCK so that a
// FIFO of that name cannot hold the open (O_DIRECTORY refuses it anyway).
OwnedDescriptor openFolderAt(int parent, const QByteArray& name)
{
    int fd = -1;
    do {
        fd = ::openat(parent, name.constData(), kFolderFlags | O_NOFOLLOW);
    } while (fd < 0 && errno == EINTR);
    return OwnedDescriptor(fd);
}

OwnedDescriptor openFolder(const QString& path)
{
    int fd = -1;
    do {
        fd = ::open(encodedPath(path).constData(), kFolderFlags);
    } while (fd < 0 && errno == EINTR);
    return OwnedDescriptor(fd);
}

// The folder as a path the kernel resolves to exactly the folder the descriptor holds, for
// the path-based rules (`createUniqueDestination`): nothing swapped in at the folder's path
// since it was opened is reached.
QString descriptorPath(const OwnedDescriptor& folder) { return u"/proc/self/fd/" + QString::number(folder.get()); }

bool writeWhole(int fd, const char* data, qsizetype size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

// Copies everything readable from `source` into `target`; false on any read or write error.
bool copyBytes(int source, int target)
{
    std::vector<char> buffer(std::size_t(1) << 20);
    for (;;) {
        const ssize_t got = ::read(source, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (got == 0)
            return true;
        if (!writeWhole(target, buffer.data(), got))
            return false;
    }
}

// The names in a folder, "." and ".." left out.
QList<QByteArray> namesIn(int folder)
{
    QList<QByteArray> names;
    const int own = ::dup(folder);
    if (own < 0)
        return names;
    DIR* listing = ::fdopendir(own);
    if (!listing) {
        ::close(own);
        return names;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..")
            names.append(QByteArray(name.data(), qsizetype(name.size())));
    }
    ::closedir(listing);
    return names;
}

// Deletes `name` in `parent` and, for a folder, everything in it, never following a link (a
// link is deleted, not what it names). Failures are ignored.
void removeTreeAt(int parent, const QByteArray& name)
{
    struct stat info {};
    if (::fstatat(parent, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (!S_ISDIR(info.st_mode)) {
        ::unlinkat(parent, name.constData(), 0);
        return;
    }
    if (const OwnedDescriptor folder = openFolderAt(parent, name); folder.isValid())
        for (const QByteArray& inner : namesIn(folder.get()))
            removeTreeAt(folder.get(), inner);
    ::unlinkat(parent, name.constData(), AT_REMOVEDIR);
}

// The parent folder and the last component of a path, as text.
std::pair<QString, QString> parentAndName(const QString& path)
{
    const QString cleaned = QDir::cleanPath(path);
    const qsizetype slash = cleaned.lastIndexOf(u'/');
    if (slash < 0)
        return {QStringLiteral("."), cleaned};
    return {slash == 0 ? QStringLiteral("/") : cleaned.left(slash), cleaned.mid(slash + 1)};
}

// Deletes the folder or file at `path` as `removeTreeAt` does; its parent is reached as it is.
void removeTree(const QString& path)
{
    const auto [parent, name] = parentAndName(path);
    if (name.isEmpty() || name == u"." || name == u"..")
        return;
    if (const OwnedDescriptor folder = openFolder(parent); folder.isValid())
        removeTreeAt(folder.get(), encodedPath(name));
}

// The staging folder, its parent taken as it is (created when asked) and the folder itself
// reached without following a link: the agent may have put one at its path. Invalid when the
// folder is missing (and not to be created), a link, or not a folder.
OwnedDescriptor reachStaging(const QString& staging, bool create)
{
    const auto [parent, name] = parentAndName(staging);
    if (name.isEmpty() || name == u"." || name == u"..")
        return {};
    if (create)
        QDir().mkpath(parent);
    const OwnedDescriptor parentFolder = openFolder(parent);
    if (!parentFolder.isValid())
        return {};
    const QByteArray leaf = encodedPath(name);
    if (create)
        ::mkdirat(parentFolder.get(), leaf.constData(), 0777);
    return openFolderAt(parentFolder.get(), leaf);
}

bool isLinkAt(const QString& staging)
{
    struct stat info {};
    return ::lstat(encodedPath(QDir::cleanPath(staging)).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

// The scratch folder as a private folder of this user: made 0700, an existing one narrowed
// to 0700, a link or anything else there refused.
bool ensurePrivateFolder(const QString& path)
{
    const auto [parent, name] = parentAndName(path);
    QDir().mkpath(parent);
    const QByteArray folder = encodedPath(path);
    if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info {};
    if (::lstat(folder.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return false;
    return (info.st_mode & 0077) == 0 || ::chmod(folder.constData(), 0700) == 0;
}

QString scratchFolder()
{
    QString caches = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (caches.isEmpty())
        caches = QDir::tempPath();
    return caches + u"/QuillmarCompanion/TerminalInbox/" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString terminalInboxRoot()
{
    QString support = paths::applicationSupport();
    if (support.isEmpty())
        support = QDir::tempPath();
    return QDir::cleanPath(support + u"/Quillmar/terminal-inbox");
}

bool liesUnder(const QString& path, const QString& folder)
{
    const QString cleaned = QDir::cleanPath(path);
    const QString prefix = folder.endsWith(u'/') ? folder : folder + u'/';
    return cleaned.startsWith(prefix) && cleaned.size() > prefix.size();
}

QString transferText(QUuid transferID) { return transferID.toString(QUuid::WithoutBraces).toUpper(); }

void removePartial(const QString& partial) { ::unlink(encodedPath(partial).constData()); }

} // namespace

struct TerminalInbox::IncomingFile {
    // Counted under the inbox's lock, before the bytes are written.
    qint64 written = 0;
    QString partialPath;
    QString filename;
    // The writing end and whether a write failed, under their own lock: a cancel or finish on
    // another thread never closes the descriptor under a write.
    std::mutex writing;
    OwnedDescriptor handle;
    bool spoilt = false;
};

TerminalInbox::TerminalInbox(std::optional<Location> location, std::optional<QString> rootDirectory)
    : m_location(std::move(location)), m_rootDirectory(std::move(rootDirectory)), m_scratch(scratchFolder()),
      m_ephemeralRoot(terminalInboxRoot())
{
    if (!m_location)
        return;
    // An empty ".partial" folder is what an earlier kind of inbox left; anything in it, or a
    // link in its place, stays.
    const OwnedDescriptor staging = reachStaging(m_location->staging, false);
    if (!staging.isValid())
        return;
    const QByteArray partial = QByteArrayLiteral(".partial");
    const OwnedDescriptor folder = openFolderAt(staging.get(), partial);
    if (folder.isValid() && namesIn(folder.get()).isEmpty())
        ::unlinkat(staging.get(), partial.constData(), AT_REMOVEDIR);
}

TerminalInbox::~TerminalInbox() = default;

std::optional<QString> TerminalInbox::typedText(const QString& placedName) const
{
    const QString& agentDir = m_location->agentDir;
    if (agentDir.endsWith(u'/'))
        return QString(agentDir + placedName);
    return QString(agentDir + u'/' + placedName);
}

std::shared_ptr<TerminalInbox::IncomingFile> TerminalInbox::take(QUuid transferID)
{
    const std::lock_guard guard(m_lock);
    return m_incoming.take(transferID);
}

bool TerminalInbox::beginFile(QUuid transferID, const QString& filename)
{
    if (!m_location)
        return false;
    const QString id = transferText(transferID);
    if (!ensurePrivateFolder(m_scratch)) {
        qCWarning(lcInbox).noquote() << u"inbox: transfer " + id + u" not opened: the scratch folder is not private";
        return false;
    }
    auto incoming = std::make_shared<IncomingFile>();
    incoming->partialPath = m_scratch + u'/' + id;
    incoming->filename = safeFileName(filename);
    int fd = -1;
    do {
        fd = ::open(encodedPath(incoming->partialPath).constData(),
                    O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        qCWarning(lcInbox).noquote() << u"inbox: transfer " + id + u" not opened: its partial file cannot be made";
        return false;
    }
    incoming->handle = OwnedDescriptor(fd);
    // An earlier transfer of the same id shares the partial file, already emptied above; its
    // descriptor closes as it goes.
    const std::lock_guard guard(m_lock);
    m_incoming.insert(transferID, std::move(incoming));
    return true;
}

void TerminalInbox::appendFile(QUuid transferID, const QByteArray& data, qint64 limit)
{
    std::shared_ptr<IncomingFile> incoming;
    bool overLimit = false;
    {
        const std::lock_guard guard(m_lock);
        const auto found = m_incoming.find(transferID);
        if (found == m_incoming.end())
            return;
        incoming = found.value();
        if (incoming->written > limit - data.size()) {
            overLimit = true;
            m_incoming.erase(found);
        } else {
            incoming->written += data.size();
        }
    }
    const std::lock_guard writing(incoming->writing);
    if (overLimit) {
        incoming->handle.close();
        removePartial(incoming->partialPath);
        qCInfo(lcInbox).noquote() << u"inbox: transfer " + transferText(transferID) + u" passed its limit of "
                                         + QString::number(limit) + u" bytes and was dropped";
        return;
    }
    if (incoming->spoilt)
        return;
    if (!writeWhole(incoming->handle.get(), data.constData(), data.size())) {
        const int error = errno;
        // The rest of the transfer would only fill a file that is never placed.
        incoming->spoilt = true;
        incoming->handle.close();
        removePartial(incoming->partialPath);
        qCWarning(lcInbox).noquote() << u"inbox: transfer " + transferText(transferID) + u" could not be written ("
                                            + QString::fromLocal8Bit(std::strerror(error))
                                            + u"); it will not be placed";
    }
}

std::optional<QString> TerminalInbox::finishFile(QUuid transferID)
{
    const std::shared_ptr<IncomingFile> incoming = take(transferID);
    if (!incoming)
        return std::nullopt;
    const QString id = transferText(transferID);
    const std::lock_guard writing(incoming->writing);
    const bool closed = incoming->handle.close();
    if (incoming->spoilt || !closed) {
        removePartial(incoming->partialPath);
        qCWarning(lcInbox).noquote() << u"inbox: transfer " + id + u" was not written whole; nothing was placed";
        return std::nullopt;
    }
    const OwnedDescriptor staging = reachStaging(m_location->staging, true);
    if (!staging.isValid()) {
        removePartial(incoming->partialPath);
        qCWarning(lcInbox).noquote() << u"inbox: transfer " + id
                                            + (isLinkAt(m_location->staging)
                                                   ? QStringLiteral(" not placed: the staging folder is a link")
                                                   : QStringLiteral(" not placed: the staging folder cannot be made"));
        return std::nullopt;
    }
    const QByteArray partial = encodedPath(incoming->partialPath);
    // A rename that never replaces what is there; across file systems, a copy into a name
    // claimed exclusively.
    for (int number = 0;; ++number) {
        const QString candidate = number == 0 ? incoming->filename : paths::numberedFileName(incoming->filename, number);
        const QByteArray target = encodedPath(candidate);
        if (::renameat2(AT_FDCWD, partial.constData(), staging.get(), target.constData(), RENAME_NOREPLACE) == 0)
            return typedText(candidate);
        if (errno != EEXIST)
            break;
    }
    std::optional<QString> placed;
    try {
        Destination destination = createUniqueDestination(descriptorPath(staging), incoming->filename);
        const QString name = destination.path.mid(destination.path.lastIndexOf(u'/') + 1);
        const OwnedDescriptor source(::open(partial.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        const bool copied = source.isValid() && copyBytes(source.get(), destination.file->handle());
        destination.file->close();
        if (copied)
            placed = typedText(name);
        else
            ::unlinkat(staging.get(), encodedPath(name).constData(), 0);
    } catch (const PathError&) {
    }
    removePartial(incoming->partialPath);
    if (!placed)
        qCWarning(lcInbox).noquote() << u"inbox: transfer " + id + u" could not be placed in the staging folder";
    return placed;
}

void TerminalInbox::cancelFile(QUuid transferID)
{
    const std::shared_ptr<IncomingFile> incoming = take(transferID);
    if (!incoming)
        return;
    const std::lock_guard writing(incoming->writing);
    incoming->handle.close();
    removePartial(incoming->partialPath);
}

std::optional<QString> TerminalInbox::importFile(const QString& path)
{
    if (!m_location)
        return std::nullopt;
    const OwnedDescriptor source(::open(encodedPath(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (!source.isValid() || ::fstat(source.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    const OwnedDescriptor staging = reachStaging(m_location->staging, true);
    if (!staging.isValid()) {
        qCWarning(lcInbox).noquote() << u"inbox: import of " + text::loggable(path)
                                            + (isLinkAt(m_location->staging)
                                                   ? QStringLiteral(" refused: the staging folder is a link")
                                                   : QStringLiteral(" refused: the staging folder cannot be made"));
        return std::nullopt;
    }
    try {
        Destination destination = createUniqueDestination(descriptorPath(staging), safeFileName(path));
        const QString name = destination.path.mid(destination.path.lastIndexOf(u'/') + 1);
        const bool copied = copyBytes(source.get(), destination.file->handle());
        destination.file->close();
        if (copied)
            return typedText(name);
        ::unlinkat(staging.get(), encodedPath(name).constData(), 0);
    } catch (const PathError&) {
    }
    return std::nullopt;
}

QList<TerminalTreeEntry> TerminalInbox::listDirectory(const QString& path) const
{
    // A NUL would end the component the system reads: "..<NUL>x" passes the text check below
    // and opens "..".
    if (!m_rootDirectory || path.contains(QChar(u'\0')))
        return {};
    const QString root = QDir::cleanPath(*m_rootDirectory);
    const QString target = QDir::cleanPath(root + u'/' + path);
    const QString prefix = root.endsWith(u'/') ? root : root + u'/';
    if (target != root && !target.startsWith(prefix))
        return {};
    // From the root one folder at a time: a link anywhere below it ends the walk, so the text
    // check above is all the confinement a link could have escaped.
    OwnedDescriptor folder = openFolder(root);
    const QStringList components = target.mid(prefix.size()).split(u'/', Qt::SkipEmptyParts);
    for (const QString& component : components) {
        if (!folder.isValid())
            return {};
        folder = openFolderAt(folder.get(), encodedPath(component));
    }
    if (!folder.isValid())
        return {};

    DIR* listing = ::fdopendir(folder.get());
    if (!listing)
        return {};
    (void)folder.release();
    const int listed = ::dirfd(listing);
    QList<TerminalTreeEntry> entries;
    while (const dirent* item = ::readdir(listing)) {
        const std::string_view name(item->d_name);
        if (name == "." || name == ".." || name == ".DS_Store")
            continue;
        TerminalTreeEntry entry{QFile::decodeName(item->d_name), false, 0};
        unsigned char type = item->d_type;
        struct stat info {};
        bool known = type != DT_UNKNOWN;
        // A file's size needs its status; a folder, a link or anything else is known by its type.
        if (type == DT_REG || type == DT_UNKNOWN) {
            known = ::fstatat(listed, item->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0;
            if (known)
                type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (known) {
            entry.isDirectory = type == DT_DIR;
            entry.size = type == DT_REG ? qint64(info.st_size) : 0;
        }
        entries.append(std::move(entry));
    }
    ::closedir(listing);

    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    struct Keyed {
        QCollatorSortKey key;
        qsizetype index;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(std::size_t(entries.size()));
    for (qsizetype index = 0; index < entries.size(); ++index)
        // Folded first: a collator of the C locale compares code points whatever its case rule.
        keyed.push_back({collator.sortKey(entries[index].name.toCaseFolded()), index});
    std::sort(keyed.begin(), keyed.end(), [&entries](const Keyed& left, const Keyed& right) {
        const bool leftFolder = entries[left.index].isDirectory;
        if (leftFolder != entries[right.index].isDirectory)
            return leftFolder;
        const int order = left.key.compare(right.key);
        return order != 0 ? order < 0 : entries[left.index].name < entries[right.index].name;
    });
    QList<TerminalTreeEntry> sorted;
    sorted.reserve(entries.size());
    for (const Keyed& item : keyed)
        sorted.append(std::move(entries[item.index]));
    return sorted;
}

void TerminalInbox::removeAll()
{
    dropTransfers();
    if (m_location && m_location->ephemeral) {
        if (liesUnder(m_location->staging, m_ephemeralRoot))
            removeTree(m_location->staging);
        else
            qCWarning(lcInbox).noquote() << QStringLiteral(
                "inbox: an ephemeral staging folder outside the terminal-inbox folder was left in place");
    }
}

void TerminalInbox::dropTransfers()
{
    QHash<QUuid, std::shared_ptr<IncomingFile>> taken;
    {
        const std::lock_guard guard(m_lock);
        taken.swap(m_incoming);
    }
    for (const std::shared_ptr<IncomingFile>& incoming : std::as_const(taken)) {
        const std::lock_guard writing(incoming->writing);
        incoming->handle.close();
        removePartial(incoming->partialPath);
    }
    removeTree(m_scratch);
}

} // namespace quillmar::terminal

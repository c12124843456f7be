/*
 * Copies the top-level regular files of one folder into a subfolder of another and reads that
 * subfolder back. deliver() opens the parent of the key's last name, clears and remakes the last
 * folder, then copies file by file and parses the handoff from the copy. Below the inbox, names
 * are resolved against the folder already open, so later steps stay in it even if its path comes
 * to lead elsewhere. deliveredNames() and readHandoff() walk the same key without creating
 * folders. No state is kept between calls.
 */
#include "QuillmarCompanion/Runtime/Squads/SquadInboxFiles.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace quillmar::runtime::SquadInboxFiles {

namespace {

// How deep an earlier delivery's removal goes; what lies deeper stays.
constexpr int kRemovalDepth = 64;
constexpr qsizetype kCopyPiece = 256 * 1024;

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A descriptor closed when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    // The source is left at -1, so a number has one owner only; closing it twice could hit a
    // descriptor opened in between.
    Descriptor(Descriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    ~Descriptor() { reset(); }
    [[nodiscard]] int get() const { return m_fd; }
    [[nodiscard]] bool isOpen() const { return m_fd >= 0; }

private:
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    int m_fd;
};

bool isFolderName(const QString& name)
{
    // A slash would let one name span several folders, and a NUL would cut the name short once it
    // reaches a C call.
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') && !name.contains(QChar(u'\0'));
}

Descriptor openFolderAt(int parent, const QByteArray& name)
{
    return Descriptor(::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The names in a folder but "." and "..", as the folder lists them; none when it cannot be read.
std::optional<std::vector<QByteArray>> folderEntries(int folder)
{
    // closedir() also closes the descriptor it was given, so the listing gets a duplicate and the
    // caller's stays open. The two share one read position: a second listing of the same
    // descriptor would carry on at the end.
    const int listed = ::dup(folder);
    if (listed < 0)
        return std::nullopt;
    DIR* listing = ::fdopendir(listed);
    if (!listing) {
        ::close(listed);
        return std::nullopt;
    }
    std::vector<QByteArray> names;
    // readdir() returns null both at the end and on an error; only errno tells them apart, so it
    // is zeroed before each call.
    errno = 0;
    while (const dirent* entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.push_back(name);
        errno = 0;
    }
    // Taken before closedir(), which may set errno itself. A listing that broke off is dropped
    // whole, not returned in part.
    const int error = errno;
    ::closedir(listing);
    if (error != 0)
        return std::nullopt;
    return names;
}

// Whatever stands at `name` in `parent` removed; a link goes as a link. Best effort.
void removeEntry(int parent, const QByteArray& name, int depth)
{
    struct stat status {};
    if (::fstatat(parent, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (!S_ISDIR(status.st_mode)) {
        (void)::unlinkat(parent, name.constData(), 0);
        return;
    }
    // The member's folder itself is depth 0. A folder met at depth 64 stays with its contents, and
    // so its parents stay too, as only empty folders can be removed.
    if (depth >= kRemovalDepth)
        return;
    {
        // The check above looked at the name, not at this descriptor; a link put there since is
        // refused by the no-follow open. The names are gathered before the first removal, so the
        // listing does not change while it is read.
        const Descriptor folder = openFolderAt(parent, name);
        if (!folder.isOpen())
            return;
        if (const std::optional<std::vector<QByteArray>> entries = folderEntries(folder.get())) {
            for (const QByteArray& entry : *entries)
                removeEntry(folder.get(), entry, depth + 1);
        }
    }
    (void)::unlinkat(parent, name.constData(), AT_REMOVEDIR);
}

// The folder at `key` below `inbox`, each name on the way opened without following a link;
// with `create`, missing folders are made. The error's text when it cannot be reached.
Descriptor openMemberFolder(const QString& inbox, const QString& key, bool create, QString* failure)
{
    Descriptor folder(::open(QFile::encodeName(inbox).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isOpen()) {
        if (failure)
            *failure = errnoText(errno);
        return folder;
    }
    // "squad/tester-2" is walked as "squad", then "tester-2". An empty key or a doubled slash
    // gives an empty part, which fails below.
    for (const QString& part : key.split(u'/')) {
        if (!isFolderName(part)) {
            if (failure)
                *failure = u"\u201C" + key + u"\u201D is not a folder of the inbox";
            return Descriptor();
        }
        const QByteArray name = QFile::encodeName(part);
        // An existing entry is no error here: whether it is a folder is settled by the open that
        // follows.
        if (create && ::mkdirat(folder.get(), name.constData(), 0755) != 0 && errno != EEXIST) {
            if (failure)
                *failure = errnoText(errno);
            return Descriptor();
        }
        Descriptor next = openFolderAt(folder.get(), name);
        if (!next.isOpen()) {
            // A link may be reported as ELOOP, depending on the platform; the text then says "not
            // a directory" in either case.
            if (failure)
                *failure = errnoText(errno == ELOOP ? ENOTDIR : errno);
            return Descriptor();
        }
        folder = std::move(next);
    }
    return folder;
}

bool writeAll(int fd, const char* data, qsizetype size)
{
    while (size > 0) {
        // write() may take less than asked: of 262144 bytes it might take 100000, leaving 162144
        // for the next round.
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

// The regular file `name` of `from` streamed into a new file of the same name in `to`.
bool copyRegularFile(int from, int to, const QByteArray& name, QByteArray& buffer)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the type is then checked
    // on the descriptor, so what is checked is what is read.
    const Descriptor source(::openat(from, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!source.isOpen())
        return false;
    struct stat status {};
    if (::fstat(source.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    // O_EXCL makes an existing name an error, so neither a leftover file nor a link is written
    // into. The mode is fixed, so an executable bit is not carried over.
    const Descriptor target(
        ::openat(to, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!target.isOpen())
        return false;
    bool copied = true;
    for (;;) {
        const ssize_t count = ::read(source.get(), buffer.data(), size_t(buffer.size()));
        if (count < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (count < 0 || (count > 0 && !writeAll(target.get(), buffer.constData(), count))) {
            copied = false;
            break;
        }
        if (count == 0)
            break;
    }
    // A partial copy is taken away again, so that it does not pass for a delivered file.
    if (!copied)
        (void)::unlinkat(to, name.constData(), 0);
    return copied;
}

Handoff readHandoffAt(int folder)
{
    Handoff found;
    const QByteArray name = QFile::encodeName(tasks::SquadHandoff::fileName.toString());
    const Descriptor file(::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.isOpen()) {
        // Only an absent name is `missing`; a link, or a file without read permission, ends as
        // `notRegular`.
        found.read = errno == ENOENT ? HandoffRead::missing : HandoffRead::notRegular;
        return found;
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        found.read = HandoffRead::notRegular;
        return found;
    }
    if (status.st_size > tasks::SquadHandoff::maxFileBytes) {
        found.read = HandoffRead::tooLarge;
        return found;
    }
    // One byte past the limit is asked for, so a file that grew since is still caught.
    QByteArray bytes(tasks::SquadHandoff::maxFileBytes + 1, Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < bytes.size()) {
        const ssize_t count = ::read(file.get(), bytes.data() + filled, size_t(bytes.size() - filled));
        if (count < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (count < 0) {
            found.read = HandoffRead::notRegular;
            return found;
        }
        if (count == 0)
            break;
        filled += count;
    }
    // With the limit at 262144 the buffer holds 262145 bytes: filling it means too large, while
    // exactly 262144 passes.
    if (filled > tasks::SquadHandoff::maxFileBytes) {
        found.read = HandoffRead::tooLarge;
        return found;
    }
    bytes.truncate(filled);
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    // A NUL is valid UTF-8, so the decoder lets it through and it needs its own test.
    if (decoder.hasError() || bytes.contains('\0')) {
        found.read = HandoffRead::notText;
        return found;
    }
    found.handoff = tasks::SquadHandoff::parse(text);
    found.read = HandoffRead::read;
    return found;
}

} // namespace

Delivery deliver(const QString& outbox, const QString& inbox, const QString& key)
{
    Delivery delivery;
    // For "squad/tester-2" the parent is "squad" and the leaf "tester-2"; the parent is kept open
    // while the leaf is removed and made anew inside it.
    const qsizetype slash = key.lastIndexOf(u'/');
    const QString parentKey = slash < 0 ? QString() : key.left(slash);
    const QString leaf = slash < 0 ? key : key.mid(slash + 1);
    QString failure;
    // The inbox itself is the runtime's own folder: made when it is missing.
    (void)QDir().mkpath(inbox);
    const Descriptor parent = parentKey.isEmpty()
                                  ? Descriptor(::open(QFile::encodeName(inbox).constData(),
                                                      O_RDONLY | O_DIRECTORY | O_CLOEXEC))
                                  : openMemberFolder(inbox, parentKey, true, &failure);
    if (!parent.isOpen() || !isFolderName(leaf)) {
        delivery.failure = failure.isEmpty() ? errnoText(errno) : failure;
        return delivery;
    }
    const QByteArray leafName = QFile::encodeName(leaf);
    // The earlier delivery of this member goes as a whole.
    removeEntry(parent.get(), leafName, 0);
    // Removal is best effort, so a folder that could not be emptied may still stand here; it is
    // used as it is, and names left in it make their copies fail.
    if (::mkdirat(parent.get(), leafName.constData(), 0755) != 0 && errno != EEXIST) {
        delivery.failure = errnoText(errno);
        return delivery;
    }
    const Descriptor destination = openFolderAt(parent.get(), leafName);
    if (!destination.isOpen()) {
        delivery.failure = errnoText(errno == ELOOP ? ENOTDIR : errno);
        return delivery;
    }
    const Descriptor source(::open(QFile::encodeName(outbox).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::optional<std::vector<QByteArray>> entries =
        source.isOpen() ? folderEntries(source.get()) : std::nullopt;
    if (!entries) {
        delivery.failure = errnoText(errno != 0 ? errno : EIO);
        return delivery;
    }
    QByteArray buffer(kCopyPiece, Qt::Uninitialized);
    bool handoffDelivered = false;
    for (const QByteArray& name : *entries) {
        if (name.startsWith('.'))
            continue;
        // Folders, links and other kinds are passed over without counting as failed copies.
        // copyRegularFile() tests again on the open file, since the entry can change in between.
        struct stat status {};
        if (::fstatat(source.get(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode))
            continue;
        if (!copyRegularFile(source.get(), destination.get(), name, buffer)) {
            ++delivery.failedCopies;
            continue;
        }
        const QString decoded = QFile::decodeName(name);
        handoffDelivered = handoffDelivered || decoded == tasks::SquadHandoff::fileName;
        delivery.delivered.append(decoded);
    }
    std::sort(delivery.delivered.begin(), delivery.delivered.end());
    // Read from the copy, so the handoff comes from the file in the inbox, not from a later state
    // of the outbox.
    if (handoffDelivered)
        delivery.handoff = readHandoffAt(destination.get());
    return delivery;
}

QStringList deliveredNames(const QString& inbox, const QString& key)
{
    // Nothing is created and the reason is dropped: a member without a delivery reads as an empty
    // list.
    const Descriptor folder = openMemberFolder(inbox, key, false, nullptr);
    if (!folder.isOpen())
        return {};
    const std::optional<std::vector<QByteArray>> entries = folderEntries(folder.get());
    if (!entries)
        return {};
    QStringList names;
    for (const QByteArray& name : *entries) {
        if (!name.startsWith('.'))
            names.append(QFile::decodeName(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

Handoff readHandoff(const QString& inbox, const QString& key)
{
    const Descriptor folder = openMemberFolder(inbox, key, false, nullptr);
    if (!folder.isOpen())
        return {};
    return readHandoffAt(folder.get());
}

} // namespace quillmar::runtime::SquadInboxFiles

// The outbox centre's listing of the case workspaces and its deletions.

#include "QuillmarCompanion/Runtime/Capture/OutboxCenter.h"

#include "QuillmarCompanion/Runtime/Support/ContractReaders.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace quillmar::runtime {

namespace {

// Walks the case workspaces on disk into a sorted in-memory list of files per case, and removes
// files from disk on request. A refresh opens the workspaces folder, walks the outbox of each
// folder whose name reads as a session id, then titles, sorts and stores the cases. A deletion
// refreshes first, checks the path against that list, reaches the file again folder by folder
// through descriptors, records a status and refreshes once more. `m_cases` is thus both what
// readers see and the list of what may be removed, so the refresh has to come before the check.
constexpr QStringView kWorkspacesFolder = u"Quillmar/Workspaces";
constexpr char kOutboxFolderName[] = "outbox";

// A descriptor closed when it goes out of scope.
class OpenFolder {
public:
    explicit OpenFolder(int fd = -1) : m_fd(fd) {}
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    // The source is left at -1, so just one of the two objects closes the descriptor.
    OpenFolder(OpenFolder&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    OpenFolder& operator=(OpenFolder&& other) noexcept
    {
        // Without this test a self-move would close the descriptor and then keep its number.
        if (this != &other) {
            // The new folder is already open when the old one closes here, which lets a loop step
            // down with `folder = openFolderAt(folder.fd(), …)`.
            if (m_fd >= 0)
                ::close(m_fd);
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    ~OpenFolder()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    [[nodiscard]] int fd() const { return m_fd; }
    [[nodiscard]] bool isOpen() const { return m_fd >= 0; }
    // Gives the descriptor up without closing it; from then on its taker must close it.
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// The folder `name` inside `parent`, never through a link.
OpenFolder openFolderAt(int parent, const char* name)
{
    // O_NOFOLLOW guards the last component alone, so `name` must be a single one and deeper paths
    // are opened one folder at a time. A link or a non-folder gives a closed `OpenFolder`, the
    // reason left in errno.
    return OpenFolder(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

Date contentModified(const struct stat& info)
{
    // Nanoseconds become a fraction: 10 s and 500000000 ns give 10.5, so files written within the
    // same second can still be ordered.
    return Date::fromUnixSeconds(double(info.st_mtim.tv_sec) + double(info.st_mtim.tv_nsec) / 1e9);
}

// The regular files below the open folder, depth first in listing order; hidden entries and
// links skipped, an entry that cannot be read passed over.
void walkOutbox(OpenFolder folder, const QString& outboxPath, const QString& prefix, QList<OutboxDeliverable>& out)
{
    DIR* listing = ::fdopendir(folder.fd());
    if (!listing)
        return;
    // On success the listing owns the descriptor and `closedir` closes it; without the release it
    // would be closed twice. When `fdopendir` fails, `folder` still owns it and closes it on
    // return.
    folder.release();
    while (const dirent* entry = ::readdir(listing)) {
        // This also drops "." and "..", which would otherwise make the recursion run in circles.
        if (entry->d_name[0] == '.')
            continue;
        struct stat info {};
        // Asks about the entry itself, not a link's target, so a link is neither a folder nor a
        // regular file in the tests below.
        if (::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const QString leaf = QFile::decodeName(entry->d_name);
        // `prefix` is the path walked so far below the outbox: "drafts" and the leaf "a.pdf" give
        // "drafts/a.pdf".
        const QString name = prefix.isEmpty() ? leaf : prefix + u'/' + leaf;
        if (S_ISDIR(info.st_mode)) {
            // The entry may have been replaced since it was examined; the open refuses a link put
            // in its place. Each level keeps its listing open while the one below runs, so nesting
            // costs a descriptor per folder.
            OpenFolder sub = openFolderAt(::dirfd(listing), entry->d_name);
            if (sub.isOpen())
                walkOutbox(std::move(sub), outboxPath, name, out);
            continue;
        }
        if (!S_ISREG(info.st_mode))
            continue;
        out.append(OutboxDeliverable{QUrl::fromLocalFile(outboxPath + u'/' + name), name, qint64(info.st_size),
                                     contentModified(info)});
    }
    ::closedir(listing);
}

// A case's outbox, opened from the workspaces folder without following a link.
OpenFolder openCaseOutbox(int root, const QString& caseName)
{
    // Closed on return; the outbox descriptor opened through it stays valid.
    const OpenFolder caseFolder = openFolderAt(root, QFile::encodeName(caseName).constData());
    if (!caseFolder.isOpen())
        return OpenFolder();
    return openFolderAt(caseFolder.fd(), kOutboxFolderName);
}

QString removalError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

// An empty `applicationSupport` must leave `m_root` empty, which the methods below test for;
// joined anyway it would give the absolute path "/Quillmar/Workspaces".
OutboxCenter::OutboxCenter(QString applicationSupport, QObject* parent)
    : QObject(parent), m_root(applicationSupport.isEmpty() ? QString() : applicationSupport + u'/' + kWorkspacesFolder)
{
}

OutboxCenter::~OutboxCenter() = default;

qint64 OutboxCenter::totalBytes() const
{
    qint64 total = 0;
    for (const OutboxCase& outboxCase : m_cases)
        total += outboxCase.totalBytes();
    return total;
}

qsizetype OutboxCenter::totalFileCount() const
{
    qsizetype count = 0;
    for (const OutboxCase& outboxCase : m_cases)
        count += outboxCase.files.size();
    return count;
}

// Both signals run the same callback, so one deletion can call it up to three times: for the first
// refresh, the status and the second refresh.
void OutboxCenter::observe(QObject* context, std::function<void()> changed)
{
    connect(this, &OutboxCenter::casesChanged, context, changed);
    connect(this, &OutboxCenter::statusChanged, context, std::move(changed));
}

std::optional<QUrl> OutboxCenter::workspacesRoot() const
{
    if (m_root.isEmpty())
        return std::nullopt;
    return QUrl::fromLocalFile(m_root + u'/');
}

std::optional<QUrl> OutboxCenter::caseFolder(const WorkSessionID& session) const
{
    if (m_root.isEmpty())
        return std::nullopt;
    // Built from the id alone, without looking at the disk, so the folder need not exist.
    return QUrl::fromLocalFile(m_root + u'/' + session.description().toUpper() + u'/');
}

QList<OutboxDeliverable> OutboxCenter::listDeliverables(const QString& outbox)
{
    QList<OutboxDeliverable> files;
    OpenFolder folder(::open(QFile::encodeName(outbox).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.isOpen())
        walkOutbox(std::move(folder), outbox, QString(), files);
    return files;
}

QString OutboxCenter::contractTitle(const QString& caseFolder)
{
    const std::optional<QByteArray> data = readBoundedFile(caseFolder + u"/inbox", u"_contract.json");
    if (!data)
        return kDeletedCaseTitle.toString();
    const QJsonDocument document = QJsonDocument::fromJson(*data);
    // Qt answers a parse error, a non-object or a missing key with an empty object or an undefined
    // value, so malformed JSON falls through this chain to the fallback title.
    const QJsonValue name = document.object().value(u"definition").toObject().value(u"name");
    return name.isString() ? name.toString() : kDeletedCaseTitle.toString();
}

void OutboxCenter::sortFiles(QList<OutboxDeliverable>& files)
{
    std::stable_sort(files.begin(), files.end(), [](const OutboxDeliverable& a, const OutboxDeliverable& b) {
        return a.modifiedAt > b.modifiedAt;
    });
}

void OutboxCenter::sortCases(QList<OutboxCase>& cases)
{
    std::stable_sort(cases.begin(), cases.end(), [](const OutboxCase& a, const OutboxCase& b) {
        if (a.isDeleted != b.isDeleted)
            return a.isDeleted;
        // Takes the first file as the newest, so every case needs at least one file and must have
        // been through `sortFiles` before.
        return a.files.constFirst().modifiedAt > b.files.constFirst().modifiedAt;
    });
}

QCoro::Task<void> OutboxCenter::refresh(SessionNameIndex index)
{
    refreshNow(index);
    co_return;
}

QCoro::Task<void> OutboxCenter::deleteDeliverable(OutboxDeliverable deliverable, SessionNameIndex index)
{
    deleteDeliverableNow(deliverable, index);
    co_return;
}

QCoro::Task<void> OutboxCenter::deleteAll(OutboxCase outboxCase, SessionNameIndex index)
{
    deleteAllNow(outboxCase, index);
    co_return;
}

void OutboxCenter::refreshNow(const SessionNameIndex& index)
{
    QList<OutboxCase> cases;
    // The root itself may be a link, since O_NOFOLLOW is left out here; the folders below it are
    // opened with it.
    const OpenFolder root(m_root.isEmpty() ? -1
                                       : ::open(QFile::encodeName(m_root).constData(),
                                                O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A second descriptor for the listing, which owns and closes it.
    DIR* listing = root.isOpen() ? ::fdopendir(::dup(root.fd())) : nullptr;
    // A missing folder and an unset root both empty the list instead of keeping the older one.
    if (!listing) {
        setCases({});
        return;
    }
    while (const dirent* entry = ::readdir(listing)) {
        if (entry->d_name[0] == '.')
            continue;
        const QString name = QFile::decodeName(entry->d_name);
        const std::optional<WorkSessionID> id = WorkSessionID::fromString(name);
        if (!id)
            continue;
        QList<OutboxDeliverable> files;
        OpenFolder outbox = openCaseOutbox(root.fd(), name);
        if (outbox.isOpen())
            walkOutbox(std::move(outbox), m_root + u'/' + name + u"/outbox", QString(), files);
        // Leaving out cases without files is what lets `sortCases` read a first file.
        if (files.isEmpty())
            continue;
        OutboxCase outboxCase{*id, QString(), false, {}};
        // A session without a live name is titled from its contract, but counts as deleted only
        // when the index holds its tombstone; otherwise it is sorted among the live cases.
        if (const auto live = index.names.constFind(*id); live != index.names.cend()) {
            outboxCase.title = *live;
        } else {
            outboxCase.title = contractTitle(m_root + u'/' + name);
            outboxCase.isDeleted = index.tombstoned.contains(*id);
        }
        sortFiles(files);
        outboxCase.files = std::move(files);
        cases.append(std::move(outboxCase));
    }
    ::closedir(listing);
    sortCases(cases);
    setCases(std::move(cases));
}

std::optional<QString> OutboxCenter::removeListed(const QString& path) const
{
    const QString notListed = QStringLiteral("it is no longer in the case\u2019s outbox");
    bool listed = false;
    for (const OutboxCase& outboxCase : m_cases)
        for (const OutboxDeliverable& file : outboxCase.files)
            listed = listed || file.url.toLocalFile() == path;
    if (!listed || m_root.isEmpty() || !path.startsWith(m_root + u'/'))
        return notListed;
    // "<case>/outbox/<name below the outbox>", every component a plain one.
    const QStringList parts = path.mid(m_root.size() + 1).split(u'/');
    // "ID/outbox/drafts/a.pdf" splits into four parts and passes; "ID/outbox" gives two and is
    // refused.
    if (parts.size() < 3 || parts.at(1) != QLatin1StringView(kOutboxFolderName))
        return notListed;
    // An empty part comes from a doubled slash; the dot test turns away "." and ".." along with
    // hidden names.
    for (const QString& part : parts)
        if (part.isEmpty() || part.startsWith(u'.'))
            return notListed;
    const OpenFolder root(::open(QFile::encodeName(m_root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.isOpen())
        return removalError(errno);
    OpenFolder folder = openCaseOutbox(root.fd(), parts.at(0));
    // Starts below the outbox and stops before the last part, the file itself:
    // "ID/outbox/drafts/a.pdf" opens just "drafts", "ID/outbox/a.pdf" opens nothing more. A failed
    // open ends the loop with `folder` closed.
    for (qsizetype at = 2; folder.isOpen() && at + 1 < parts.size(); ++at)
        folder = openFolderAt(folder.fd(), QFile::encodeName(parts.at(at)).constData());
    if (!folder.isOpen())
        return removalError(errno);
    // The listing may be stale: the name must still be a regular file, not a link put there since.
    const QByteArray leaf = QFile::encodeName(parts.constLast());
    struct stat info {};
    if (::fstatat(folder.fd(), leaf.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return removalError(errno);
    if (!S_ISREG(info.st_mode))
        return QStringLiteral("it is no longer a regular file");
    // Removes the name relative to the open folder, so a path changed above it meanwhile does not
    // redirect the call; without flags it refuses a folder.
    if (::unlinkat(folder.fd(), leaf.constData(), 0) != 0)
        return removalError(errno);
    return std::nullopt;
}

void OutboxCenter::deleteDeliverableNow(const OutboxDeliverable& deliverable, const SessionNameIndex& index)
{
    // The deliverable is checked against the folders as they are now, not an older listing.
    refreshNow(index);
    const std::optional<QString> failure = removeListed(deliverable.url.toLocalFile());
    // A success stores no status, which clears the message of an earlier failure.
    setStatus(failure ? std::optional(kCouldNotDelete + deliverable.name + u": " + *failure) : std::nullopt);
    refreshNow(index);
}

void OutboxCenter::deleteAllNow(const OutboxCase& outboxCase, const SessionNameIndex& index)
{
    refreshNow(index);
    int failed = 0;
    for (const OutboxDeliverable& file : outboxCase.files) {
        const QString path = file.url.toLocalFile();
        // Only the files of this case's own folder.
        const bool inCase = !m_root.isEmpty() && path.startsWith(m_root + u'/')
                            && WorkSessionID::fromString(path.mid(m_root.size() + 1).section(u'/', 0, 0)) == outboxCase.id;
        // A file of another case counts as failed without a removal being tried. `removeListed`
        // answers with text on failure, so a true result adds to the count.
        if (!inCase || removeListed(path))
            ++failed;
    }
    // Two failures read "Could not delete 2 files in <title>."; the separate reasons are not kept.
    setStatus(failed == 0 ? std::nullopt
                          : std::optional(kCouldNotDelete + QString::number(failed) + u" file"
                                          + (failed == 1 ? u"" : u"s") + u" in " + outboxCase.title + u'.'));
    refreshNow(index);
}

void OutboxCenter::setCases(QList<OutboxCase> cases)
{
    // An equal list returns early, so the double refresh around a deletion wakes observers only
    // for real differences.
    if (cases == m_cases)
        return;
    m_cases = std::move(cases);
    Q_EMIT casesChanged();
}

void OutboxCenter::setStatus(std::optional<QString> status)
{
    if (status == m_status)
        return;
    // Stored before the signal, so a slot that reads `status()` gets the new value.
    m_status = std::move(status);
    Q_EMIT statusChanged();
}

} // namespace quillmar::runtime

#include "moc_OutboxCenter.cpp"

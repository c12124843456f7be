/*
 * Lists an outbox folder through POSIX directory calls, turns its entries into document lists and
 * artifact dates, and reads single files as text. The listings share outboxFolderFacts, which
 * leaves out hidden entries and symbolic links, so they agree on what the folder holds.
 * readOutboxCard doesn't rely on an earlier listing: it opens the file itself and checks the open
 * descriptor, since the folder may have changed meanwhile. The only state kept between calls is
 * the set of folders whose links were already logged, guarded by a mutex.
 */
#include "QuillmarCore/Outbox/OutboxFolder.h"

#include "models/Foundation/Logging.h"

#include <QFile>
#include <QStringDecoder>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QUILLMAR_LOGGING_CATEGORY(lcOutbox, QUILLMAR_LOG_CORE, "outbox")

namespace quillmar::outbox {

namespace {

// Logs the links of a folder the first time the folder is seen holding any.
void noteSkippedLinks(const QString& folder, int count)
{
    static QMutex mutex;
    static QSet<QString> noted;
    {
        const QMutexLocker lock(&mutex);
        if (noted.contains(folder))
            return;
        // Test and insert happen under one lock, so two threads can't both log the same folder.
        // The lock is released before the logging itself.
        noted.insert(folder);
    }
    const QString entries = count == 1 ? QStringLiteral("entry") : QStringLiteral("entries");
    qCWarning(lcOutbox).noquote() << u"outbox: skipped " + QString::number(count) + u" linked " + entries + u" in "
                                         + folder;
}

// Adds the nanoseconds as a fraction: 20 s and 500000000 ns give 20.5. For present-day times a
// double resolves only to a fraction of a microsecond, so nanoseconds aren't kept exactly.
Date modificationDate(const struct stat& status)
{
    return Date::fromUnixSeconds(double(status.st_mtim.tv_sec) + double(status.st_mtim.tv_nsec) / 1e9);
}

void fillOutboxFacts(OutboxFileFacts& file, const struct stat& status)
{
    file.isRegularFile = S_ISREG(status.st_mode);
    file.size = qint64(status.st_size);
    file.modifiedAt = modificationDate(status);
}

// Closes the listing however the reading ends.
struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

using DocumentFilter = std::function<bool(const OutboxFileFacts&)>;

// The documents of the facts that pass the fixed rules and `keep`, sorted by name.
std::optional<QList<OutboxDocument>> documentsOf(const QList<OutboxFileFacts>& facts,
                                                 const std::optional<WorkSessionID>& sessionID,
                                                 const std::optional<WorkerID>& workerID, const DocumentFilter& keep)
{
    // Gathered from the whole list before the loop, because the directory order isn't fixed and a
    // related file may come later or be one the loop drops.
    const QSet<QString> stems = OutboxSurfacing::machineCopyStems(facts);
    QList<OutboxDocument> documents;
    for (const OutboxFileFacts& file : facts) {
        if (file.name == kKnowledgeMetricsName || !file.isRegularFile
            || OutboxSurfacing::isMachineCopy(file, stems) || !keep(file))
            continue;
        documents.append(OutboxDocument{sessionID, workerID, file.name, file.size, file.modifiedAt});
    }
    // No documents gives the same result as a folder that couldn't be opened, so callers can't
    // tell the two apart.
    if (documents.isEmpty())
        return std::nullopt;
    std::sort(documents.begin(), documents.end(),
              [](const OutboxDocument& a, const OutboxDocument& b) { return a.filename < b.filename; });
    return documents;
}

} // namespace

// Takes the name after the last slash, so "a/b.txt" gives "b.txt". lstat describes a link itself,
// which is therefore no regular file; if it fails, only the name is filled in.
OutboxFileFacts outboxFileFacts(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    OutboxFileFacts file;
    file.name = slash < 0 ? path : path.mid(slash + 1);
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) == 0)
        fillOutboxFacts(file, status);
    return file;
}

// Returns nothing only when the folder can't be opened, with the system's message in `failure` if
// given. A folder without visible entries gives an empty list.
std::optional<QList<OutboxFileFacts>> outboxFolderFacts(const QString& folder, QString* failure)
{
    const std::unique_ptr<DIR, DirCloser> dir(opendir(QFile::encodeName(folder).constData()));
    if (!dir) {
        if (failure)
            *failure = QString::fromLocal8Bit(std::strerror(errno));
        return std::nullopt;
    }
    // Belongs to the directory stream and is closed with it, so it must not be closed separately.
    const int dirFD = dirfd(dir.get());
    QList<OutboxFileFacts> facts;
    int links = 0;
    while (const dirent* entry = readdir(dir.get())) {
        // Hidden entries, "." and ".." among them, are no deliverables.
        if (entry->d_name[0] == '.')
            continue;
        OutboxFileFacts file;
        file.name = QFile::decodeName(entry->d_name);
        struct stat status {};
        if (fstatat(dirFD, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISLNK(status.st_mode)) {
                ++links;
                continue;
            }
            fillOutboxFacts(file, status);
        }
        // An entry whose status couldn't be read, for instance one just deleted, is still listed
        // by name, without being marked as a regular file.
        facts.append(std::move(file));
    }
    if (links > 0)
        noteSkippedLinks(folder, links);
    return facts;
}

OutboxCardRead readOutboxCard(const QString& folder, const QString& name, qint64 cap)
{
    OutboxCardRead read;
    // A slash would let the name reach beyond this folder. "." and ".." pass here but are
    // directories, so the S_ISREG check stops them.
    if (name.isEmpty() || name.contains(u'/'))
        return read;
    const int dirFD = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFD < 0)
        return read;
    // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps a pipe without a writer from
    // hanging it before fstat can reject it.
    const int fd = ::openat(dirFD, QFile::encodeName(name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    ::close(dirFD);
    if (fd < 0)
        return read;
    struct stat status {};
    QByteArray bytes;
    bool failed = ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode);
    // One byte past the cap tells a file grown since the listing from one at the cap.
    const qint64 wanted = cap + 1;
    // With a cap of 10, wanted is 11: a 10-byte file ends by itself and is text, while a longer
    // one stops at 11 bytes and is too large.
    while (!failed && bytes.size() < wanted) {
        char buffer[65536];
        const ssize_t count = ::read(fd, buffer, size_t(std::min<qint64>(qint64(sizeof buffer), wanted - bytes.size())));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            failed = true;
        else if (count == 0)
            break;
        else
            bytes.append(buffer, qsizetype(count));
    }
    ::close(fd);
    if (failed)
        return read;
    if (bytes.size() > cap) {
        read.outcome = OutboxCardRead::Outcome::tooLarge;
        return read;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion runs on assignment to a QString, so the type must stay spelled out: with
    // auto, hasError would be asked before any decoding. Stateless makes a character cut off at
    // the end count as an error.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return read;
    read.outcome = OutboxCardRead::Outcome::text;
    read.text = std::move(text);
    return read;
}

// An unreadable folder gives an empty map, just like one without artifacts.
QMap<QString, Date> OutboxArtifactScan::scan(const QString& folder)
{
    QMap<QString, Date> files;
    for (const OutboxFileFacts& file : outboxFolderFacts(folder).value_or(QList<OutboxFileFacts>{}))
        if (file.isRegularFile && isInlineArtifact(file.name, file.size))
            files.insert(file.name, file.modifiedAt);
    return files;
}

// Leaves out every inline artifact, whereas outboxDocuments leaves out only those whose names were
// already surfaced.
std::optional<QList<OutboxDocument>> workerOutboxDocuments(const QString& folder,
                                                           const std::optional<WorkSessionID>& sessionID,
                                                           const std::optional<WorkerID>& workerID)
{
    const std::optional<QList<OutboxFileFacts>> facts = outboxFolderFacts(folder);
    if (!facts)
        return std::nullopt;
    return documentsOf(*facts, sessionID, workerID, [](const OutboxFileFacts& file) {
        return !OutboxArtifactScan::isInlineArtifact(file.name, file.size);
    });
}

std::optional<QList<OutboxDocument>> outboxDocuments(const QString& folder,
                                                     const std::optional<WorkSessionID>& sessionID,
                                                     const std::optional<WorkerID>& workerID,
                                                     const QSet<QString>& surfacedNames)
{
    const std::optional<QList<OutboxFileFacts>> facts = outboxFolderFacts(folder);
    if (!facts)
        return std::nullopt;
    return documentsOf(*facts, sessionID, workerID, [&surfacedNames](const OutboxFileFacts& file) {
        return !(OutboxArtifactScan::isInlineArtifact(file.name, file.size) && surfacedNames.contains(file.name));
    });
}

// Subfolders count as entries. The answer is false for an unreadable folder and for one holding
// only hidden entries or links.
bool folderHasEntries(const QString& folder)
{
    const std::optional<QList<OutboxFileFacts>> facts = outboxFolderFacts(folder);
    return facts && !facts->isEmpty();
}

} // namespace quillmar::outbox

#include "QuillmarCore/Outbox/OutboxFolder.h"

#include "models/Foundation/Logging.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <functional>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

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
        noted.insert(folder);
    }
    const QString entries = count == 1 ? QStringLiteral("entry") : QStringLiteral("entries");
    qCWarning(lcOutbox).noquote() << u"outbox: skipped " + QString::number(count) + u" linked " + entries + u" in "
                                         + folder;
}

Date modificationDate(const struct stat& status)
{
    return Date::fromUnixSeconds(double(status.st_mtim.tv_sec) + double(status.st_mtim.tv_nsec) / 1e9);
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
    const QSet<QString> stems = OutboxSurfacing::readableStems(facts);
    QList<OutboxDocument> documents;
    for (const OutboxFileFacts& file : facts) {
        if (file.name == kKnowledgeMetricsName || !file.isRegularFile
            || OutboxSurfacing::isDataCompanion(file, stems) || !keep(file))
            continue;
        documents.append(OutboxDocument{sessionID, workerID, file.name, file.size, file.modifiedAt});
    }
    if (documents.isEmpty())
        return std::nullopt;
    std::sort(documents.begin(), documents.end(),
              [](const OutboxDocument& a, const OutboxDocument& b) { return a.filename < b.filename; });
    return documents;
}

} // namespace

std::optional<QList<OutboxFileFacts>> outboxFileFacts(const QString& folder)
{
    const std::unique_ptr<DIR, DirCloser> dir(opendir(QFile::encodeName(folder).constData()));
    if (!dir)
        return std::nullopt;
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
            file.isRegularFile = S_ISREG(status.st_mode);
            file.size = qint64(status.st_size);
            file.modifiedAt = modificationDate(status);
        }
        facts.append(std::move(file));
    }
    if (links > 0)
        noteSkippedLinks(folder, links);
    return facts;
}

std::optional<QList<OutboxDocument>> workerOutboxDocuments(const QString& folder,
                                                           const std::optional<WorkSessionID>& sessionID,
                                                           const std::optional<WorkerID>& workerID)
{
    const std::optional<QList<OutboxFileFacts>> facts = outboxFileFacts(folder);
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
    const std::optional<QList<OutboxFileFacts>> facts = outboxFileFacts(folder);
    if (!facts)
        return std::nullopt;
    return documentsOf(*facts, sessionID, workerID, [&surfacedNames](const OutboxFileFacts& file) {
        return !(OutboxArtifactScan::isInlineArtifact(file.name, file.size) && surfacedNames.contains(file.name));
    });
}

bool folderHasEntries(const QString& folder)
{
    const std::optional<QList<OutboxFileFacts>> facts = outboxFileFacts(folder);
    return facts && !facts->isEmpty();
}

} // namespace quillmar::outbox

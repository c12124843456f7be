/*
 * Keeps what workers know on disk in step with their case and solution, and tells the people and
 * workers concerned. A notebook refresh fetches the case's memory text, writes or removes it in
 * each memory folder found, then publishes one line to each attached worker. A turn-end fold goes
 * from the worker's outbox into the solution's project, then to retained originals, metrics and
 * the phones. Collaborators are reached through the late-bound ports in m_deps, so those must be
 * bound before such calls. The coroutines can outlive the service, so members are touched after a
 * suspension only once a QPointer shows it is still there.
 */
#include "QuillmarCompanion/Runtime/Knowledge/KnowledgeService.h"

#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Ports/ICatalogMirrorFactory.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "QuillmarCore/Registry/EventBus.h"
#include "QuillmarCore/Sessions/SessionManager.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/Error.h"
#include "models/Foundation/RegularFile.h"
#include "models/Sessions/SharedContext.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmar::runtime {

namespace {

// A folder opened without following a link; closed when it goes.
class FolderHandle {
public:
    // O_NOFOLLOW refuses a link only as the last part of the path; links higher up are still
    // followed. On failure the descriptor is -1 and errno says why, which updateNotebook reads
    // right after construction.
    explicit FolderHandle(const QString& path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))
    {
    }
    ~FolderHandle()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // Not copyable: two copies would close the same descriptor twice, and the second close could
    // hit a number already reused for another file.
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;

    [[nodiscard]] int fd() const { return m_fd; }

private:
    int m_fd;
};

// Looks at the entry itself, not at what it points to. False also when the entry is missing or
// cannot be examined, so a folder without a notebook yet passes this check.
bool isLink(int folder, const char* name)
{
    struct stat info {};
    return ::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype written = 0;
    // One write may take fewer bytes than asked. With 10 bytes of which the first call takes 6,
    // the next starts at offset 6 and asks for 4. An empty text succeeds without a write.
    while (written < bytes.size()) {
        const ssize_t chunk = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        // Interrupted by a signal before anything was written: the same range is tried again.
        if (chunk < 0 && errno == EINTR)
            continue;
        // Zero counts as failure too, otherwise a descriptor that accepts nothing would keep the
        // loop going forever.
        if (chunk <= 0)
            return false;
        written += chunk;
    }
    return true;
}

// Replaces or removes "MEMORY.md" in the folder, never through a link. Failures are logged and
// otherwise ignored: the refresh goes on with the next folder.
void updateNotebook(const QString& folder, const std::optional<QString>& text)
{
    // Everything below works relative to this descriptor, so the folder that was checked is the
    // one changed even if its path is swapped for a link meanwhile.
    const FolderHandle handle(folder);
    if (handle.fd() < 0) {
        // These are the errors a link or a non-folder gives under the open flags above. They get a
        // warning; others, such as a missing folder, are only informational.
        if (errno == ELOOP || errno == ENOTDIR)
            qCWarning(lcRuntime).noquote() << "memory: left" << loggable(folder) << "alone: it is not a plain folder";
        else
            qCInfo(lcRuntime).noquote() << "memory: could not open" << loggable(folder) << ":" << std::strerror(errno);
        return;
    }
    const QByteArray notebook = QFile::encodeName(KnowledgeService::kNotebookFile.toString());
    if (isLink(handle.fd(), notebook.constData())) {
        qCWarning(lcRuntime).noquote() << "memory: left the linked notebook in" << loggable(folder) << "alone";
        return;
    }
    // No text means remove the notebook, and one already absent (ENOENT) counts as done. An empty
    // but present text is different: it goes on and writes an empty file.
    if (!text) {
        if (::unlinkat(handle.fd(), notebook.constData(), 0) != 0 && errno != ENOENT)
            qCInfo(lcRuntime).noquote() << "memory: could not remove the notebook in" << loggable(folder) << ":"
                                        << std::strerror(errno);
        return;
    }
    // A new file beside it, renamed over it: a link put there meanwhile is replaced, not
    // followed.
    const QByteArray temporary = notebook + ".tmp-" + randomUuid().toString(QUuid::Id128).toLatin1();
    // O_EXCL makes the open fail if the name exists at all, even as a link, so these bytes go only
    // into a file created here. The random part of the name keeps two refreshes from colliding.
    const int fd = ::openat(handle.fd(), temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            0644);
    if (fd < 0) {
        qCInfo(lcRuntime).noquote() << "memory: could not write the notebook in" << loggable(folder) << ":"
                                    << std::strerror(errno);
        return;
    }
    const bool written = writeAll(fd, text->toUtf8());
    ::close(fd);
    // The rename comes only after a complete write and stays within one folder, so a reader sees
    // the old notebook or the new one, never a half. If either step fails, the old notebook stays
    // and the temporary file is removed.
    if (!written || ::renameat(handle.fd(), temporary.constData(), handle.fd(), notebook.constData()) != 0) {
        qCInfo(lcRuntime).noquote() << "memory: could not write the notebook in" << loggable(folder);
        ::unlinkat(handle.fd(), temporary.constData(), 0);
    }
}

// True for a link as well, even a dangling one. A linked memory folder therefore becomes a target
// and is refused, with a log line, by updateNotebook instead of being passed over silently.
bool existsAt(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

std::optional<Worker> knowledgeWorker(const IFleet& fleet, const WorkerID& id)
{
    // The list is only borrowed from the directory; the result is a copy, so a caller can keep it
    // across a suspension while the fleet changes.
    const QList<Worker>& workers = fleet.directory().workers();
    const auto found = std::find_if(workers.cbegin(), workers.cend(), [&](const Worker& w) { return w.id == id; });
    return found == workers.cend() ? std::nullopt : std::optional<Worker>(*found);
}

// Unlike existsAt, this is false for a link, even one that leads to a folder.
bool isFolderAt(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

QDateTime modifiedOrDistantPast(const QString& path)
{
    // QFileInfo follows links, so a link is dated by its target, and a dangling one counts as not
    // existing and falls to the distant past.
    const QFileInfo info(path);
    const QDateTime modified = info.exists() ? info.lastModified() : QDateTime();
    // The distant past: the first day of year 1.
    return modified.isValid() ? modified : QDateTime(QDate(1, 1, 1), QTime(0, 0));
}

} // namespace

bool insertWithinByteBudget(const QString& path, const QString& text, qint64& budget, QMap<QString, QString>& staged)
{
    // Counted in UTF-8 bytes, not characters: with a budget of 5, "né" costs 3 and leaves 2. A
    // text exactly as large as the budget still fits and leaves 0. Replacing an entry gives back
    // nothing for the old text.
    const qint64 size = text.toUtf8().size();
    if (budget < size)
        return false;
    staged.insert(path, text);
    budget -= size;
    return true;
}

KnowledgeService::KnowledgeService(Deps deps, QObject* parent) : QObject(parent), m_deps(std::move(deps)) {}

QStringList KnowledgeService::unboundPorts() const
{
    return unboundNames(m_deps.stores, m_deps.fleet, m_deps.memory, m_deps.journal, m_deps.portability, m_deps.fold,
                        m_deps.knowledgeStores, m_deps.broadcaster);
}

QString KnowledgeService::notebookLine(const QStringList& displayNames)
{
    // An empty list has its own sentence, since the joined form would end in nothing. Two names
    // give "Notebook updated: this case also knows Market Research, Acme Crm."
    if (displayNames.isEmpty())
        return QStringLiteral("Notebook updated: this case no longer reads other bots' notes.");
    return u"Notebook updated: this case also knows " + displayNames.join(u", ") + u'.';
}

QCoro::Task<void> KnowledgeService::refreshSessionNotebooks(WorkSession session)
{
    // Only the id is passed on, so the refresh works from the session manager's current record and
    // not from the caller's possibly older copy.
    co_await refreshSessionNotebooks(session.id);
}

QCoro::Task<void> KnowledgeService::refreshSessionNotebooks(WorkSessionID sessionID)
{
    const QPointer<KnowledgeService> self(this);
    const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions();
    if (!manager)
        co_return;
    // A local copy: the worker list walked below stays as it was at this moment, even if the
    // session changes during the awaits.
    const std::optional<WorkSession> session = manager->session(sessionID);
    if (!session)
        co_return;

    const std::optional<QString> solutionID = session->solutionID;
    const std::optional<WorkSessionID> contextSession = sessionID;
    // An empty optional here is not an error: it travels on to updateNotebook, where it means
    // removal.
    const std::optional<QString> text = co_await m_deps.memory->workerMemoryContext(solutionID, contextSession);
    if (!self)
        co_return;

    // The case workspace's folder first, then each attached worker's, in the case's order.
    QStringList targets;
    const IWorkerJournal& journal = *m_deps.journal;
    if (const std::optional<QString> root = journal.sessionWorkspaceRoot(sessionID)) {
        const QString folder = QDir(*root).filePath(kMemoryFolder.toString());
        // Memory folders are not created here; a workspace without one is simply left out.
        if (existsAt(folder))
            targets.append(folder);
    }
    for (const WorkerID& worker : session->workerIDs) {
        // Workers of the case without an adapter are not attached now, so their folders are left
        // as they are.
        if (!m_deps.fleet->adapters().contains(worker))
            continue;
        const std::optional<QString> directory = journal.contextDirectory(worker);
        if (!directory)
            continue;
        const QString folder = QDir(*directory).filePath(kMemoryFolder.toString());
        if (existsAt(folder))
            targets.append(folder);
    }
    for (const QString& folder : targets)
        updateNotebook(folder, text);
    // Depends on folders found, not on writes that succeeded: without a memory folder there is no
    // notebook to announce.
    if (targets.isEmpty())
        co_return;

    const QStringList alsoKnows = SharedContext::alsoKnows(session->metadata, session->solutionID);
    const QList<QPair<QString, QString>> named = co_await m_deps.memory->solutionDisplayNames(alsoKnows);
    if (!self)
        co_return;
    QStringList names;
    // The second of each pair is the display name, the part the line shows.
    for (const QPair<QString, QString>& pair : named)
        names.append(pair.second);
    const QString line = notebookLine(names);

    for (const WorkerID& worker : session->workerIDs) {
        // Read again for each worker: one detached meanwhile is not told.
        if (!self || !m_deps.fleet->adapters().contains(worker))
            continue;
        RuntimeStores& stores = *m_deps.stores;
        if (!stores.bus())
            co_return;
        // Caught inside the loop, so a failed publish for one worker does not keep the line from
        // the next.
        try {
            const std::optional<WorkerEvent> stored =
                co_await stores.publishNew(worker, WorkerEventKind::unknown(line), m_deps.basics.clock.now());
            Q_UNUSED(stored);
        } catch (const std::exception& error) {
            qCInfo(lcRuntime).noquote() << "memory: the notebook line did not reach the bus:" << error.what();
        }
    }
}

QCoro::Task<void> KnowledgeService::applyMessagePortability(QSet<QUuid> messageIDs, bool portable)
{
    // Done straight away, without suspending; the co_return below is what makes this a coroutine,
    // as the interface's return type needs.
    m_deps.portability->applyMessagePortability(messageIDs, portable);
    co_return;
}

bool KnowledgeService::isNewerFile(const QString& first, const QString& second)
{
    // Strictly later: two files with equal dates, or both undated, are not newer than each other
    // either way. The sort in solutionKnowledgeFiles relies on that ordering.
    return modifiedOrDistantPast(first) > modifiedOrDistantPast(second);
}

QList<KnowledgePageFile> KnowledgeService::solutionKnowledgeFiles(const QString& solutionID)
{
    QList<KnowledgePageFile> pages;
    if (solutionID.isEmpty())
        return pages;
    const std::optional<QString> project = m_deps.knowledgeStores->solutionProjectFolder(solutionID);
    if (!project)
        return pages;
    const QDir folder(QDir(*project).filePath(QStringLiteral("knowledge")));
    QStringList paths;
    // Hidden and system entries are asked for, so dot files and dangling links are listed too, and
    // a folder named "x.md" as well. What may be read is decided later, at the read itself.
    for (const QFileInfo& entry : folder.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        // Only the last suffix counts and case matters: "plan.v2.md" is taken, "PLAN.MD" is not.
        if (entry.suffix() == u"md")
            paths.append(entry.filePath());
    }
    // Stable, so pages with the same modification time keep the order in which the folder listed
    // them.
    std::stable_sort(paths.begin(), paths.end(), [](const QString& a, const QString& b) { return isNewerFile(a, b); });
    for (const QString& path : std::as_const(paths)) {
        // Only a regular file reached without a link is read.
        const std::optional<QByteArray> bytes = paths::readRegularFile(path);
        // One unreadable page is left out and the rest are still returned.
        if (!bytes)
            continue;
        pages.append(KnowledgePageFile{QFileInfo(path).fileName(), QString::fromUtf8(*bytes)});
    }
    return pages;
}

QString KnowledgeService::derivedDisplayName(const QString& solutionID)
{
    QString spaced = solutionID;
    // Takes out the text wherever it stands in the id, and only in lower case. It must come before
    // the hyphens become spaces, or it would no longer match.
    spaced.remove(QStringLiteral("bot-"));
    spaced.replace(u'-', u' ');
    // Each word: its first letter upper case, the rest lower case; the spaces stay as they are.
    QString named;
    named.reserve(spaced.size());
    // A double hyphen leaves two spaces: "acme--2nd-DESK" gives "Acme  2nd Desk". The digit uses
    // up the start of its word, so the letters after it stay lower case.
    bool wordStart = true;
    for (const QChar c : std::as_const(spaced)) {
        if (c.isSpace()) {
            named.append(c);
            wordStart = true;
            continue;
        }
        named.append(wordStart ? c.toUpper() : c.toLower());
        wordStart = false;
    }
    return named;
}

QCoro::Task<QString> KnowledgeService::solutionDisplayName(QString solutionID)
{
    std::shared_ptr<ICatalogMirror> catalog;
    // A catalog that cannot be had is treated like none at all: the list stays empty and the name
    // is made from the id.
    try {
        catalog = m_deps.stores->catalog();
    } catch (const std::exception& error) {
        qCInfo(lcRuntime).noquote() << "knowledge: no catalog for a solution's name:" << messageOf(error);
    }
    QList<Solution> solutions;
    // No check on the service is needed after this wait: the local pointer keeps the catalog
    // alive, the id lives in the coroutine, and derivedDisplayName is static.
    if (catalog)
        solutions = co_await catalog->freshSnapshot();
    const auto found = std::find_if(solutions.cbegin(), solutions.cend(),
                                    [&](const Solution& solution) { return solution.id == solutionID; });
    // A catalog entry with an empty name is no better than a missing one, so it also falls back to
    // the derived name.
    if (found != solutions.cend() && !found->name.isEmpty())
        co_return found->name;
    co_return derivedDisplayName(solutionID);
}

QCoro::Task<void> KnowledgeService::foldKnowledge(WorkerID worker)
{
    const QPointer<KnowledgeService> self(this);
    const std::optional<Worker> record = knowledgeWorker(*m_deps.fleet, worker);
    if (!record)
        co_return;
    const std::optional<QString> solution = record->solutionID();
    if (!solution || solution->isEmpty())
        co_return;
    const QString solutionID = *solution;
    const WorkerDirectory& directory = m_deps.fleet->directory();
    const auto outboxEntry = directory.outboxByID().constFind(worker);
    if (outboxEntry == directory.outboxByID().cend())
        co_return;
    // Copied out, as is the inbox below: entries in the directory's maps may change while this
    // coroutine is suspended.
    const QString outbox = *outboxEntry;
    // The inbox is optional. Without it only the retention of originals is skipped, while the
    // outbox is required above.
    const std::optional<QString> inbox = directory.inboxByID().contains(worker)
                                             ? std::optional<QString>(directory.inboxByID().value(worker))
                                             : std::nullopt;
    const std::optional<QString> projectFolder = m_deps.knowledgeStores->solutionProjectFolder(solutionID);
    if (!projectFolder)
        co_return;
    const QString project = *projectFolder;
    IKnowledgeFold& fold = *m_deps.fold;

    bool changed = false;
    const QString knowledge = QDir(outbox).filePath(QStringLiteral("knowledge"));
    // Without a real knowledge folder the fold is skipped, but the metrics below are still
    // aggregated, because their ledger lies directly in the outbox.
    if (isFolderAt(knowledge)) {
        std::optional<KnowledgeFoldSummary> summary;
        try {
            // If this throws, the summary stays empty: no event and no retention follow, and
            // control goes on to the metrics.
            summary = fold.fold(knowledge, project, m_deps.basics.clock.now());
        } catch (const std::exception& error) {
            qCCritical(lcRuntime).noquote() << QStringLiteral("knowledge fold failed: %1").arg(messageOf(error));
        }
        if (summary) {
            const qint64 pages = summary->pagesAdded + summary->pagesUpdated;
            // Added and updated pages are reported as one number: 2 added and 1 updated read as 3.
            // A fold that brought in nothing publishes no event.
            if (pages > 0 || summary->sourcesAdded > 0) {
                if (m_deps.stores->bus()) {
                    const QString label = u"Folded " + QString::number(pages) + u" knowledge page(s) and "
                                          + QString::number(summary->sourcesAdded) + u" source(s) into " + solutionID;
                    const std::optional<WorkerEvent> stored = co_await m_deps.stores->publishNew(
                        worker, WorkerEventKind::unknown(label), m_deps.basics.clock.now());
                    Q_UNUSED(stored);
                    // Retention and metrics below go through m_deps, so the turn's work ends here
                    // if the service went away during the publish.
                    if (!self)
                        co_return;
                }
            }
            if (!summary->skipped.isEmpty())
                qCInfo(lcRuntime).noquote() << QStringLiteral("knowledge fold skipped %1 file(s) for %2")
                                                   .arg(summary->skipped.size())
                                                   .arg(solutionID);
            qint64 retained = 0;
            if (inbox) {
                const QString manifest = QDir(knowledge).filePath(QStringLiteral("sources/manifest.json"));
                // Goes by the manifest in the outbox's knowledge folder to find the originals in
                // the inbox. Those beyond kRetentionCap are counted as skipped and logged.
                const KnowledgeRetentionResult kept = m_deps.fold->retain(manifest, *inbox, project, kRetentionCap);
                retained = kept.filesRetained;
                if (kept.filesRetained > 0)
                    qCInfo(lcRuntime).noquote() << QStringLiteral("retained %1 source(s) (%2 B) for %3")
                                                       .arg(kept.filesRetained)
                                                       .arg(kept.bytesRetained)
                                                       .arg(solutionID);
                if (kept.skippedOverCap > 0)
                    qCInfo(lcRuntime).noquote() << QStringLiteral("retention cap reached for %1 \u2014 skipped %2 original(s)")
                                                       .arg(solutionID)
                                                       .arg(kept.skippedOverCap);
            }
            // Retained originals count on their own: a turn with no new page or source still
            // reaches the phones if a file was kept.
            changed = pages > 0 || summary->sourcesAdded > 0 || retained > 0;
        }
    }

    const std::optional<KnowledgeMetricsCounts> totals =
        m_deps.fold->aggregate(QDir(outbox).filePath(knowledge::KnowledgeMetricsLedger::fileName.toString()),
                               QDir(project).filePath(QStringLiteral("metrics.json")));
    if (totals)
        qCInfo(lcRuntime).noquote()
            << QStringLiteral("aggregated knowledge metrics for %1: searches=%2 answered=%3 cited=%4")
                   .arg(solutionID)
                   .arg(totals->searches)
                   .arg(totals->answered)
                   .arg(totals->cited);
    // Any totals at all are enough to tell the phones, even when the fold changed nothing.
    if (!totals && !changed)
        co_return;

    co_await tellPhonesOfSolutionKnowledge(solutionID);
}

// Members are read only before the first wait; from there on only the local pointers are used, so
// no check on the service is needed. Callers make this their last step for the same reason.
QCoro::Task<void> KnowledgeService::tellPhonesOfSolutionKnowledge(QString solutionID)
{
    // Held here: the service may be gone while the phones are told.
    const std::shared_ptr<IKnowledgeStores> stores = m_deps.knowledgeStores.shared();
    const std::shared_ptr<IBroadcaster> broadcaster = m_deps.broadcaster.shared();
    QList<KnowledgeStoreSummary> summaries = co_await stores->knowledgeStoreSummaries();
    co_await broadcaster->broadcastKnowledgeStores(std::move(summaries));
    KnowledgeSnapshot snapshot = co_await stores->knowledgeSnapshot(solutionID);
    co_await broadcaster->broadcastKnowledgeSnapshot(std::move(snapshot));
}

} // namespace quillmar::runtime

#include "moc_KnowledgeService.cpp"

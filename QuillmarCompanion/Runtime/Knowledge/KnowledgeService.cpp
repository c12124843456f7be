#include "QuillmarCompanion/Runtime/Knowledge/KnowledgeService.h"

#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Hub/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "QuillmarCore/Registry/EventBus.h"
#include "QuillmarCore/Sessions/SessionManager.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"
#include "models/Sessions/SharedContext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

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
    explicit FolderHandle(const QString& path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))
    {
    }
    ~FolderHandle()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;

    [[nodiscard]] int fd() const { return m_fd; }

private:
    int m_fd;
};

bool isLink(int folder, const char* name)
{
    struct stat info {};
    return ::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t chunk = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (chunk < 0 && errno == EINTR)
            continue;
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
    const FolderHandle handle(folder);
    if (handle.fd() < 0) {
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
    if (!text) {
        if (::unlinkat(handle.fd(), notebook.constData(), 0) != 0 && errno != ENOENT)
            qCInfo(lcRuntime).noquote() << "memory: could not remove the notebook in" << loggable(folder) << ":"
                                        << std::strerror(errno);
        return;
    }
    // A new file beside it, renamed over it: a link put there meanwhile is replaced, not
    // followed.
    const QByteArray temporary = notebook + ".tmp-" + randomUuid().toString(QUuid::Id128).toLatin1();
    const int fd = ::openat(handle.fd(), temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            0644);
    if (fd < 0) {
        qCInfo(lcRuntime).noquote() << "memory: could not write the notebook in" << loggable(folder) << ":"
                                    << std::strerror(errno);
        return;
    }
    const bool written = writeAll(fd, text->toUtf8());
    ::close(fd);
    if (!written || ::renameat(handle.fd(), temporary.constData(), handle.fd(), notebook.constData()) != 0) {
        qCInfo(lcRuntime).noquote() << "memory: could not write the notebook in" << loggable(folder);
        ::unlinkat(handle.fd(), temporary.constData(), 0);
    }
}

bool existsAt(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

} // namespace

KnowledgeService::KnowledgeService(Deps deps, QObject* parent) : QObject(parent), m_deps(std::move(deps)) {}

QStringList KnowledgeService::unboundPorts() const
{
    return unboundNames(m_deps.stores, m_deps.fleet, m_deps.memory, m_deps.journal, m_deps.portability);
}

QString KnowledgeService::notebookLine(const QStringList& displayNames)
{
    if (displayNames.isEmpty())
        return QStringLiteral("Notebook updated: this case no longer reads other bots' notes.");
    return u"Notebook updated: this case also knows " + displayNames.join(u", ") + u'.';
}

QCoro::Task<void> KnowledgeService::refreshSessionNotebooks(WorkSession session)
{
    co_await refreshSessionNotebooks(session.id);
}

QCoro::Task<void> KnowledgeService::refreshSessionNotebooks(WorkSessionID sessionID)
{
    const QPointer<KnowledgeService> self(this);
    const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions();
    if (!manager)
        co_return;
    const std::optional<WorkSession> session = manager->session(sessionID);
    if (!session)
        co_return;

    const std::optional<QString> solutionID = session->solutionID;
    const std::optional<WorkSessionID> contextSession = sessionID;
    const std::optional<QString> text = co_await m_deps.memory->workerMemoryContext(solutionID, contextSession);
    if (!self)
        co_return;

    // The case workspace's folder first, then each attached worker's, in the case's order.
    QStringList targets;
    const IWorkerJournal& journal = *m_deps.journal;
    if (const std::optional<QString> root = journal.sessionWorkspaceRoot(sessionID)) {
        const QString folder = QDir(*root).filePath(kMemoryFolder.toString());
        if (existsAt(folder))
            targets.append(folder);
    }
    for (const WorkerID& worker : session->workerIDs) {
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
    if (targets.isEmpty())
        co_return;

    const QStringList alsoKnows = SharedContext::alsoKnows(session->metadata, session->solutionID);
    const QList<QPair<QString, QString>> named = co_await m_deps.memory->solutionDisplayNames(alsoKnows);
    if (!self)
        co_return;
    QStringList names;
    for (const QPair<QString, QString>& pair : named)
        names.append(pair.second);
    const QString line = notebookLine(names);

    for (const WorkerID& worker : session->workerIDs) {
        // Read again for each worker: one detached meanwhile is not told.
        if (!self || !m_deps.fleet->adapters().contains(worker))
            continue;
        const std::shared_ptr<registry::EventBus> bus = m_deps.stores->bus();
        if (!bus)
            co_return;
        WorkerEvent event{
            .id = randomUuid(),
            .workerID = worker,
            .taskID = std::nullopt,
            .kind = WorkerEventKind::unknown(line),
            .timestamp = m_deps.basics.clock.now(),
            .ordinal = 0,
        };
        try {
            co_await bus->publish(std::move(event));
        } catch (const std::exception& error) {
            qCInfo(lcRuntime).noquote() << "memory: the notebook line did not reach the bus:" << error.what();
        }
    }
}

QCoro::Task<void> KnowledgeService::applyMessagePortability(QSet<QUuid> messageIDs, bool portable)
{
    return m_deps.portability->applyMessagePortability(std::move(messageIDs), portable);
}

} // namespace quillmar::runtime

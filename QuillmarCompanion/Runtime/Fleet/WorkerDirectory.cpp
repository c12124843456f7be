/*
 * Keeps the worker list and the two folder maps in tracked fields, each of which announces its own
 * change signal. Questions about workers scan the list afresh, so there is no index to keep in
 * step. The folder maps are keyed by worker id and independent of the list: replacing the workers
 * leaves the folders as they are until `clearFolders` is called for an id.
 */
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"

#include <algorithm>

namespace quillmar::runtime {

WorkerDirectory::WorkerDirectory(QObject* parent)
    : QObject(parent),
      m_workers([this] { Q_EMIT workersChanged(); }),
      m_inboxByID([this] { Q_EMIT inboxByIDChanged(); }),
      m_outboxByID([this] { Q_EMIT outboxByIDChanged(); })
{}

bool WorkerDirectory::contains(const WorkerID& id) const
{
    return std::any_of(workers().begin(), workers().end(), [&](const Worker& worker) { return worker.id == id; });
}

void WorkerDirectory::setInbox(const QString& folder, const WorkerID& id)
{
    m_inboxByID.edit([&](Folders& folders) { folders.insert(id, folder); });
}

void WorkerDirectory::setOutbox(const QString& folder, const WorkerID& id)
{
    m_outboxByID.edit([&](Folders& folders) { folders.insert(id, folder); });
}

QList<WorkerID> WorkerDirectory::workerIDs(const WorkSessionID& session) const
{
    QList<WorkerID> ids;
    for (const Worker& worker : workers()) {
        // A worker without a session id equals no session, so it is passed over here and listed by
        // `workerIDsWithoutSession` instead.
        if (worker.sessionID() == session)
            ids.append(worker.id);
    }
    return ids;
}

bool WorkerDirectory::hasWorkerInSession(const WorkSessionID& session) const
{
    return std::any_of(workers().begin(), workers().end(),
                       [&](const Worker& worker) { return worker.sessionID() == session; });
}

QList<WorkerID> WorkerDirectory::workerIDsWithoutSession() const
{
    QList<WorkerID> ids;
    for (const Worker& worker : workers()) {
        if (!worker.sessionID())
            ids.append(worker.id);
    }
    return ids;
}

QSet<QString> WorkerDirectory::workerNames() const
{
    // Workers sharing a name give one entry, so the set can be smaller than the list.
    QSet<QString> names;
    for (const Worker& worker : workers())
        names.insert(worker.name);
    return names;
}

void WorkerDirectory::clearFolders(const WorkerID& id)
{
    // Two separate edits: a slot run directly by the inbox signal still finds the outbox entry.
    m_inboxByID.edit([&](Folders& folders) { folders.remove(id); });
    m_outboxByID.edit([&](Folders& folders) { folders.remove(id); });
}

void WorkerDirectory::setWorkers(QList<Worker> workers)
{
    m_workers.set(std::move(workers));
}

} // namespace quillmar::runtime

#include "moc_WorkerDirectory.cpp"

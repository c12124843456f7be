#pragma once
// The workers the application shows, in display order, with each worker's inbox and outbox
// folder. The runtime owns one for the life of the process, replaces its worker list when the
// fleet changes, and records a worker's folders when it is registered or attached. Views
// redraw from its three change signals. Main thread only.

#include "QuillmarCompanion/Runtime/Support/Tracked.h"

#include "models/Coding/TypedID.h"
#include "models/Workers/Worker.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

namespace quillmar::runtime {

class WorkerDirectory final : public QObject {
    Q_OBJECT
public:
    using Folders = QHash<WorkerID, QString>;

    explicit WorkerDirectory(QObject* parent = nullptr);

    [[nodiscard]] const QList<Worker>& workers() const { return m_workers.get(); }
    [[nodiscard]] const Folders& inboxByID() const { return m_inboxByID.get(); }
    [[nodiscard]] const Folders& outboxByID() const { return m_outboxByID.get(); }
    // Replacing a whole field announces only when the new value differs.
    // The workers' setter compares whole lists of records: it is built in WorkerDirectory.cpp.
    void setWorkers(QList<Worker> workers);
    void setInboxByID(Folders folders) { m_inboxByID.set(std::move(folders)); }
    void setOutboxByID(Folders folders) { m_outboxByID.set(std::move(folders)); }

    [[nodiscard]] bool contains(const WorkerID& id) const;
    // Records the worker's folder and always announces, also when it was recorded already.
    void setInbox(const QString& folder, const WorkerID& id);
    void setOutbox(const QString& folder, const WorkerID& id);
    // The ids of the workers whose "sessionID" is the given session, in list order.
    [[nodiscard]] QList<WorkerID> workerIDs(const WorkSessionID& session) const;
    [[nodiscard]] bool hasWorkerInSession(const WorkSessionID& session) const;
    // The ids of the workers without a readable session id, in list order.
    [[nodiscard]] QList<WorkerID> workerIDsWithoutSession() const;
    [[nodiscard]] QSet<QString> workerNames() const;
    // Forgets the worker's folders: the inbox map is announced first, then the outbox map,
    // also when nothing was recorded.
    void clearFolders(const WorkerID& id);

Q_SIGNALS:
    void workersChanged();
    void inboxByIDChanged();
    void outboxByIDChanged();

private:
    Tracked<QList<Worker>> m_workers;
    Tracked<Folders> m_inboxByID;
    Tracked<Folders> m_outboxByID;
};

} // namespace quillmar::runtime

#pragma once
// The one owner of `ISnapshotSources` the registry snapshot reaches: each member goes on to
// the service that answers it (the case and worker outbox documents to the capture outbox
// service, the host summaries to the runtime host registry, whether sandboxes are available to
// the remote service, the move summaries to the move service, the supervisor list to the hub's
// supervisors). A member whose owner is gone answers as the snapshot treats a missing source:
// no documents, no hosts, no moves, no sandboxes and no supervisor list.

#include "QuillmarCompanion/Runtime/Ports/ISnapshotSources.h"

#include <QPointer>

#include <memory>

namespace quillmar::runtime {

class CaptureOutboxService;
class HubSupervisors;
class IRuntimeHosts;
class MoveService;
class RemoteCloudService;

class ForwardedSnapshotSources final : public ISnapshotSources {
public:
    struct Owners {
        // The case and worker outbox documents.
        QPointer<CaptureOutboxService> outbox;
        // The host summaries.
        std::weak_ptr<IRuntimeHosts> hosts = {};
        // Whether sandboxes are available.
        QPointer<RemoteCloudService> sandboxes = {};
        // The case moves' summaries.
        QPointer<MoveService> moves = {};
        // The supervisor list.
        std::weak_ptr<HubSupervisors> supervisors = {};
    };

    explicit ForwardedSnapshotSources(Owners owners) : m_owners(std::move(owners)) {}

    QHash<WorkSessionID, QList<OutboxDocument>> outboxDocumentsBySession() const override;
    QHash<WorkerID, QList<OutboxDocument>> outboxDocumentsByWorker() const override;
    bool sandboxesAvailable() const override;
    QList<RuntimeHostSummary> hostSummaries(bool sandboxesAvailable) const override;
    QHash<WorkSessionID, MoveSummary> moveSummaries() const override;
    QCoro::Task<std::optional<QList<SupervisorSummary>>> supervisorSummaries() override;

private:
    Owners m_owners;
};

} // namespace quillmar::runtime

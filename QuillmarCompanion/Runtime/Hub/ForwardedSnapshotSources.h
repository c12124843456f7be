#pragma once
// The one owner of `ISnapshotSources` the registry snapshot reaches: each member goes on to
// the service that answers it (the case and worker outbox documents to the capture outbox
// service, the host summaries to the runtime host registry, whether sandboxes are available to
// the remote service),
// every member whose owner is not built into this runtime to the stand-in it was made with.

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
        // The case and worker outbox documents; once it is gone, `rest`.
        QPointer<CaptureOutboxService> outbox;
        // The host summaries; once it is gone, `rest`.
        std::weak_ptr<IRuntimeHosts> hosts = {};
        // Every other member.
        std::shared_ptr<ISnapshotSources> rest;
        // Whether sandboxes are available; once it is gone (or without one), `rest`.
        QPointer<RemoteCloudService> sandboxes = {};
        // The case moves' summaries; once it is gone (or without one), `rest`.
        QPointer<MoveService> moves = {};
        // The supervisor list; once it is gone (or without one), `rest`.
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

#pragma once
// What the hub's fleet and status services are given where no owner is: the capture cases and
// the usage ledger of a composition that leaves them out (the tests'), the snapshot members
// no source forwards, runtime facts no owner records (the end of a facts chain a test builds;
// the program's ends in the cloud sandbox settings), and the identity of a hub started without
// a pairing identity. Each answers as the runtime treats a missing owner: nothing recorded,
// empty lists, unknown facts; the capture cases log their absence once.

#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentNotice.h"
#include "QuillmarCompanion/Runtime/Ports/ICaptureCases.h"
#include "QuillmarCompanion/Runtime/Ports/IIdentity.h"
#include "QuillmarCompanion/Runtime/Ports/IRuntimeFacts.h"
#include "QuillmarCompanion/Runtime/Ports/ISnapshotSources.h"
#include "QuillmarCompanion/Runtime/Ports/IUsageLedger.h"

namespace quillmar::runtime {

class AbsentCaptureCases final : public ICaptureCases {
public:
    AbsentCaptureCases();
    QCoro::Task<void> publishCaptureCases() override;

private:
    AbsentNotice m_notice;
};

class AbsentSnapshotSources final : public ISnapshotSources {
public:
    QHash<WorkSessionID, QList<OutboxDocument>> outboxDocumentsBySession() const override { return {}; }
    QHash<WorkerID, QList<OutboxDocument>> outboxDocumentsByWorker() const override { return {}; }
    bool sandboxesAvailable() const override { return false; }
    QList<RuntimeHostSummary> hostSummaries(bool) const override { return {}; }
    QHash<WorkSessionID, MoveSummary> moveSummaries() const override { return {}; }
    QCoro::Task<std::optional<QList<SupervisorSummary>>> supervisorSummaries() override;
};

class AbsentRuntimeFacts final : public IRuntimeFacts {
public:
    std::optional<ContainerEngineStatus> containerEngine() const override { return std::nullopt; }
    std::optional<bool> containerEngineRunning() const override { return std::nullopt; }
    std::optional<ContainerEngineStatus> dockerEngine() const override { return std::nullopt; }
    std::optional<bool> dockerEngineRunning() const override { return std::nullopt; }
    bool captureIngressExists() const override { return false; }
    bool agentImageBuildInProgress() const override { return false; }
    bool cloudRuntimeConnected() const override { return false; }
};

// No ledger: nothing is booked and nothing rolled up.
class AbsentUsageLedger final : public IUsageLedger {
public:
    bool hasLedger() const override { return false; }
    QCoro::Task<std::optional<UsageRollups>> rollupsBySolution() override;
    QCoro::Task<void> apply(UsageRunSignal signal, WorkerID worker, UsageAttribution attribution, Date at) override;
};

// No pairing identity yet: a null device id, which owns no session.
class AbsentIdentity final : public IIdentity {
public:
    DeviceID deviceID() const override { return {}; }
};

} // namespace quillmar::runtime

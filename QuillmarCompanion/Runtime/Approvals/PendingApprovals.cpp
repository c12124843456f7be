// The requests that wait for the user: in memory, in the event store's pending table (which
// outlives the process) and in the registry the views and phones read; and, at start-up, the
// ones the last run left waiting.

#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"

#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Ports/IStatusLine.h"

#include "QuillmarCore/Policy/ApprovalReconciliation.h"
#include "QuillmarCore/Registry/EventBus.h"
#include "QuillmarCore/Registry/WorkerRegistry.h"

#include "models/Foundation/Clock.h"

#include <algorithm>
#include <exception>

using namespace Qt::StringLiterals;

namespace quillmar::runtime {

namespace {

// A pending request kept in memory alone does not survive a restart, so the user is told once.
constexpr QStringView kPendingUnsavedWarning =
    u"Approvals waiting for you are kept in memory only and will not survive a restart.";

QString pendingFailureText(const std::exception& error)
{
    return QString::fromUtf8(error.what());
}

} // namespace

QList<ApprovalRequest> ApprovalService::pendingApprovals() const
{
    QList<ApprovalRequest> out = m_pendingApprovalIndex->values();
    // Oldest first, so a sweep settles them in the order they were asked.
    std::sort(out.begin(), out.end(), [](const ApprovalRequest& a, const ApprovalRequest& b) {
        if (a.createdAt != b.createdAt)
            return a.createdAt < b.createdAt;
        return uuidText(a.id) < uuidText(b.id);
    });
    return out;
}

std::optional<policy::ApprovalActionMaterial> ApprovalService::materialOf(const QUuid& requestID) const
{
    const auto found = m_materialByRequest.constFind(requestID);
    if (found == m_materialByRequest.cend())
        return std::nullopt;
    return *found;
}

void ApprovalService::keepMaterial(const QUuid& requestID, policy::ApprovalActionMaterial material)
{
    m_materialByRequest.insert(requestID, std::move(material));
}

void ApprovalService::forgetPendingIndex()
{
    if (!m_pendingApprovalIndex->isEmpty())
        m_pendingApprovalIndex.edit([](PendingIndex& index) { index.clear(); });
}

void ApprovalService::forgetMaterialAndGrants()
{
    m_materialByRequest.clear();
    if (!m_grantStore->grants.isEmpty())
        m_grantStore.edit([](policy::ApprovalGrantStore& store) { store.grants.clear(); });
}

bool ApprovalService::heldByAnotherWorker(const QUuid& requestID, const WorkerID& worker) const
{
    if (const auto pending = m_pendingApprovalIndex->constFind(requestID);
        pending != m_pendingApprovalIndex->cend() && pending->workerID != worker)
        return true;
    const auto asking = m_askingRequests.constFind(requestID);
    return asking != m_askingRequests.cend() && *asking != worker;
}

QCoro::Task<bool> ApprovalService::persistPendingApproval(ApprovalRequest request, PendingApprovalRecord::Origin origin,
                                                          std::optional<WorkSessionID> sessionID)
{
    QPointer<ApprovalService> self(this);
    const QUuid id = request.id;
    if (const auto pending = m_pendingApprovalIndex->constFind(id);
        pending != m_pendingApprovalIndex->cend() && pending->workerID != request.workerID) {
        qCWarning(lcRuntime).noquote() << u"approvals: request "_s + uuidText(id) + u" of worker "_s
                                              + request.workerID.description()
                                              + u" was refused: that id is pending from another worker"_s;
        co_return false;
    }
    m_pendingApprovalIndex.edit([&](PendingIndex& index) { index.insert(id, request); });
    const std::optional<eventstore::EventStore> store = m_deps.stores->store();
    if (!store)
        co_return true;
    PendingApprovalRecord record;
    record.request = std::move(request);
    record.origin = origin;
    record.sessionID = sessionID;
    try {
        co_await store->savePendingApproval(record);
    } catch (const std::exception& error) {
        qCCritical(lcRuntime).noquote() << u"approvals: request "_s + uuidText(id)
                                               + u" waits in memory only; its pending row was not saved: "_s
                                               + pendingFailureText(error);
        if (self)
            m_deps.status->addStorageWarning(kPendingUnsavedWarning.toString());
    }
    co_return true;
}

QCoro::Task<std::optional<ApprovalRequest>> ApprovalService::takePendingApproval(QUuid requestID)
{
    // Out of the index before the first suspension: a second taker finds nothing.
    std::optional<ApprovalRequest> taken;
    if (m_pendingApprovalIndex->contains(requestID))
        m_pendingApprovalIndex.edit([&](PendingIndex& index) { taken = index.take(requestID); });
    const std::optional<eventstore::EventStore> store = m_deps.stores->store();
    if (!store)
        co_return taken;
    try {
        co_await store->removePendingApproval(requestID);
    } catch (const std::exception& error) {
        qCWarning(lcRuntime).noquote() << u"approvals: the pending row of request "_s + uuidText(requestID)
                                              + u" stays; the next start settles it: "_s + pendingFailureText(error);
    }
    co_return taken;
}

QCoro::Task<void> ApprovalService::withdrawWorkerApprovals(WorkerID worker, QList<QUuid> requestIDs)
{
    QPointer<ApprovalService> self(this);
    // A box stopped with the program ends its session: what it was waiting on is the user's
    // still, told at the next start that it was not approved, as for any worker the stop ends.
    if (m_keepPendingForNextStart) {
        qCInfo(lcRuntime).noquote() << u"approvals: "_s + QString::number(requestIDs.size())
                                           + u" request(s) of a worker whose session ended with the program are left for the next start"_s;
        co_return;
    }
    for (const QUuid& id : std::as_const(requestIDs)) {
        if (const auto asking = m_askingRequests.constFind(id); asking != m_askingRequests.cend() && *asking == worker)
            m_withdrawnAsking.insert(id);
    }
    for (const QUuid& id : std::as_const(requestIDs)) {
        const auto pending = m_pendingApprovalIndex->constFind(id);
        if (pending == m_pendingApprovalIndex->cend() || pending->workerID != worker)
            continue;
        m_materialByRequest.remove(id);
        const std::optional<ApprovalRequest> taken = co_await takePendingApproval(id);
        if (!self)
            co_return;
        if (!taken)
            continue;
        qCInfo(lcRuntime).noquote() << u"approvals: request "_s + uuidText(id)
                                           + u" withdrawn: the session of its worker ended"_s;
        co_await unlistPendingApproval(id);
        if (!self)
            co_return;
    }
}

QCoro::Task<void> ApprovalService::withdrawBridgeToolCall(QUuid requestID)
{
    QPointer<ApprovalService> self(this);
    std::optional<WorkerID> worker;
    // Still being judged: the ask path stops before the request is pending (or takes it back
    // once it is).
    if (const auto asking = m_askingRequests.constFind(requestID); asking != m_askingRequests.cend()) {
        worker = *asking;
        m_withdrawnAsking.insert(requestID);
    }
    if (const auto pending = m_pendingApprovalIndex->constFind(requestID); pending != m_pendingApprovalIndex->cend()) {
        m_materialByRequest.remove(requestID);
        const std::optional<ApprovalRequest> taken = co_await takePendingApproval(requestID);
        if (!self)
            co_return;
        if (taken) {
            worker = taken->workerID;
            co_await unlistPendingApproval(requestID);
            if (!self)
                co_return;
        }
    }
    // Decided already, or never seen: nothing to withdraw.
    if (!worker)
        co_return;
    qCInfo(lcRuntime).noquote() << u"approvals: request "_s + uuidText(requestID)
                                       + u" withdrawn: the agent cancelled the call"_s;
    const bool audited = co_await publishAudit(*worker, kWithdrawnCallLabel.toString());
    Q_UNUSED(audited);
}

QCoro::Task<void> ApprovalService::listPendingApproval(ApprovalRequest request)
{
    // Named: a capturing temporary inside a co_await is not safe with every compiler.
    IFleet::RegistryChange change = [request](registry::WorkerRegistry& registry) {
        registry.addPendingApproval(request);
        // The worker waits on the user while the request is held, whichever road held it.
        registry.holdForApproval(request.workerID);
        return true;
    };
    const bool applied = co_await m_deps.fleet->updateRegistry(false, std::move(change));
    Q_UNUSED(applied);
}

QCoro::Task<void> ApprovalService::unlistPendingApproval(QUuid requestID)
{
    IFleet::RegistryChange change = [requestID](registry::WorkerRegistry& registry) {
        // A decided request lets its worker go on: nothing else may tell the registry so.
        registry.releaseApprovalHold(requestID);
        registry.removePendingApproval(requestID);
        return true;
    };
    const bool applied = co_await m_deps.fleet->updateRegistry(true, std::move(change));
    Q_UNUSED(applied);
}

QCoro::Task<void> ApprovalService::raiseInAppApproval(ApprovalRequest request, PendingApprovalRecord::Origin origin,
                                                      std::optional<WorkSessionID> sessionID,
                                                      std::optional<policy::ApprovalActionMaterial> material)
{
    QPointer<ApprovalService> self(this);
    // Another worker's pending request of the id keeps its own material (and this one is refused).
    if (material && !heldByAnotherWorker(request.id, request.workerID))
        keepMaterial(request.id, std::move(*material));
    // The broadcaster outlives this service's tasks only while the runtime does.
    const std::shared_ptr<IBroadcaster> broadcaster = m_deps.broadcaster.shared();
    const bool pending = co_await persistPendingApproval(request, origin, sessionID);
    if (!self || !pending)
        co_return;
    co_await listPendingApproval(request);
    if (!self)
        co_return;
    co_await broadcaster->broadcastApprovalRequest(std::move(request));
}

QCoro::Task<bool> ApprovalService::retractInAppApproval(QUuid requestID)
{
    QPointer<ApprovalService> self(this);
    m_materialByRequest.remove(requestID);
    const std::optional<ApprovalRequest> taken = co_await takePendingApproval(requestID);
    if (!self || !taken)
        co_return taken.has_value();
    co_await unlistPendingApproval(requestID);
    co_return true;
}

QCoro::Task<void> ApprovalService::reconcileInterruptedApprovals()
{
    QPointer<ApprovalService> self(this);
    const std::optional<eventstore::EventStore> store = m_deps.stores->store();
    if (!store)
        co_return;
    QList<PendingApprovalRecord> pending;
    try {
        pending = co_await store->pendingApprovals();
    } catch (const std::exception& error) {
        qCWarning(lcRuntime).noquote() << u"approvals: the pending approvals of the last run were not read; they wait for the next start: "_s
                                              + pendingFailureText(error);
        co_return;
    }
    if (!self || pending.isEmpty())
        co_return;

    const QList<policy::ApprovalReconciliation::Outcome> outcomes = policy::ApprovalReconciliation::reconcile(
        pending, m_deps.identity->deviceID().description(), policy().version(), m_deps.basics.clock.now());
    QList<QUuid> settled;
    for (const policy::ApprovalReconciliation::Outcome& outcome : outcomes) {
        const QUuid id = outcome.record.requestID;
        try {
            // False when the request already has a decision: that one stays, and the row is
            // settled all the same.
            const bool written = co_await store->recordApprovalDecision(outcome.record);
            Q_UNUSED(written);
        } catch (const std::exception& error) {
            // Its row stays, so the audit log is told once it is recorded at a later start.
            qCWarning(lcRuntime).noquote() << u"approvals: the rejection of interrupted request "_s + uuidText(id)
                                                  + u" was not recorded; its row stays for the next start: "_s
                                                  + pendingFailureText(error);
            if (!self)
                co_return;
            continue;
        }
        if (!self)
            co_return;
        co_await publishAudit(outcome.workerID, outcome.sentence);
        if (!self)
            co_return;
        settled.append(id);
    }

    try {
        if (settled.size() == outcomes.size()) {
            // Rows that did not decode go with the rest.
            co_await store->clearPendingApprovals();
        } else {
            for (const QUuid& id : std::as_const(settled))
                co_await store->removePendingApproval(id);
        }
    } catch (const std::exception& error) {
        qCWarning(lcRuntime).noquote() << u"approvals: the settled pending rows were not all removed; the next start settles them again: "_s
                                              + pendingFailureText(error);
    }
    qCInfo(lcRuntime).noquote() << u"reported "_s + QString::number(settled.size())
                                       + u" approval(s) interrupted by the last restart"_s;
}

QCoro::Task<bool> ApprovalService::publishAudit(WorkerID worker, QString label)
{
    const WorkerEventKind kind = WorkerEventKind::runtimeNotice(std::move(label));
    co_return co_await publishEvent(std::move(worker), kind);
}

QCoro::Task<bool> ApprovalService::publishEvent(WorkerID worker, WorkerEventKind kind)
{
    try {
        // A failed append (logged by the bus) answers the event as given, which has no place
        // in the chain.
        const std::optional<WorkerEvent> stored =
            co_await m_deps.stores->publishNew(worker, std::move(kind), m_deps.basics.clock.now());
        co_return stored && stored->ordinal != 0;
    } catch (const std::exception& error) {
        qCWarning(lcRuntime).noquote() << u"approvals: the audit event of worker "_s + worker.description()
                                              + u" was not recorded: "_s + pendingFailureText(error);
    }
    co_return false;
}

} // namespace quillmar::runtime

/*
 * Answers audit queries from the running companion: events and approval decisions come from the
 * event store, chain verification from the runtime, and names from its device and worker lists.
 * Each method tests a weak pointer to the runtime first and gives an empty or fallback answer once
 * it is gone. The store is asked for afresh at each read, so an object made before start-up opened
 * it begins to answer later.
 */
#include "QuillmarCompanion/Runtime/Hub/AuditSurface.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Devices/DeviceLinkService.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"

#include "QuillmarCore/EventStore/EventStore.h"

#include <optional>

namespace quillmar::runtime {

namespace {

// The store handle as it is now; none once the runtime is gone or before start-up opened it.
std::optional<eventstore::EventStore> openAuditStore(const QPointer<CompanionRuntime>& runtime)
{
    if (runtime.isNull())
        return std::nullopt;
    return runtime->stores().store();
}

} // namespace

RuntimeAuditRecords::RuntimeAuditRecords(CompanionRuntime& runtime) : m_runtime(&runtime) {}

QCoro::Task<QList<WorkerEvent>> RuntimeAuditRecords::recentEvents(std::int64_t limit)
{
    // This local handle lives in the coroutine, so it lasts through the awaited read.
    const std::optional<eventstore::EventStore> store = openAuditStore(m_runtime);
    if (!store)
        co_return QList<WorkerEvent>{};
    co_return co_await store->recentEvents(limit);
}

QCoro::Task<QList<ApprovalDecisionRecord>> RuntimeAuditRecords::recentApprovalDecisions(std::int64_t limit)
{
    const std::optional<eventstore::EventStore> store = openAuditStore(m_runtime);
    if (!store)
        co_return QList<ApprovalDecisionRecord>{};
    co_return co_await store->approvalDecisions(limit);
}

QCoro::Task<eventstore::ChainVerification> RuntimeAuditRecords::verifyAuditChain()
{
    // Without a runtime nothing was checked, so the result is missingAnchor rather than a verified
    // chain.
    if (m_runtime.isNull())
        co_return eventstore::ChainVerification::missingAnchor();
    co_return co_await m_runtime->verifyAuditChain();
}

std::optional<QString> RuntimeAuditRecords::deviceName(const QString& decidedBy) const
{
    // Text that does not parse as a device id gives no name.
    const std::optional<DeviceID> device = DeviceID::fromString(decidedBy);
    if (m_runtime.isNull() || !device)
        return std::nullopt;
    return m_runtime->devices().deviceName(*device);
}

std::optional<QString> RuntimeAuditRecords::workerName(const WorkerID& worker) const
{
    if (m_runtime.isNull())
        return std::nullopt;
    for (const Worker& listed : m_runtime->directory().workers()) {
        if (listed.id == worker)
            return listed.name;
    }
    return std::nullopt;
}

} // namespace quillmar::runtime

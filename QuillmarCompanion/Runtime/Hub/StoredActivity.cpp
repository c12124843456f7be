// The settings' clears of stored activity, on the runtime hub.

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"

#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Gateways/GatewayService.h"
#include "QuillmarCompanion/Runtime/Gateways/TagInstall.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"

#include "QuillmarCore/Registry/WorkerRegistry.h"

#include "models/Foundation/Error.h"

#include <QDir>
#include <QPointer>

#include <exception>

namespace quillmar::runtime {

namespace {

// The failure told on the status line and in the log; the rows stay as they were.
void reportClearFailure(StatusService* status, const std::exception& failure)
{
    const QString line = u"Couldn't clear stored activity: " + messageOf(failure);
    // The log line needs no service and is written in either case. `status` is null when the
    // status service went away during the awaited clear.
    qCWarning(lcRuntime).noquote() << u"storage: " + line;
    if (status)
        status->setStatusMessage(line);
}

} // namespace

QCoro::Task<void> CompanionRuntime::clearEventHistory()
{
    // Both guards are taken before the first await. The failure handler runs after it, when this
    // object may be gone, so it reports through the local `status` and not through `m_status`.
    const QPointer<CompanionRuntime> self(this);
    const QPointer<StatusService> status(m_status);
    if (const std::optional<eventstore::EventStore> store = m_stores->store()) {
        try {
            (void)co_await store->clearTimeline();
        } catch (const std::exception& failure) {
            reportClearFailure(status, failure);
        }
        // The runtime may have been destroyed during the await, and `m_fleet` below is its member.
        // If it still lives, the registry is synced whether the clear succeeded, failed or had no
        // store to work on.
        if (!self)
            co_return;
    }
    (void)co_await m_fleet->syncRegistry(true);
}

QCoro::Task<void> CompanionRuntime::clearAllData()
{
    const QPointer<CompanionRuntime> self(this);
    const QPointer<StatusService> status(m_status);
    bool rowsCleared = true;
    if (const std::optional<eventstore::EventStore> store = m_stores->store()) {
        try {
            co_await store->clearEverything();
        } catch (const std::exception& failure) {
            rowsCleared = false;
            reportClearFailure(status, failure);
        }
        if (!self)
            co_return;
    }
    m_gateways->forgetTagSessions();
    // The IDs are copied before the index is forgotten on the next line; the last step needs them
    // to unlist the requests when the rows stayed.
    const QList<QUuid> forgotten = m_approvals->pendingApprovalIndex().keys();
    m_approvals->forgetPendingIndex();
    // This also runs after a failed full clear, so the pending approvals can still go while the
    // other rows remain. A failure here is reported but does not alter `rowsCleared`.
    if (const std::optional<eventstore::EventStore> store = m_stores->store()) {
        try {
            co_await store->clearPendingApprovals();
        } catch (const std::exception& failure) {
            reportClearFailure(status, failure);
        }
        if (!self)
            co_return;
    }
    m_approvals->forgetMaterialAndGrants();
    TagInstall::clearTagLogs(TagInstall::tagLogURLs(QDir::homePath(), TagInstall::tagLogSetting()));
    // The listed registry follows the stored rows: it is reset as a whole only if
    // `clearEverything` did not throw, or if there was no store.
    if (rowsCleared) {
        (void)co_await m_fleet->updateRegistry(true, FleetService::RegistryChange(&FleetService::resetRegistry));
        co_return;
    }
    // The workers and tasks stay listed as their rows stay stored; the requests forgotten go.
    FleetService::RegistryChange unlist = [forgotten](registry::WorkerRegistry& registry) {
        // With two forgotten requests this removes two approvals and leaves the workers and tasks
        // untouched.
        for (const QUuid& id : forgotten)
            registry.removePendingApproval(id);
        return true;
    };
    (void)co_await m_fleet->updateRegistry(true, std::move(unlist));
}

} // namespace quillmar::runtime

#include "QuillmarCompanion/Runtime/Hub/RuntimeHomeSurface.h"

#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"
#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Devices/DeviceLinkService.h"
#include "QuillmarCompanion/Runtime/Devices/PairingCenter.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Launch/NativeStarts.h"
#include "QuillmarCompanion/Runtime/Router/InboundRouter.h"
#include "QuillmarCore/Async/LaunchedTasks.h"
#include "QuillmarCompanion/Runtime/Startup/StartupService.h"

#include <QPointer>

namespace quillmar::runtime {

RuntimeHomeSurface::RuntimeHomeSurface(CompanionRuntime& runtime, QObject* parent)
    : HomeSurface(parent), m_runtime(runtime)
{
    connect(&runtime.fleet(), &FleetService::pendingApprovalsChanged, this, &HomeSurface::pendingApprovalsChanged);
    connect(&runtime.directory(), &WorkerDirectory::workersChanged, this, &HomeSurface::workersChanged);
    connect(&runtime, &CompanionRuntime::sessionGroupsChanged, this, &HomeSurface::sessionGroupsChanged);
    connect(&runtime, &CompanionRuntime::statusMessageChanged, this, &HomeSurface::statusMessageChanged);
    if (PairingCenter* centre = pairing())
        connect(centre, &PairingCenter::pairedDeviceCountChanged, this, &HomeSurface::pairedDeviceCountChanged);
    // The worker base is a stored setting that nothing announces; it is read at each start.
    runtime.router().ports().capture->observeLiveSessions(this, [self = QPointer(this)] {
        if (self)
            Q_EMIT self->liveFieldSessionsChanged();
    });
}

QList<ApprovalRequest> RuntimeHomeSurface::pendingApprovals() const
{
    return m_runtime.fleet().pendingApprovals();
}

QList<Worker> RuntimeHomeSurface::workers() const
{
    return m_runtime.directory().workers();
}

QList<SessionGroup> RuntimeHomeSurface::sessionGroups() const
{
    return m_runtime.sessionGroups();
}

std::optional<QString> RuntimeHomeSurface::statusMessage() const
{
    return m_runtime.statusMessage();
}

QString RuntimeHomeSurface::nativeWorkspaceBase() const
{
    return m_runtime.launch().nativeWorkspaceBase();
}

PairingCenter* RuntimeHomeSurface::pairing() const
{
    if (!m_runtime.devices().ports().pairing.isBound())
        return nullptr;
    return dynamic_cast<PairingCenter*>(&m_runtime.devices().ports().pairing.get());
}

int RuntimeHomeSurface::pairedDeviceCount() const
{
    const PairingCenter* centre = pairing();
    return centre ? centre->pairedDeviceCount() : 0;
}

QList<LiveFieldSession> RuntimeHomeSurface::liveFieldSessions() const
{
    return m_runtime.router().ports().capture->liveSessions();
}

QCoro::Task<void> RuntimeHomeSurface::decideApproval(QUuid requestID, bool allow)
{
    QPointer<ApprovalService> approvals(&m_runtime.approvals());
    co_await approvals->decideApproval(requestID, allow, false);
}

QCoro::Task<void> RuntimeHomeSurface::launchLocalWorker(LocalWorkerStart request)
{
    QPointer<NativeStarts> starts(&m_runtime.nativeStarts());
    co_await starts->startWorkerInFolder(std::move(request.name), std::move(request.role), request.provider,
                                         std::move(request.folder), std::move(request.backend),
                                         std::move(request.environment), std::move(request.launchText),
                                         std::move(request.task));
}

QCoro::Task<void> RuntimeHomeSurface::endFieldSession(QUuid sessionID)
{
    ICaptureCentre& capture = m_runtime.router().ports().capture.get();
    co_await capture.endLiveSession(sessionID, kFieldSessionEndReason);
}

async::LaunchedTasks& RuntimeHomeSurface::tasks()
{
    return m_runtime.startup().launched();
}

} // namespace quillmar::runtime

#include "moc_RuntimeHomeSurface.cpp"

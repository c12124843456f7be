#include "QuillmarCompanion/Runtime/Hub/MoveWiring.h"

#include "QuillmarCompanion/Runtime/Moves/MoveService.h"
#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentCapabilityOwners.h"
#include "QuillmarCompanion/Runtime/Remote/RemoteCloudService.h"
#include "QuillmarCompanion/Runtime/Support/BoxFolder.h"
#include "QuillmarCompanion/Runtime/Sandbox/RemoteImages.h"

#include "models/Runtime/SSHKeyPath.h"

#include <QDir>

namespace quillmar::runtime {

bool ForwardedCaseMoveFacts::sandboxesAvailable() const
{
    return m_owners.remote && m_owners.remote->sandboxesAvailable();
}

QCoro::Task<bool> ForwardedCaseMoveFacts::remembersSetup(WorkSessionID sessionID)
{
    const std::shared_ptr<RemoteWorkerImages> images = m_owners.images.lock();
    if (!images)
        co_return false;
    co_return (co_await images->sessionResume(sessionID)).has_value();
}

QCoro::Task<std::optional<bool>> ForwardedCaseMoveFacts::probeRemotePublish(WorkSessionID sessionID,
                                                                            WorkspaceLease lease,
                                                                            VerifiedRuntimeHost target)
{
    if (!m_owners.remote)
        co_return std::nullopt;
    co_return co_await m_owners.remote->probeRemotePublish(std::move(sessionID), std::move(lease), std::move(target));
}

QCoro::Task<QList<MoveRunFact>> ForwardedCaseMoveFacts::runsAwaitingApproval(WorkSessionID sessionID)
{
    if (!m_owners.remote)
        co_return {};
    co_return co_await m_owners.remote->runsAwaitingApproval(std::move(sessionID));
}

QCoro::Task<WorkspaceFacts> ForwardedCaseMoveFacts::moveWorkspaceFacts(WorkSessionID sessionID, WorkspaceLease lease)
{
    if (!m_owners.remote)
        co_return WorkspaceFacts{};
    co_return co_await m_owners.remote->moveWorkspaceFacts(std::move(sessionID), std::move(lease));
}

QCoro::Task<qint64> ForwardedCaseMoveFacts::localOnlyMessageCount(WorkSessionID sessionID)
{
    if (!m_owners.remote)
        co_return 0;
    co_return co_await m_owners.remote->localOnlyMessageCount(std::move(sessionID));
}

QCoro::Task<RemoteImageReadiness> ForwardedCaseMoveFacts::remoteImageReadiness(WorkSessionID sessionID,
                                                                               VerifiedRuntimeHost host)
{
    const std::shared_ptr<RemoteWorkerImages> images = m_owners.images.lock();
    if (!images)
        co_return RemoteImageReadiness::unknown;
    const QString keyFile = m_owners.home.isEmpty() ? SSHKeyPath::expand(host.identityFile)
                                                    : SSHKeyPath::expandWithHome(host.identityFile, m_owners.home);
    // Named: a temporary in the awaited call would be destroyed twice, and its texts are
    // shared with the registered host's.
    RemoteHost remote{host.address, host.port, host.user, keyFile};
    co_return co_await images->moveImageReadiness(std::move(sessionID), std::move(remote));
}

MoveActionsThroughService::MoveActionsThroughService(QPointer<MoveService> moves)
    : m_moves(std::move(moves)), m_rest(std::make_unique<AbsentMoveActions>())
{
}

MoveActionsThroughService::~MoveActionsThroughService() = default;

QCoro::Task<void> MoveActionsThroughService::moveSession(WorkSessionID sessionID, QString targetHostID, Date now)
{
    if (m_moves)
        co_await m_moves->moveSession(std::move(sessionID), std::move(targetHostID), now);
}

QCoro::Task<void> MoveActionsThroughService::handOverAuthority(WorkSessionID sessionID, QString targetMachineID,
                                                               Date now)
{
    return m_rest->handOverAuthority(std::move(sessionID), std::move(targetMachineID), now);
}

QCoro::Task<std::optional<QString>> MoveActionsThroughService::releaseWorkspaceLease(WorkSessionID sessionID,
                                                                                     QString reason)
{
    if (!m_moves)
        co_return std::nullopt;
    co_return co_await m_moves->releaseWorkspaceLease(std::move(sessionID), std::move(reason));
}

bool MoveWiring::writeWorkspaceFile(const QString& root, const QString& folder, const QString& name,
                                    const QByteArray& bytes)
{
    // The root is the program's own folder; only what lies below it is reached link-free.
    if (!QDir().mkpath(root))
        return false;
    const std::optional<BoxFolder> opened = BoxFolder::open(root, folder, BoxFolder::Create::yes);
    return opened && opened->writeFile(name, bytes, BoxFolder::Write::atomic);
}

} // namespace quillmar::runtime

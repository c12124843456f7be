// A case's workspace lease as its session records it, and the return of a leased work tree
// to the pool of the host that lent it.

#include "QuillmarCompanion/Runtime/Moves/MoveService.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "QuillmarCore/Sessions/SessionManager.h"
#include "adapters/Remote/BurrowkitAllocator.h"
#include "models/Runtime/RemoteHost.h"
#include "models/Runtime/SSHKeyPath.h"

#include <QPointer>

#include <exception>

namespace quillmar::runtime {

// Gives a lease in every case: a store that isn't open and an unknown session both yield the local
// one. A caller that must tell these from a truly local session has to ask the store itself, as
// releaseWorkspaceLease does.
WorkspaceLease MoveService::workspaceLease(const WorkSessionID& sessionID) const
{
    const std::shared_ptr<sessions::SessionManager> manager = sessionManager();
    const std::optional<WorkSession> session = manager ? manager->session(sessionID) : std::nullopt;
    if (!session)
        return WorkspaceLease::local(sessionID);
    if (session->metadata) {
        // Relies on the position in metadataKeys: the second key has to stay the one that holds
        // the realization kind, or the check below tests another value.
        const QString kind = session->metadata->value(WorkspaceLease::metadataKeys().at(1));
        // The set limits the log line to one per session, since the lease is read again on each
        // move and release. An empty kind is not reported.
        if (!kind.isEmpty() && kind != u"directory" && kind != u"gitWorktree" && kind != u"burrowkit"
            && !m_unknownRealizationLogged.contains(sessionID)) {
            m_unknownRealizationLogged.insert(sessionID);
            qCInfo(lcRuntime).noquote() << u"workspace: session " + sessionID.description()
                                               + u" records an unknown realization; it counts as a plain folder";
        }
    }
    return WorkspaceLease::fromVariables(sessionID, session->metadata);
}

// Walks the full list of lease keys, not just the entries this lease has. A key without an entry
// goes into the change list as none, so going from a pool lease to a local one also addresses the
// keys the old lease had filled. A new lease field therefore has to appear in metadataKeys to be
// written.
bool MoveService::writeLeaseRecord(sessions::SessionManager& manager, const WorkspaceLease& lease, Date now)
{
    const StringMap entries = lease.metadataEntries();
    QList<std::pair<QString, std::optional<QString>>> changes;
    for (const QString& key : WorkspaceLease::metadataKeys()) {
        const auto found = entries.constFind(key);
        changes.append({key, found == entries.cend() ? std::nullopt : std::optional<QString>(*found)});
    }
    return manager.setSessionMetadataEntries(changes, lease.sessionID, now).has_value();
}

// None means the record was written; otherwise the result is the reason, worded to follow a
// sentence of the caller.
std::optional<QString> MoveService::recordWorkspaceLease(const WorkspaceLease& lease)
{
    const std::shared_ptr<sessions::SessionManager> manager = sessionManager();
    if (!manager)
        return QStringLiteral("the session store isn't open.");
    if (!writeLeaseRecord(*manager, lease, m_deps.basics.clock.now()))
        return QStringLiteral("the session store has no record of this session.");
    return std::nullopt;
}

// A supplied allocator factory wins over the built-in one. Without it, the host must have a
// verified burrowkit tool path; a null result means the pool can't be reached, and callers have to
// check for it.
std::shared_ptr<const WorkspaceAllocator> MoveService::allocatorFor(const VerifiedRuntimeHost& host) const
{
    if (m_deps.allocator)
        return m_deps.allocator(host);
    const std::optional<QString> tool = host.toolPath(QString::fromUtf16(RuntimeHostCapability::burrowkit));
    if (!tool)
        return nullptr;
    const QString keyFile = m_deps.home.isEmpty() ? SSHKeyPath::expand(host.identityFile)
                                                  : SSHKeyPath::expandWithHome(host.identityFile, m_deps.home);
    return std::make_shared<remote::BurrowkitAllocator>(RemoteHost{host.address, host.port, host.user, keyFile}, *tool,
                                                        m_deps.runner, m_deps.sshProgram);
}

// None means there is nothing left to tell the user: no lease was held, the tree went back, or it
// had already passed to another holder. A sentence means the tree stays held on its host. The
// session's record is not touched here; that is left to the caller.
QCoro::Task<std::optional<QString>> MoveService::returnLeaseAfterMove(WorkspaceLease lease)
{
    const std::optional<QString> leaseID = lease.realization.leaseID();
    if (!leaseID)
        co_return std::nullopt;
    // The allocator's claim is built from path and lease id together, so a lease without a path
    // can't be handed back from here.
    if (!lease.worktreePath || lease.worktreePath->isEmpty()) {
        qCCritical(lcRuntime).noquote() << u"workspace: lease " + *leaseID
                                               + u" has no recorded worktree path; it stays held on " + lease.host
                                               + u" until someone returns it";
        co_return u"The workspace lease " + *leaseID + u" has no recorded path, so it stays held on " + lease.host
            + u" until someone returns it there.";
    }
    const std::optional<VerifiedRuntimeHost> host =
        m_deps.runtimeHosts ? m_deps.runtimeHosts->host(lease.host) : std::nullopt;
    if (!host) {
        qCCritical(lcRuntime).noquote() << u"workspace: lease " + *leaseID + u" is on " + lease.host
                                               + u", which is no longer a registered host; it stays held until "
                                                 u"someone returns it";
        co_return lease.host + u" is no longer a registered runtime host, so the workspace it holds (" + *leaseID
            + u") stays leased until someone returns it there.";
    }
    // Named: a temporary in the awaited call would be destroyed twice.
    WorkspaceClaim claim{*lease.worktreePath, *leaseID, QStringLiteral("quillmar"), std::nullopt};
    co_return co_await returnLeasedWorkspace(*host, std::move(claim));
}

// Takes host and claim by value because they must live in the coroutine's frame while the release
// is awaited. Both the return after a move and the release effect given to the executor come
// through here.
QCoro::Task<std::optional<QString>> MoveService::returnLeasedWorkspace(VerifiedRuntimeHost host, WorkspaceClaim claim)
{
    // Refers into the by-value parameter, so it stays valid across the await.
    const QString& name = host.manifest.host;
    const std::shared_ptr<const WorkspaceAllocator> allocator = allocatorFor(host);
    if (!allocator) {
        qCCritical(lcRuntime).noquote() << u"move: cannot return workspace " + claim.leaseID + u" \u2014 " + name
                                               + u" has no reachable allocator; the lease stays held";
        co_return u"Quillmar couldn't reach " + name + u"'s workspace allocator to hand the workspace it had leased ("
            + claim.leaseID + u") back, so that work tree stays held at " + claim.path + u" until someone returns it.";
    }
    try {
        co_await allocator->release(claim);
    } catch (const WorkspaceAllocatorError& error) {
        // A superseded claim counts as done: the tree belongs to another holder by now, so there
        // is nothing of ours to give back and nothing to report.
        if (error.code() == WorkspaceAllocatorErrorCode::claimSuperseded) {
            qCInfo(lcRuntime).noquote() << u"move: workspace " + error.text()
                                               + u" already belonged to something else; left alone";
            co_return std::nullopt;
        }
        qCCritical(lcRuntime).noquote() << u"move: workspace " + claim.leaseID + u" could not be returned to " + name
                                               + u" \u2014 it stays held until someone returns it";
        co_return name + u" didn't take the workspace this move had leased (" + claim.leaseID
            + u") back, so that work tree stays held at " + claim.path + u" until someone returns it.";
    } catch (...) {
        // Whatever else is thrown ends in the same sentence as an allocator error, so a caller
        // needs no handler of its own.
        qCCritical(lcRuntime).noquote() << u"move: workspace " + claim.leaseID + u" could not be returned to " + name
                                               + u" \u2014 it stays held until someone returns it";
        co_return name + u" didn't take the workspace this move had leased (" + claim.leaseID
            + u") back, so that work tree stays held at " + claim.path + u" until someone returns it.";
    }
    qCInfo(lcRuntime).noquote() << u"move: returned workspace " + claim.leaseID;
    co_return std::nullopt;
}

// Hands the tree back first and clears the record afterwards. If the return fails, the session
// keeps its lease id and path, so a later call can try again; clearing first would lose what the
// claim is built from.
QCoro::Task<std::optional<QString>> MoveService::releaseWorkspaceLease(WorkSessionID sessionID, QString reason)
{
    const QPointer<MoveService> self(this);
    const std::shared_ptr<sessions::SessionManager> manager = sessionManager();
    if (!manager || !manager->session(sessionID))
        co_return std::nullopt;
    const WorkspaceLease lease = workspaceLease(sessionID);
    if (!lease.realization.leaseID())
        co_return std::nullopt;
    const std::optional<QString> held = co_await returnLeaseAfterMove(lease);
    // The service may be destroyed during the await, so the result is returned without touching a
    // member.
    if (!self)
        co_return held;
    if (held) {
        showStatus(*held);
        co_return held;
    }
    // With the local lease written, a second call finds no lease id and stops early instead of
    // returning the same tree twice.
    qCInfo(lcRuntime).noquote() << u"workspace: session " + sessionID.description() + u" released its worktree ("
                                       + reason + u")";
    (void)recordWorkspaceLease(WorkspaceLease::local(sessionID));
    co_return std::nullopt;
}

} // namespace quillmar::runtime

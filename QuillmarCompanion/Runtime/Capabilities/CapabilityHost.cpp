/*
 * Answers the session command executor and the crews, mostly by passing calls to the owners bound
 * in `m_deps`. The forwarding methods return the owner's task as it is; the methods that await or
 * do their own work are coroutines. Status line and fleet are tested at use, since they can be
 * gone, whereas an owner's port has to be bound before a call reaches it. The host hands out
 * shared pointers to itself, so it must itself be held by a `shared_ptr`.
 */
#include "QuillmarCompanion/Runtime/Capabilities/CapabilityHost.h"

#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/Ports/IStatusLine.h"
#include "QuillmarCompanion/Runtime/Support/SessionFacts.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "QuillmarCore/Policy/CredentialRedactor.h"
#include "QuillmarCore/Registry/WorkerRegistry.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"

namespace quillmar::runtime {

namespace {

// The whole message passes the redactor before it reaches the log stream. `noquote` keeps Qt from
// quoting and escaping the string, so line breaks in the text stay line breaks in the log.
void logInfoLine(const QString& message)
{
    qCInfo(lcRuntime).noquote() << policy::CredentialRedactor::redact(message);
}

void logErrorLine(const QString& message)
{
    qCCritical(lcRuntime).noquote() << policy::CredentialRedactor::redact(message);
}

} // namespace

CapabilityHost::CapabilityHost(Deps deps) : m_deps(std::move(deps)) {}

// Status and fleet are guarded pointers with no name of their own, so their names are spelled out
// here. A fleet that was set and later destroyed is listed as well, because its `QPointer` then
// reads null.
QStringList CapabilityHost::unboundPorts() const
{
    QStringList names;
    if (!m_deps.status)
        names.append(QStringLiteral("CapabilityHost.status"));
    if (!m_deps.fleet)
        names.append(QStringLiteral("CapabilityHost.fleet"));
    return names + unboundNames(m_deps.approvals, m_deps.tasks, m_deps.knowledge, m_deps.moves,
                        m_deps.supervision, m_deps.capture, m_deps.handoff, m_deps.squads);
}

std::shared_ptr<sessioncommands::SessionCommandHost> CapabilityHost::executorHost()
{
    return shared_from_this();
}

sessioncommands::SessionCommandCapabilities
CapabilityHost::capabilities(std::shared_ptr<sessioncommands::SessionMachineCapability> machines)
{
    // Each slot filled with `self` is a strong reference, so the returned set keeps this host
    // alive. `shared_from_this` throws when no `shared_ptr` owns the host, which rules out calling
    // this from the constructor.
    const std::shared_ptr<CapabilityHost> self = shared_from_this();
    return {
        .infrastructure = self,
        .tracker = self,
        .files = self,
        .workflow = self,
        .catalog = self,
        .authority = self,
        .dispatch = self,
        .planning = self,
        .machines = std::move(machines),
        .handoff = self,
        .render = self,
    };
}

QCoro::Task<void> CapabilityHost::sessionsDidChange()
{
    if (const QPointer<IFleet> fleet = m_deps.fleet)
        co_await fleet->syncRegistry(true);
}

QCoro::Task<void> CapabilityHost::showStatus(QString text)
{
    // The emptiness test is sequenced before the move in the chosen branch, so `text` is still
    // intact when it is examined.
    if (m_deps.status)
        m_deps.status->setStatusMessage(text.isEmpty() ? std::nullopt : std::optional<QString>(std::move(text)));
    co_return;
}

// A QCoro task starts running when it is called, so the line is written at once, even before the
// caller awaits the task.
QCoro::Task<void> CapabilityHost::log(QString text)
{
    logInfoLine(text);
    co_return;
}

QCoro::Task<void> CapabilityHost::logError(QString text)
{
    logErrorLine(text);
    co_return;
}

// Not a coroutine: the owner's task goes straight back to the caller, so this host keeps no frame
// open and takes no reference to itself for the wait. The other forwarding methods work the same
// way.
QCoro::Task<void> CapabilityHost::revokeStandingGrants(WorkSessionID sessionID)
{
    return m_deps.approvals->revokeSessionGrants(std::move(sessionID));
}

bool CapabilityHost::pushSessionFacts(const WorkSession& session, registry::WorkerRegistry& registry)
{
    // The qualified name selects the free function; unqualified, the call would find this static
    // member and recurse without end.
    return runtime::pushSessionFacts(session, registry);
}

QCoro::Task<void> CapabilityHost::sessionVariablesDidChange(WorkSession session)
{
    const QPointer<IFleet> fleet = m_deps.fleet;
    if (!fleet)
        co_return;
    // The closure owns the session, so the facts stay valid whenever the fleet applies the change.
    // Nothing suspends between the null check above and the call below, so the fleet that was
    // checked is the one used.
    IFleet::RegistryChange change = [session = std::move(session)](registry::WorkerRegistry& registry) {
        return pushSessionFacts(session, registry);
    };
    co_await fleet->updateRegistry(true, std::move(change));
}

QCoro::Task<void> CapabilityHost::messagesDidChangePortability(QSet<QUuid> messageIDs, bool portable)
{
    return m_deps.knowledge->applyMessagePortability(std::move(messageIDs), portable);
}

QCoro::Task<void> CapabilityHost::sharedContextDidChange(WorkSession session)
{
    return m_deps.knowledge->refreshSessionNotebooks(std::move(session));
}

QCoro::Task<std::optional<QString>> CapabilityHost::releaseWorkspace(WorkSessionID sessionID, QString reason)
{
    return m_deps.moves->releaseWorkspaceLease(std::move(sessionID), std::move(reason));
}

QCoro::Task<void> CapabilityHost::removeWorker(WorkerID workerID)
{
    return m_deps.supervision->removeWorker(std::move(workerID));
}

QCoro::Task<void> CapabilityHost::moveSession(WorkSessionID sessionID, QString targetHostID, Date now)
{
    return m_deps.moves->moveSession(std::move(sessionID), std::move(targetHostID), now);
}

QCoro::Task<std::optional<QString>> CapabilityHost::restyleDocument(WorkSessionID sessionID, QString templateName,
                                                                    Date now)
{
    return m_deps.capture->rerenderCaseDocument(std::move(sessionID), std::move(templateName), now);
}

QCoro::Task<void> CapabilityHost::syncTracker(WorkSessionID sessionID)
{
    return m_deps.tasks->syncTracker(std::move(sessionID));
}

QCoro::Task<void> CapabilityHost::attachItem(QUuid itemID, WorkTaskID taskID, WorkSessionID sessionID, Date now)
{
    return m_deps.tasks->attachTossbinItem(itemID, std::move(taskID), std::move(sessionID), now);
}

QCoro::Task<void> CapabilityHost::attachWorkflow(QString name, QString rawURL, WorkSessionID sessionID, Date now)
{
    return m_deps.tasks->attachWorkflow(std::move(name), std::move(rawURL), std::move(sessionID), now);
}

QCoro::Task<void> CapabilityHost::bindJob(WorkTaskID taskID, QString jobID, std::optional<QString> contractID, Date now)
{
    return m_deps.tasks->bindJob(std::move(taskID), std::move(jobID), std::move(contractID), now);
}

QCoro::Task<void> CapabilityHost::handOverAuthority(WorkSessionID sessionID, QString targetMachineID, Date now)
{
    return m_deps.moves->handOverAuthority(std::move(sessionID), std::move(targetMachineID), now);
}

QCoro::Task<void> CapabilityHost::runTask(WorkTaskID taskID, WorkSessionID sessionID, Date now)
{
    return m_deps.tasks->runTask(std::move(taskID), std::move(sessionID), now);
}

QCoro::Task<void> CapabilityHost::planTask(WorkTaskID taskID, WorkSessionID sessionID, Date now)
{
    return m_deps.tasks->planTask(std::move(taskID), std::move(sessionID), now);
}

// The credentials are moved on to the owner; this host neither keeps nor logs them.
QCoro::Task<void> CapabilityHost::handoffWorker(WorkerID workerID, QString agent, StringMap credentials,
                                                WorkSessionID sessionID, Date now)
{
    return m_deps.handoff->handoffWorker(std::move(workerID), std::move(agent), std::move(credentials),
                                         std::move(sessionID), now);
}

QCoro::Task<tasks::SquadApproval> CapabilityHost::requireSquadApproval(QString title, QString detail, RiskLevel risk,
                                                       WorkSessionID sessionID)
{
    // Owners are shared with this host, which the caller keeps alive while it waits.
    const std::shared_ptr<CapabilityHost> self = shared_from_this();
    ISquads& squads = *m_deps.squads;
    // `sessionID` is not moved here because the waiter's registration below still needs it.
    const std::optional<Worker> lead = co_await squads.squadLead(sessionID);
    if (!lead)
        co_return tasks::SquadApproval::declined;
    // Read after the lead lookup, so time spent finding the lead does not shorten the request's
    // 600 seconds.
    const Date now = self->m_deps.basics.clock.now();
    ApprovalRequest request;
    request.id = randomUuid();
    request.workerID = lead->id;
    request.title = std::move(title);
    request.detail = std::move(detail);
    request.risk = risk;
    request.requiresBiometrics = false;
    request.createdAt = now;
    // Kept in a local as well, because `request` is moved away before the expiry is compared at
    // the end.
    const Date expiresAt = now.addingSeconds(kSquadApprovalLifetimeSeconds);
    request.expiresAt = expiresAt;
    // A yes counts as approved without another look at the clock; the expiry only sorts the other
    // answers.
    if (co_await squads.registerSquadApprovalWaiter(std::move(request), std::move(sessionID)))
        co_return tasks::SquadApproval::approved;
    // With a request created at 12:00:00, `expiresAt` is 12:10:00: a refusal at 12:04:00 gives
    // `declined`, one at exactly 12:10:00 or later gives `timedOut`.
    co_return self->m_deps.basics.clock.now() >= expiresAt ? tasks::SquadApproval::timedOut
                                                           : tasks::SquadApproval::declined;
}

QCoro::Task<bool> CapabilityHost::spawnMember(SquadMemberLaunch launch)
{
    return m_deps.squads->spawnSquadMember(std::move(launch));
}

} // namespace quillmar::runtime

/*
 * Keeps this computer's session journals in step with supervisors that run sessions elsewhere. An
 * accepted introduction stores the supervisor as a trusted peer, makes its machine the authority
 * of the sessions it names, and then starts a catch-up. The catch-up asks each holder for the
 * journal after the last position held here; every page that is folded in may ask for the next
 * one, with `m_askedCursor` remembering per session what was last asked. The same service answers
 * such requests from other devices. Its coroutines can outlive the object, so after an await they
 * test a `QPointer` to it before touching members again.
 */
#include "QuillmarCompanion/Runtime/Supervisors/SupervisorService.h"

#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Ports/IStatusLine.h"

#include "QuillmarCore/Sessions/SessionManager.h"
#include "QuillmarCore/SupervisorRules/SessionJournalReaders.h"

#include "protocol/Messages/Payload.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"
#include "models/Sessions/Journal/SessionJournal.h"

#include <QPointer>

#include <algorithm>

namespace quillmar::runtime {

namespace {

namespace JournalReaders = supervisorrules::SessionJournalReaders;

using Self = QPointer<SupervisorService>;

// Shared by three cases of `foldSessionJournal`: the session has no recorded authority, the sender
// is not believed to be it, or the recorded authority does not parse as a UUID. The log line alone
// does not tell them apart.
const QString kDroppedPageLine =
    QStringLiteral("sessionJournal dropped: the sender is not this session's recorded authority");

void logRefusedIntroduction(const QString& reason)
{
    qCCritical(lcRuntime).noquote() << u"supervisorIntroduction refused: " + reason;
}

void logIntroduced(const SupervisorIntroduction& introduction)
{
    qCInfo(lcRuntime).noquote() << QStringLiteral("introduced to supervisor %1 (%2) holding %3 session(s) \u2014 "
                                                  "catching up")
                                       .arg(loggable(introduction.name), uuidText(introduction.machineID))
                                       .arg(introduction.sessions.size());
}

void logReconcile(const WorkSessionID& sessionID, const QString& holder, quint64 afterOrdinal)
{
    qCInfo(lcRuntime).noquote()
        << QStringLiteral("reconcile: session %1 is held by %2 \u2014 requesting the journal after ordinal %3")
               .arg(uuidText(sessionID.rawValue()), loggable(holder))
               .arg(afterOrdinal);
}

void logEmptyAnswer()
{
    qCCritical(lcRuntime).noquote() << QStringLiteral("sessionJournalRequest from a peer that neither owns the session "
                                                      "nor supervises for this computer \u2014 answering empty");
}

void logDroppedPage() { qCCritical(lcRuntime).noquote() << kDroppedPageLine; }

void logNeedsYou(const QString& runID, const QString& reason)
{
    // Both values go into one `arg` call, which fills the markers in a single pass. With chained
    // calls, a run id containing "%2" would swallow the reason.
    qCInfo(lcRuntime).noquote() << QStringLiteral("journal fold: run %1 needs you \u2014 %2").arg(runID, reason);
}

void logGap(const QString& sentence) { qCCritical(lcRuntime).noquote() << u"journal fold: " + sentence; }

void logFolded(const sessions::SessionJournalFold::Outcome& outcome)
{
    qCInfo(lcRuntime).noquote() << QStringLiteral("journal fold: %1 applied, %2 already held, gap %3, hasMore %4")
                                       .arg(outcome.applied.size())
                                       .arg(outcome.duplicates.size())
                                       .arg(outcome.gap)
                                       .arg(outcome.hasMore ? QStringLiteral("true") : QStringLiteral("false"));
}

void logStuckCursor(const WorkSessionID& sessionID, quint64 afterOrdinal)
{
    qCCritical(lcRuntime).noquote()
        << QStringLiteral("journal fold: the page for session %1 did not move past ordinal %2 \u2014 ending the catch-up")
               .arg(uuidText(sessionID.rawValue()))
               .arg(afterOrdinal);
}


// `hasMore` is false so that a requester folding this page asks no further.
Payload emptyJournal(const WorkSessionID& sessionID)
{
    return Payload::SessionJournalCase{.sessionID = sessionID, .entries = {}, .hasMore = false, .gap = 0};
}

// A follow-up may only ask from further on: within one tenure a higher ordinal, or a
// position in another tenure than the one asked after.
bool movesPast(const SessionJournalCursor& next, const SessionJournalCursor& asked)
{
    if (next == asked || next == SessionJournalCursor::start())
        return false;
    if (next.afterTenure == asked.afterTenure)
        return next.afterOrdinal > asked.afterOrdinal;
    return true;
}

} // namespace

// `m_introduced` is built from `m_deps`, since `deps` has been moved from by then. Members are
// initialised in declaration order, so `m_deps` must stay declared before `m_introduced`.
SupervisorService::SupervisorService(Deps deps, QObject* parent)
    : QObject(parent), m_deps(std::move(deps)), m_introduced(m_deps.basics.defaults)
{
}

// The other methods dereference their ports without testing them, so a name in this list means the
// service is not ready for use.
QStringList SupervisorService::unboundPorts() const
{
    return unboundNames(m_deps.stores, m_deps.fleet, m_deps.status, m_deps.trust, m_deps.supervisors, m_deps.sends);
}

void SupervisorService::noteSupervisorSeen(DeviceID device)
{
    const Date now = m_deps.basics.clock.now();
    m_supervisorLastSeen.edit([&](LastSeen& lastSeen) { lastSeen.insert(device.rawValue(), now); });
}

// Device and machine must both match, so a known supervisor cannot speak for a session that
// another machine holds. `authority` is compared as text and has to be in the form `uuidText`
// writes.
bool SupervisorService::supervisionMatches(const SupervisedWorker& worker, DeviceID sender, const QString& authority)
{
    return worker.supervision.deviceID == sender.rawValue() && uuidText(worker.supervision.machineID) == authority;
}

QCoro::Task<QList<SupervisedWorker>> SupervisorService::supervisedWorkerList()
{
    // The local shared pointer keeps the port alive while the coroutine is suspended, even if this
    // service goes away meanwhile.
    const std::shared_ptr<ISupervisors> supervisors = m_deps.supervisors.shared();
    std::optional<QList<SupervisedWorker>> workers = co_await supervisors->supervisedWorkers();
    QList<SupervisedWorker> list;
    // No answer becomes an empty list, so callers cannot tell it from having no workers; they then
    // go by the introduced supervisors alone.
    if (workers)
        list = std::move(*workers);
    co_return list;
}

// Believes a sender on either of two grounds: a worker whose supervision names this device and
// machine, or an earlier introduction of the same pair.
QCoro::Task<bool> SupervisorService::isRecordedAuthority(DeviceID sender, QString authority)
{
    const Self self(this);
    const QList<SupervisedWorker> workers = co_await supervisedWorkerList();
    if (!self)
        co_return false;
    for (const SupervisedWorker& worker : workers) {
        if (supervisionMatches(worker, sender, authority))
            co_return true;
    }
    co_return m_introduced.isIntroduced(authority, sender.rawValue());
}

// Returns the reason to refuse, or nothing when the introduction may be accepted. It changes no
// state, so a refused introduction leaves trust, sessions and the introduced store as they were.
std::optional<QString> SupervisorService::refusal(const SupervisorIntroduction& introduction, DeviceID sender) const
{
    if (!introduction.isUsable())
        return QStringLiteral("%1 presented keys or a relay token this computer cannot use").arg(loggable(introduction.name));
    if (introduction.deviceID == sender.rawValue())
        return QStringLiteral("a peer cannot introduce itself");
    if (introduction.sessions.size() > kMaximumIntroducedSessions)
        return QStringLiteral("%1 hands over %2 sessions, more than %3")
            .arg(loggable(introduction.name))
            .arg(introduction.sessions.size())
            .arg(kMaximumIntroducedSessions);
    // Storing the peer replaces the device's record whole: a paired device's keys are only
    // replaced for a device that was itself introduced as a supervisor.
    const std::optional<networking::PairingPeer> paired = m_deps.trust->trustedPeer(DeviceID(introduction.deviceID));
    // An unknown device passes, and so does a paired one that presents the same keys, which lets a
    // supervisor introduce itself again through another peer.
    if (paired && (paired->signingKey != introduction.signingKey || paired->agreementKey != introduction.agreementKey)) {
        const IntroducedSupervisorStore::Entries& entries = m_introduced.entries();
        // The entries are keyed by machine id, so finding a device means going through their
        // values.
        const bool introduced = std::any_of(entries.cbegin(), entries.cend(), [&](const auto& entry) {
            return entry.deviceID == introduction.deviceID;
        });
        if (!introduced)
            return QStringLiteral("%1 names a paired device with other keys").arg(loggable(introduction.name));
    }
    return std::nullopt;
}

// The order matters. The peer is trusted before its sessions are assigned to it, and the
// introduction is recorded before `reconcileHeldSessions`, which finds the supervisor's device
// through that record. Assigning the authority first is also what makes the catch-up see these
// sessions as held elsewhere.
QCoro::Task<void> SupervisorService::acceptSupervisorIntroduction(SupervisorIntroduction introduction, DeviceID sender)
{
    const Self self(this);
    if (const std::optional<QString> reason = refusal(introduction, sender)) {
        logRefusedIntroduction(*reason);
        co_return;
    }
    const Date now = m_deps.basics.clock.now();
    networking::PairingPeer peer;
    peer.deviceID = DeviceID(introduction.deviceID);
    peer.name = introduction.name;
    peer.signingKey = introduction.signingKey;
    peer.agreementKey = introduction.agreementKey;
    peer.pairedAt = now;
    const std::shared_ptr<IPeerTrust> trust = m_deps.trust.shared();
    co_await trust->addTrustedPeer(std::move(peer));
    if (!self)
        co_return;
    m_introduced.record(introduction, now);

    // Without a session manager the supervisor is still trusted and recorded; only the assignment
    // of its sessions is left out.
    if (const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions()) {
        const DeviceID owner(introduction.deviceID);
        for (const WorkSessionID& sessionID : introduction.sessions) {
            // The session has to exist before its authority can be set; one not known here yet is
            // created with the supervisor's device as owner.
            manager->sessionOrCreate(sessionID, introduction.name, owner, std::nullopt, {}, now);
            manager->setAuthority(introduction.machineID, sessionID, now);
        }
    }
    logIntroduced(introduction);

    co_await reconcileHeldSessions();
    if (!self)
        co_return;
    IFleet& fleet = *m_deps.fleet;
    co_await fleet.syncRegistry(true);
}

// Asks the holder of each session held elsewhere for what this computer lacks. It only sends
// requests; the pages come back through `foldSessionJournal`. Sessions are skipped when this
// machine is their authority, when no authority is recorded, or when no device is known for the
// holder.
QCoro::Task<void> SupervisorService::reconcileHeldSessions()
{
    const Self self(this);
    const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions();
    if (!manager)
        co_return;
    const std::optional<QUuid> machine = m_deps.trust->machineID();
    // Without this Mac's identity no session can be told held elsewhere.
    if (!machine)
        co_return;
    const QList<SupervisedWorker> workers = co_await supervisedWorkerList();
    if (!self)
        co_return;
    if (workers.isEmpty() && m_introduced.entries().isEmpty())
        co_return;

    // The loop suspends, so it walks its own list; a session added meanwhile is not visited in
    // this run.
    const QList<WorkSession> sessions = manager->allSessions();
    for (const WorkSession& session : sessions) {
        if (manager->isAuthority(session.id, *machine))
            continue;
        const std::optional<QString> holder = sessionAuthority(session);
        if (!holder)
            continue;
        std::optional<QUuid> device;
        // The session records a machine but a request needs a device. Supervised workers are
        // searched first, and the introduced supervisors only when none of them matches.
        for (const SupervisedWorker& worker : workers) {
            if (uuidText(worker.supervision.machineID) == *holder) {
                device = worker.supervision.deviceID;
                break;
            }
        }
        if (!device) {
            if (const std::optional<QUuid> holderMachine = parseUuid(*holder)) {
                const auto found = m_introduced.entries().constFind(*holderMachine);
                if (found != m_introduced.entries().cend())
                    device = found->deviceID;
            }
        }
        if (!device)
            continue;
        // Starting from the end of the local journal keeps the request to entries not yet held.
        const SessionJournalCursor cursor = co_await manager->journalEndCursor(session.id);
        if (!self)
            co_return;
        logReconcile(session.id, *holder, cursor.afterOrdinal);
        co_await requestJournal(session.id, cursor, DeviceID(*device));
        if (!self)
            co_return;
    }
}

QCoro::Task<void> SupervisorService::requestJournal(WorkSessionID sessionID, SessionJournalCursor cursor,
                                                    DeviceID device)
{
    // Stored before the send, so a page that arrives while the send is still suspended finds the
    // cursor it answers. Each session has one entry, and a newer request replaces it.
    m_askedCursor.insert(sessionID, cursor);
    Payload request = Payload::SessionJournalRequestCase{.sessionID = sessionID,
                                                         .afterTenure = cursor.afterTenure,
                                                         .afterOrdinal = cursor.afterOrdinal,
                                                         .limit = kJournalPageLimit};
    const std::shared_ptr<IDeviceSends> sends = m_deps.sends.shared();
    co_await sends->sendToDevice(std::move(request), device);
}

// Every path that reaches a decision replies, if only with an empty page, so the requester is not
// left waiting. The one silent exit is the service being destroyed while the workers are looked
// up.
QCoro::Task<void> SupervisorService::answerSessionJournalRequest(Payload::SessionJournalRequestCase request,
                                                                 DeviceID device, DeviceReply reply)
{
    const Self self(this);
    const WorkSessionID sessionID = request.sessionID;
    const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions();
    if (!manager) {
        Payload empty = emptyJournal(sessionID);
        co_await reply(std::move(empty));
        co_return;
    }
    const std::optional<WorkSession> session = manager->session(sessionID);
    const std::optional<DeviceID> owner = session ? std::optional<DeviceID>(session->owner) : std::nullopt;
    // Tried first without supervisors, so the worker list is fetched only when ownership alone
    // does not allow the read.
    bool allowed = JournalReaders::mayRead(owner, device, {});
    if (!allowed) {
        const QList<SupervisedWorker> workers = co_await supervisedWorkerList();
        if (!self)
            co_return;
        QList<QUuid> supervisors;
        for (const SupervisedWorker& worker : workers)
            supervisors.append(worker.supervision.deviceID);
        allowed = JournalReaders::mayRead(owner, device, supervisors);
    }
    if (!allowed) {
        logEmptyAnswer();
        Payload empty = emptyJournal(sessionID);
        co_await reply(std::move(empty));
        co_return;
    }
    const SessionJournalCursor cursor{.afterTenure = request.afterTenure, .afterOrdinal = request.afterOrdinal};
    const qsizetype limit = JournalReaders::pageSize(request.limit);
    // From here on only locals are used, `manager` being a shared pointer, so no `self` test
    // follows these awaits.
    sessions::SessionManager::JournalPage page = co_await manager->journalPage(sessionID, cursor, limit);
    Payload answer = Payload::SessionJournalCase{
        .sessionID = sessionID, .entries = std::move(page.entries), .hasMore = page.hasMore, .gap = page.gap};
    co_await reply(std::move(answer));
}

// Takes a page only from the session's recorded authority, and checks that before anything is
// written. A dropped page leaves the remembered cursor in place and requests nothing.
QCoro::Task<void> SupervisorService::foldSessionJournal(WorkSessionID sessionID, QList<SessionJournalEntry> entries,
                                                        bool hasMore, qint64 gap, DeviceID sender)
{
    const Self self(this);
    const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions();
    if (!manager)
        co_return;
    const std::optional<WorkSession> session = manager->session(sessionID);
    const std::optional<QString> recorded = session ? sessionAuthority(*session) : std::nullopt;
    if (!recorded) {
        logDroppedPage();
        co_return;
    }
    const bool believed = co_await isRecordedAuthority(sender, *recorded);
    if (!self)
        co_return;
    if (!believed) {
        logDroppedPage();
        co_return;
    }
    const std::optional<QUuid> authorityMachine = parseUuid(*recorded);
    if (!authorityMachine) {
        logDroppedPage();
        co_return;
    }

    const IFleet::Adapters& adapters = m_deps.fleet->adapters();
    // The ids are copied into a set before the fold suspends, because the fleet's adapters may
    // change during it.
    QSet<WorkerID> live(adapters.keyBegin(), adapters.keyEnd());
    const QUuid machine = *authorityMachine;
    sessions::SessionJournalFold::Outcome outcome =
        co_await manager->foldJournal(sessionID, machine, std::move(entries), hasMore, gap, std::move(live));
    if (!self)
        co_return;

    const Date now = m_deps.basics.clock.now();
    // Recovery comes out of the fold, so it is applied only once the entries are in. All actions
    // of a page share one time.
    for (const sessions::SessionRecovery::Action& action : std::as_const(outcome.recovery)) {
        manager->applyRecovery(action, now);
        if (action.kind() == sessions::SessionRecovery::Action::Kind::needsYou)
            logNeedsYou(action.runID(), action.reason());
    }
    // A gap is told to the user and logged, but does not stop the catch-up.
    if (const std::optional<QString> sentence = outcome.gapMessage()) {
        m_deps.status->setStatusMessage(*sentence);
        logGap(*sentence);
    }
    logFolded(outcome);

    if (outcome.hasMore) {
        const auto asked = m_askedCursor.constFind(sessionID);
        // Asked after ordinal 200, a page whose next cursor is 400 in the same tenure leads to
        // another request; one still at 200 ends the catch-up. With no remembered cursor there is
        // nothing to compare, and the next page is requested.
        if (asked != m_askedCursor.cend() && !movesPast(outcome.nextCursor, *asked)) {
            // Logged before the removal, which invalidates `asked`.
            logStuckCursor(sessionID, asked->afterOrdinal);
            m_askedCursor.remove(sessionID);
        } else {
            co_await requestJournal(sessionID, outcome.nextCursor, sender);
            if (!self)
                co_return;
        }
    } else {
        // The last page closes the catch-up; a cursor left behind would be compared with a later,
        // unrelated page.
        m_askedCursor.remove(sessionID);
    }
    IFleet& fleet = *m_deps.fleet;
    // Runs after each folded page, not just the last, and also when the catch-up was ended early.
    co_await fleet.syncRegistry(true);
}

} // namespace quillmar::runtime

#include "moc_SupervisorService.cpp"

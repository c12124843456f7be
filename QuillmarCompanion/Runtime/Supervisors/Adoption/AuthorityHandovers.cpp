/*
 * Moves a work session's authority between this computer and another machine through a chain of
 * coroutines that report on one status callback. A hand-over checks the worker's trust record,
 * sends a signed grant through the adoption centre and parks an attempt under the worker's name
 * with a timer beside it. Either the worker's confirmation ends that attempt and leads on to the
 * journal, the leases and the channel, or the timer drops it. A take-back changes the trust record
 * first and the session's journal and lease afterwards. This object can be destroyed while a
 * coroutine is suspended, so members are touched again only after a QPointer test.
 */
#include "QuillmarCompanion/Runtime/Supervisors/Adoption/AuthorityHandovers.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Supervisors/Adoption/WorkerAdoptionCenter.h"

#include "QuillmarCore/Async/AsyncError.h"
#include "QuillmarCore/Async/ClockTimer.h"
#include "QuillmarCore/Sessions/SessionManager.h"
#include "QuillmarCore/SupervisorRules/SupervisorAdoptionGate.h"

#include "models/Coding/Uuid.h"
#include "models/Sessions/Journal/AdoptionRecords.h"

#include <QPointer>

#include <chrono>

namespace quillmar::runtime {

namespace {

namespace Gate = supervisorrules::SupervisorAdoptionGate;
using Refusal = Gate::HandoverRefusal;

// handOut releases and takeAuthorityBack acquires the session lease under this one name, so the
// two must keep sharing it.
const QString kLeaseHolder = QStringLiteral("quillmar");
constexpr double kLeaseSeconds = 60;
// Must not be shorter than AuthorityHandoverAttempt::acknowledgementWindow. The timer fires once
// and is not armed again, so if it woke early, expireHandover would find the attempt still within
// its window and leave it in place, and later hand-overs of that worker would be refused as
// already in flight.
constexpr auto kWindow = std::chrono::seconds(30);

} // namespace

AuthorityHandovers::AuthorityHandovers(Deps deps, QObject* parent) : QObject(parent), m_deps(std::move(deps)) {}

// Stops the waiting timers. QPointers to this object are cleared only later, in QObject's own
// destructor, so a wait that wakes during this loop ends because of its cancellation and not
// because its pointer is empty.
AuthorityHandovers::~AuthorityHandovers()
{
    for (const async::CancellationSource& timeout : std::as_const(m_timeouts))
        timeout.cancel();
}

void AuthorityHandovers::say(const QString& text) const
{
    if (m_deps.status)
        m_deps.status(text);
}

// Hands out a copy, so what the caller holds does not follow the attempt when it later ends.
std::optional<AuthorityHandoverAttempt> AuthorityHandovers::attempt(const QString& workerName) const
{
    const auto found = m_attempts.constFind(workerName);
    if (found == m_attempts.constEnd())
        return std::nullopt;
    return *found;
}

// Asks for the fleet list afresh on each call, so a worker that has left between two steps is not
// found the second time. Callers treat that the same as a worker that was never listed.
std::optional<Worker> AuthorityHandovers::fleetWorker(const WorkerID& id) const
{
    if (!m_deps.workers)
        return std::nullopt;
    for (const Worker& worker : m_deps.workers())
        if (worker.id == id)
            return worker;
    return std::nullopt;
}

QCoro::Task<void> AuthorityHandovers::refreshSupervised()
{
    if (m_deps.refreshSupervisedWorkers)
        co_await m_deps.refreshSupervisedWorkers();
}

// Removes the attempt and its timer together, so no timer is left to act on a later attempt of the
// same name. A name without either is left alone.
void AuthorityHandovers::endAttempt(const QString& workerName)
{
    m_attempts.remove(workerName);
    if (const auto timeout = m_timeouts.constFind(workerName); timeout != m_timeouts.constEnd()) {
        timeout->cancel();
        m_timeouts.erase(timeout);
    }
}

QCoro::Task<void> AuthorityHandovers::handOverAuthority(WorkSessionID sessionID, QString targetMachineID, Date now)
{
    Q_UNUSED(now);
    const QPointer<AuthorityHandovers> self(this);
    WorkerAdoptionCenter* center = m_deps.center ? m_deps.center() : nullptr;
    sessions::SessionManager* manager = m_deps.sessions ? m_deps.sessions() : nullptr;
    if (!center || !manager)
        co_return;
    const QString trimmed = targetMachineID.trimmed();
    const std::optional<QUuid> target = parseUuid(QStringView(trimmed));
    if (!target) {
        say(Gate::description(Refusal::unknownTarget(trimmed)));
        co_return;
    }
    // When this computer's own id is unknown the target cannot match it, so the request goes on as
    // a hand-over and is refused by the authority check further down.
    const std::optional<QUuid> here = m_deps.machineID ? m_deps.machineID() : std::nullopt;
    if (here && *target == *here) {
        co_await takeAuthorityBack(std::move(sessionID));
        co_return;
    }
    // The case's worker: the first of its workers the fleet lists with a name, else its first.
    const QList<WorkerID> ids = m_deps.workerIDs ? m_deps.workerIDs(sessionID) : QList<WorkerID>();
    std::optional<Worker> chosen;
    for (const WorkerID& id : ids) {
        if (std::optional<Worker> worker = fleetWorker(id); worker && !worker->name.isEmpty()) {
            chosen = std::move(worker);
            break;
        }
    }
    if (!chosen && !ids.isEmpty())
        chosen = fleetWorker(ids.front());
    // Trust is keyed by worker name, not by id. A session without workers and a worker missing
    // from the fleet both end up as an empty record here and get the same refusal.
    const std::optional<WorkerTrustStore::Worker> record =
        chosen ? center->trust().worker(chosen->name) : std::nullopt;
    if (!record) {
        say(Gate::description(Refusal::notHeldHere()));
        co_return;
    }
    const QString name = record->workerName;
    // One attempt per worker: a second one would replace the stored tenure, and the worker's
    // answer to the first grant would no longer match it.
    if (m_attempts.contains(name)) {
        say(u"A handover for " + name + u" is already in flight.");
        co_return;
    }
    if (!here || !record->isAuthority(*here)) {
        say(Gate::description(Refusal::notHeldHere()));
        co_return;
    }
    // The supervision stored in the record names the one other machine that can take over. Its
    // device id is also what finds the peer, and so the keys that go into the grant.
    if (!record->supervision || record->supervision->machineID != *target) {
        say(name
            + QStringLiteral(" was never granted to that machine, so authority cannot move there. A supervisor only "
                             "knows the workers it was created with."));
        co_return;
    }
    const std::optional<Peer> peer = m_deps.peer ? m_deps.peer(record->supervision->deviceID) : std::nullopt;
    if (!peer) {
        say(Gate::description(Refusal::unknownTarget(trimmed)));
        co_return;
    }
    // Only a stored registration carries a manifest to test. A worker that has none goes on
    // without this check.
    if (record->registration) {
        if (const std::optional<Refusal> refusal = Gate::repinRefusal(record->registration->manifest)) {
            say(Gate::description(*refusal));
            co_return;
        }
    }
    // The worker's answer comes through the centre; it reaches this from the first grant on,
    // unless the centre's owner answers confirmations itself.
    if (!center->authorityPinned) {
        center->authorityPinned = [guard = QPointer<AuthorityHandovers>(this)](QString pinnedName, WorkerID pinnedWorker,
                                                                               QUuid pinnedTenure) -> QCoro::Task<void> {
            if (guard)
                co_await guard->confirmHandover(pinnedName, pinnedWorker, pinnedTenure);
        };
    }
    // Every grant gets a new tenure id. The confirmation is compared with it, which ties an answer
    // to this grant and not to an earlier one.
    const QUuid tenure = QUuid::createUuid();
    const bool sent = co_await center->sendAuthorityGrant(name, chosen->id, tenure, peer->agreementKey, peer->signingKey);
    if (!self)
        co_return;
    if (!sent) {
        say(u"Couldn't send " + name + u"'s handover \u2014 authority stays here.");
        co_return;
    }
    // Recorded only once the grant was passed on, so a failed send leaves nothing to undo. The
    // start time comes from the continuous clock, the same one expireHandover reads when it works
    // out how long the attempt has waited.
    m_attempts.insert(name, AuthorityHandoverAttempt(tenure, *target, m_deps.clock->continuousNow()));
    armHandoverTimeout(name);
    say(u"Handing " + name + u" to " + peer->name + u"\u2026");
}

// Starts the wait for a worker's confirmation. An older timer under the same name is cancelled
// first, because the insert below would replace its source and leave it running with nothing able
// to stop it.
void AuthorityHandovers::armHandoverTimeout(const QString& workerName)
{
    if (const auto old = m_timeouts.constFind(workerName); old != m_timeouts.constEnd())
        old->cancel();
    const async::CancellationSource source;
    m_timeouts.insert(workerName, source);
    // The lambda captures nothing and takes what it needs as parameters: those are copied into the
    // coroutine's frame, while the lambda itself is gone by the time the wait is over.
    auto wait = [](QPointer<AuthorityHandovers> self, QString name, const Clock* clock,
                   async::CancellationToken cancel) -> QCoro::Task<void> {
        bool cancelled = false;
        try {
            co_await async::sleepFor(*clock, kWindow, cancel);
        } catch (const async::AsyncError&) {
            cancelled = true;
        }
        // The token is tested as well as the flag, since a cancellation can come after the sleep
        // has finished without an exception.
        if (cancelled || !self || cancel.isCancelled())
            co_return;
        co_await self->expireHandover(name);
    };
    auto waiting = wait(QPointer<AuthorityHandovers>(this), workerName, m_deps.clock, source.token());
    // Dropping the task does not stop it; the coroutine runs on by itself and is ended through its
    // cancellation source.
    Q_UNUSED(waiting);
}

QCoro::Task<void> AuthorityHandovers::expireHandover(QString workerName)
{
    const auto found = m_attempts.find(workerName);
    if (found == m_attempts.end())
        co_return;
    // Waking up is not proof enough: the attempt must still be awaiting an answer and its window
    // must have passed by the clock.
    if (found->phase().kind() != AuthorityHandoverAttempt::Phase::Kind::awaiting
        || !found->hasTimedOut(m_deps.clock->continuousNow(), AuthorityHandoverAttempt::acknowledgementWindow))
        co_return;
    // The failure is set first because the next line reads it back, and the text is copied out
    // before the erase makes the iterator invalid.
    found->fail(AuthorityHandoverAttempt::Failure::notAcknowledged());
    const QString explanation = found->failure()->explanation();
    m_attempts.erase(found);
    m_timeouts.remove(workerName);
    say(explanation);
}

QCoro::Task<void> AuthorityHandovers::confirmHandover(QString workerName, WorkerID worker, QUuid tenure)
{
    const auto found = m_attempts.find(workerName);
    // A confirmation that arrives after the window has passed also lands here, because
    // expireHandover has already removed the attempt.
    if (found == m_attempts.end()) {
        qCInfo(lcRuntime).noquote() << u"handover: ignored a confirmation of tenure " + lowerCaseUuidText(tenure)
                                           + u" from " + workerName + u" that this computer did not wait for";
        say(workerName + u" confirmed a handover this computer never granted \u2014 ignored.");
        co_return;
    }
    // Works on a copy, since endAttempt removes the entry that the iterator points to. The attempt
    // ends whether or not the tenure matched, so the worker can be granted again afterwards.
    AuthorityHandoverAttempt attempt = *found;
    const bool pinned = attempt.acknowledge(tenure);
    endAttempt(workerName);
    if (!pinned) {
        const std::optional<AuthorityHandoverAttempt::Failure> failure = attempt.failure();
        say(failure ? failure->explanation() : QStringLiteral("The handover did not complete."));
        co_return;
    }
    co_await handOut(workerName, worker, tenure, attempt.targetMachineID());
}

// Lets go of the session after the worker has pinned the new authority. The journal entry and both
// leases come first, then the session's authority, and the worker's channel last. The results of
// the journal and session lease calls are not acted on.
QCoro::Task<void> AuthorityHandovers::handOut(QString workerName, WorkerID worker, QUuid tenure, QUuid target)
{
    const QPointer<AuthorityHandovers> self(this);
    sessions::SessionManager* manager = m_deps.sessions ? m_deps.sessions() : nullptr;
    if (!manager)
        co_return;
    // The case: the fleet worker's session, else the session named by the worker's id.
    const std::optional<Worker> listed = fleetWorker(worker);
    const std::optional<WorkSessionID> session = listed ? listed->sessionID() : std::nullopt;
    const WorkSessionID caseID = session.value_or(WorkSessionID(worker.rawValue()));
    // Read once, so the journal entry and the change of authority carry the same time.
    const Date now = m_deps.clock->now();
    const ReleaseRecord release = ReleaseRecord::authorityGranted(worker, target);
    const std::optional<SessionJournalEntry> released =
        co_await manager->appendJournal(caseID, SessionJournalEntry::Kind::released, release, now);
    Q_UNUSED(released);
    if (!self)
        co_return;
    const bool leaseReleased = co_await manager->releaseLease(caseID, kLeaseHolder);
    Q_UNUSED(leaseReleased);
    if (!self)
        co_return;
    if (m_deps.releaseWorkspaceLease) {
        const QString reason = QStringLiteral("authority handed over");
        const std::optional<QString> note = co_await m_deps.releaseWorkspaceLease(caseID, reason);
        if (!self)
            co_return;
        if (note)
            say(*note);
    }
    manager->setAuthority(target, caseID, now);
    if (WorkerAdoptionCenter* center = m_deps.center ? m_deps.center() : nullptr) {
        // This closes the channel the confirmation came in on, so when the centre itself called
        // confirmHandover, that channel's loop is still waiting for this coroutine to return.
        co_await center->handOffAuthority(workerName, target);
        if (!self)
            co_return;
    }
    co_await refreshSupervised();
    if (!self)
        co_return;
    noteModelKeyStayed(worker, workerName);
    say(workerName + u" is now supervised elsewhere \u2014 tenure " + lowerCaseUuidText(tenure) + u'.');
    if (m_deps.syncRegistry)
        co_await m_deps.syncRegistry();
}

QCoro::Task<void> AuthorityHandovers::takeAuthorityBack(WorkSessionID sessionID)
{
    const QPointer<AuthorityHandovers> self(this);
    sessions::SessionManager* manager = m_deps.sessions ? m_deps.sessions() : nullptr;
    if (!manager)
        co_return;
    WorkerAdoptionCenter* center = m_deps.center ? m_deps.center() : nullptr;
    const QList<WorkerID> ids = m_deps.workerIDs ? m_deps.workerIDs(sessionID) : QList<WorkerID>();
    const std::optional<Worker> worker = ids.isEmpty() ? std::nullopt : fleetWorker(ids.front());
    // The record is filled only when both the worker and the centre exist, so the check below also
    // covers the later uses of both pointers without testing them again.
    const std::optional<WorkerTrustStore::Worker> record =
        worker && center ? center->trust().worker(worker->name) : std::nullopt;
    const std::optional<QUuid> here = m_deps.machineID ? m_deps.machineID() : std::nullopt;
    if (!record || !here) {
        say(Gate::description(Refusal::notHeldHere()));
        co_return;
    }
    if (record->isAuthority(*here)) {
        say(Gate::description(Refusal::targetIsSelf()));
        co_return;
    }
    // The worker's record is written first: when it cannot be, the case stays where it is and
    // no two machines are ever recorded as its authority.
    const bool taken = co_await center->takeBackAuthority(worker->name, true);
    if (!self)
        co_return;
    if (!taken) {
        say(u"Couldn't take " + worker->name + u" back \u2014 authority stays where it is.");
        co_return;
    }
    // Read after the wait above, so the tenure, the authority, the journal entry and the lease
    // share the time at which the take-back was recorded, not the time it was asked for.
    const Date now = m_deps.clock->now();
    const QUuid tenureID = QUuid::createUuid();
    const std::optional<SessionTenure> tenure =
        co_await manager->beginTenure(sessionID, *here, SessionTenure::Entry::granted, now, tenureID);
    Q_UNUSED(tenure);
    if (!self)
        co_return;
    manager->setAuthority(*here, sessionID, now);
    // The runtime's name comes from the manifest the worker registered with; a worker without a
    // stored registration is journaled under the external runtime's name.
    const AdoptionRecord adoption{worker->id, worker->name,
                                  record->registration ? record->registration->manifest.name
                                                       : QString::fromUtf16(AdoptionRecord::kExternalRuntime)};
    const std::optional<SessionJournalEntry> adopted =
        co_await manager->appendJournal(sessionID, SessionJournalEntry::Kind::adopted, adoption, now);
    Q_UNUSED(adopted);
    if (!self)
        co_return;
    const std::optional<SessionLease> lease = co_await manager->acquireLease(sessionID, kLeaseHolder, kLeaseSeconds, 0, now);
    Q_UNUSED(lease);
    if (!self)
        co_return;
    co_await refreshSupervised();
    if (!self)
        co_return;
    say(u"Taking " + worker->name + u" back \u2014 reading its channel to confirm.");
    if (m_deps.syncRegistry)
        co_await m_deps.syncRegistry();
}

// Puts a notice into the worker's event stream. The text travels as an event of unknown kind,
// which carries a free string.
void AuthorityHandovers::noteModelKeyStayed(const WorkerID& worker, const QString& workerName)
{
    if (!m_deps.publish)
        return;
    WorkerEvent event;
    event.id = QUuid::createUuid();
    event.workerID = worker;
    event.kind = WorkerEventKind::unknown(
        workerName
        + QStringLiteral("'s model key did not travel with authority \u2014 Quillmar never forwards a sealed credential. "
                         "Re-enter it from your phone to give the new supervisor one; until then this worker runs "
                         "without one."));
    event.timestamp = m_deps.clock->now();
    m_deps.publish(event);
}

} // namespace quillmar::runtime

#include "moc_AuthorityHandovers.cpp"

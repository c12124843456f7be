/*
 * Builds the runtime for the session tests, with recovery helpers, held sessions and squads
 * replaced by recording fakes. The fakes write into one shared call log, so a test can check the
 * order of calls across owners. The constructor composes the runtime from sessionEnvironment; a
 * test that needs one more owner can take that environment, add to it and compose again. The
 * builders then fill the registry and session store that this runtime reads.
 */
#include "SessionFixture.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Hub/ComposeRuntime.h"

#include "TaskWait.h"
#include "support/HostOwnerFakes.h"

#include <stdexcept>

namespace quillmar::runtime::tests {

FakeRecoveryHelpers::FakeRecoveryHelpers(CallLog log) : log(std::move(log)) {}
FakeRecoveryHelpers::~FakeRecoveryHelpers() = default;

QCoro::Task<void> FakeRecoveryHelpers::reattachFromHostArtifacts(QList<SessionRun> runs, Date at)
{
    QStringList ids;
    for (const SessionRun& run : runs)
        ids.append(run.id);
    // Sorted so that the logged line does not depend on the order of the runs: "b" then "a" is
    // written as "a,b".
    ids.sort();
    log->append(u"reattachFromHostArtifacts " + ids.join(u',') + u" @" + QString::number(at.unixSeconds()));
    if (onReattach)
        onReattach();
    co_return;
}

QCoro::Task<QSet<WorkerID>> FakeRecoveryHelpers::supervisorHeldWorkerIDs()
{
    // Logged before the throw, so a failing call still shows in the log.
    log->append(QStringLiteral("supervisorHeldWorkerIDs"));
    if (failSupervised)
        throw std::runtime_error("adoption centre unreachable");
    // A copy: co_return of a non-const lvalue moves from it.
    co_return std::as_const(supervised);
}

FakeHeldSessions::FakeHeldSessions(CallLog log) : log(std::move(log)) {}

QCoro::Task<void> FakeHeldSessions::reconcileHeldSessions()
{
    log->append(QStringLiteral("reconcileHeldSessions"));
    co_return;
}

SessionFixture::SessionFixture()
    : helpers(std::make_shared<FakeRecoveryHelpers>(calls))
    , heldSessions(std::make_shared<FakeHeldSessions>(calls))
    , squads(std::make_shared<RecordingSquads>(calls))
{
    runtime = composeRuntime(sessionEnvironment());
}

SessionFixture::~SessionFixture() = default;

Environment SessionFixture::sessionEnvironment()
{
    Environment environment = hubEnvironment();
    environment.recoveryHelpers = helpers;
    environment.heldSessions = heldSessions;
    environment.squads = squads;
    environment.crewApprovalWaiters = std::make_shared<NoCrewWaiters>();
    return environment;
}

void SessionFixture::listWorkers(const QList<Worker>& workers)
{
    for (const Worker& worker : workers)
        registry->upsertWorker(worker);
    quillmar::tests::runTask(fleet().syncRegistry(false));
    // Drops what the registration logged, and anything logged earlier, so a test sees the calls it
    // makes itself.
    calls->clear();
}

WorkSession SessionFixture::openSession(const QString& name)
{
    return sessions->sessionOrCreate(WorkSessionID::random(), name, identity->id, std::nullopt, {}, clock.now());
}

void SessionFixture::storeMessages(const WorkerID& worker, const WorkSessionID& session, int count)
{
    for (int i = 0; i < count; ++i) {
        ChatMessage message;
        message.id = randomUuid();
        message.conversationID = worker.rawValue();
        message.author = ChatMessage::Author::worker(worker);
        message.body = ChatMessage::Body::text(u"message " + QString::number(i));
        // With a count of 3 the messages lie 3, 2 and 1 seconds before now: oldest first, none in
        // the future.
        message.sentAt = clock.now().addingSeconds(i - count);
        sessions->recordMessage(message, session, worker);
    }
}

Worker withMetadata(Worker worker, const QString& key, const QString& value)
{
    // A worker without metadata gets an empty map first, since the insert below dereferences the
    // optional.
    worker.metadata = worker.metadata.value_or(StringMap());
    worker.metadata->insert(key, value);
    return worker;
}

} // namespace quillmar::runtime::tests

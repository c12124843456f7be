/*
 * Composes a runtime around fakes that answer from plain fields and note what they were asked, so
 * a test sets the answers first and reads the calls afterwards. `hubEnvironment` takes the
 * harness's environment and lays the fixture's own fakes over it, and `composeHub` builds the
 * runtime from the result. The fakes built with `calls` append to one shared list, which keeps the
 * order of calls across them. The accessors and `openStores` work on whichever runtime the fixture
 * holds at that moment.
 */
#include "HubFixture.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Hub/ComposeRuntime.h"

#include "TaskWait.h"

#include <qcoro/qcorotimer.h>

namespace quillmar::runtime::tests {

FakeCaptureCases::FakeCaptureCases(CallLog log) : log(std::move(log)) {}

QCoro::Task<void> FakeCaptureCases::publishCaptureCases()
{
    log->append(QStringLiteral("captureCases"));
    co_return;
}

FakeSnapshotSources::FakeSnapshotSources() = default;
FakeSnapshotSources::~FakeSnapshotSources() = default;

QHash<WorkSessionID, QList<OutboxDocument>> FakeSnapshotSources::outboxDocumentsBySession() const
{
    return bySession;
}

QHash<WorkerID, QList<OutboxDocument>> FakeSnapshotSources::outboxDocumentsByWorker() const
{
    return byWorker;
}

bool FakeSnapshotSources::sandboxesAvailable() const
{
    return sandboxes;
}

QList<RuntimeHostSummary> FakeSnapshotSources::hostSummaries(bool available) const
{
    // The argument is kept even though the method is const, which is why `hostCalls` is mutable;
    // the same hosts come back whatever was passed.
    hostCalls.append(available);
    return hosts;
}

QHash<WorkSessionID, MoveSummary> FakeSnapshotSources::moveSummaries() const
{
    return moves;
}

QCoro::Task<std::optional<QList<SupervisorSummary>>> FakeSnapshotSources::supervisorSummaries()
{
    // A copy: co_return of a non-const lvalue moves from it.
    co_return std::as_const(supervisors);
}

FakeIdentity::FakeIdentity() : id(DeviceID::random()) {}

DeviceID FakeIdentity::deviceID() const
{
    return id;
}

FakeWorkerMessaging::FakeWorkerMessaging(CallLog log) : log(std::move(log)) {}
FakeWorkerMessaging::~FakeWorkerMessaging() = default;

QCoro::Task<void> FakeWorkerMessaging::sendToWorker(ChatMessage message)
{
    // The log line carries only the method's name; the message itself is kept in `messages`, where
    // a test can compare its fields.
    log->append(QStringLiteral("sendToWorker"));
    messages.append(std::move(message));
    co_return;
}

QCoro::Task<bool> FakeWorkerMessaging::appendChat(ChatMessage message)
{
    log->append(QStringLiteral("appendChat"));
    chat.append(std::move(message));
    co_return true;
}

QCoro::Task<void> FakeWorkerMessaging::recordWorkerChat(ChatMessage message)
{
    log->append(QStringLiteral("recordWorkerChat"));
    recorded.append(std::move(message));
    co_return;
}

QCoro::Task<void> FakeWorkerMessaging::deliverNextQueuedPrompt(WorkerID worker)
{
    log->append(u"deliverNextQueuedPrompt " + worker.description());
    co_return;
}

// Members are made in the order the header declares them: `calls` before the fakes that copy its
// pointer, and `runtime` after everything `composeHub` reads. The aliases `registry`, `bus` and
// `sessions` are bound only after `runtime`, so `composeHub` must go through `harness` instead of
// them.
HubFixture::HubFixture()
    : calls(std::make_shared<QStringList>())
    , broadcaster(std::make_shared<FakeBroadcaster>(calls))
    , captureCases(std::make_shared<FakeCaptureCases>(calls))
    , followUp(std::make_shared<RecordingEventFollowUp>(calls))
    , sources(std::make_shared<FakeSnapshotSources>())
    , identity(std::make_shared<FakeIdentity>())
    , facts(std::make_shared<FakeRuntimeFacts>())
    , ledger(std::make_shared<RecordingUsageLedger>())
    , runtime(composeHub())
{
}

// Defined here, where `CompanionRuntime` is a complete type, as its `unique_ptr` needs for
// deletion. Members go in reverse order, so the runtime is destroyed before the fixture's folder.
HubFixture::~HubFixture() = default;

std::unique_ptr<CompanionRuntime> HubFixture::compose(std::optional<QString> applicationSupport, QString defaultEndpoint)
{
    return basics.compose(std::move(applicationSupport), std::move(defaultEndpoint));
}

std::unique_ptr<CompanionRuntime> HubFixture::composeHub()
{
    return composeRuntime(hubEnvironment());
}

Environment HubFixture::hubEnvironment()
{
    // Each call gives a new environment holding the same fakes, so runtimes composed from two of
    // them report to the same objects.
    Environment environment = harness.environment();
    environment.catalogMirrors = catalogMirrors;
    environment.knowledgeCuration = knowledgeCuration;
    environment.broadcaster = broadcaster;
    environment.eventFollowUp = followUp;
    environment.captureCases = captureCases;
    environment.snapshotSources = sources;
    environment.runtimeFacts = facts;
    environment.usageLedger = ledger;
    environment.identity = identity;
    return environment;
}

FleetService& HubFixture::fleet() const
{
    // The reference belongs to the current runtime and dangles once `runtime` is replaced.
    return runtime->fleet();
}

StatusService& HubFixture::status() const
{
    return runtime->status();
}

RuntimeStores& HubFixture::stores() const
{
    return runtime->stores();
}

void HubFixture::openStores(bool withEventStore, bool withSessions)
{
    harness.openStores(stores(), {.eventStore = withEventStore, .sessions = withSessions});
}

Worker makeWorker(const QString& name, const QString& runtimeText)
{
    Worker worker;
    // A random ID keeps two workers of the same name apart.
    worker.id = WorkerID::random();
    worker.name = name;
    worker.wakeName = name;
    worker.runtime = runtimeText;
    return worker;
}

} // namespace quillmar::runtime::tests

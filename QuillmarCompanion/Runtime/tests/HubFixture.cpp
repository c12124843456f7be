#include "HubFixture.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Hub/ComposeRuntime.h"

#include "TaskWait.h"

#include <qcoro/qcorotimer.h>

namespace quillmar::runtime::tests {

FakeBroadcaster::FakeBroadcaster(CallLog log) : log(std::move(log)) {}
FakeBroadcaster::~FakeBroadcaster() = default;

QCoro::Task<void> FakeBroadcaster::broadcastSnapshot(RegistrySnapshot snapshot)
{
    log->append(u"snapshot v" + QString::number(snapshot.version));
    snapshots.append(std::move(snapshot));
    co_return;
}

QCoro::Task<void> FakeBroadcaster::broadcastEvent(WorkerEvent event)
{
    log->append(u"event " + QString::number(event.ordinal));
    events.append(std::move(event));
    while (holdEvents)
        co_await QCoro::sleepFor(std::chrono::milliseconds(2));
}

QCoro::Task<void> FakeBroadcaster::broadcastRuntimeStatus(MacRuntimeStatus status)
{
    log->append(QStringLiteral("runtimeStatus"));
    statuses.append(std::move(status));
    co_return;
}

QCoro::Task<void> FakeBroadcaster::broadcastInstallEvalResult(InstallEvalResult result)
{
    log->append(u"installEvalResult " + result.solutionID);
    installEvalResults.append(std::move(result));
    co_return;
}

QCoro::Task<void> FakeBroadcaster::broadcastChatMessage(ChatMessage message)
{
    log->append(QStringLiteral("chatMessage"));
    chatMessages.append(std::move(message));
    co_return;
}

QCoro::Task<void> FakeBroadcaster::broadcastApprovalRequest(ApprovalRequest request)
{
    log->append(u"approvalRequest " + request.title);
    approvalRequests.append(std::move(request));
    co_return;
}

FakeCaptureCases::FakeCaptureCases(CallLog log) : log(std::move(log)) {}

QCoro::Task<void> FakeCaptureCases::publishCaptureCases()
{
    log->append(QStringLiteral("captureCases"));
    co_return;
}

FakeEventFollowUp::FakeEventFollowUp(CallLog log) : log(std::move(log)) {}

QCoro::Task<void> FakeEventFollowUp::noteToolchainProgress(WorkerEvent event)
{
    return note(QStringLiteral("toolchain"), event);
}

QCoro::Task<void> FakeEventFollowUp::recordUsage(WorkerEvent event)
{
    return note(QStringLiteral("usage"), event);
}

QCoro::Task<void> FakeEventFollowUp::renewWorkspaceLease(WorkerEvent event)
{
    return note(QStringLiteral("lease"), event);
}

QCoro::Task<void> FakeEventFollowUp::noteHostTraffic(WorkerEvent event, Date at)
{
    return note(u"host@" + QString::number(at.unixSeconds()), event);
}

QCoro::Task<void> FakeEventFollowUp::note(const QString& step, const WorkerEvent& event)
{
    log->append(step + u" " + QString::number(event.ordinal));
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
    hostCalls.append(available);
    return hosts;
}

QHash<WorkSessionID, MoveSummary> FakeSnapshotSources::moveSummaries() const
{
    return moves;
}

QCoro::Task<QList<SupervisorSummary>> FakeSnapshotSources::supervisorSummaries()
{
    // A copy: co_return of a non-const lvalue moves from it.
    co_return std::as_const(supervisors);
}

FakeIdentity::FakeIdentity() : id(DeviceID::random()) {}

DeviceID FakeIdentity::deviceID() const
{
    return id;
}

FakeRuntimeFacts::FakeRuntimeFacts() = default;
FakeRuntimeFacts::~FakeRuntimeFacts() = default;

std::optional<ContainerEngineStatus> FakeRuntimeFacts::containerEngine() const
{
    return engine;
}

std::optional<bool> FakeRuntimeFacts::containerEngineRunning() const
{
    return engineRunning;
}

std::optional<ContainerEngineStatus> FakeRuntimeFacts::dockerEngine() const
{
    return docker;
}

std::optional<bool> FakeRuntimeFacts::dockerEngineRunning() const
{
    return dockerRunning;
}

bool FakeRuntimeFacts::captureIngressExists() const
{
    return captureIngress;
}

bool FakeRuntimeFacts::agentImageBuildInProgress() const
{
    return imageBuild;
}

bool FakeRuntimeFacts::cloudRuntimeConnected() const
{
    return cloud;
}

FakeUsageLedger::FakeUsageLedger() = default;
FakeUsageLedger::~FakeUsageLedger() = default;

bool FakeUsageLedger::hasLedger() const
{
    return present;
}

QCoro::Task<std::optional<UsageRollups>> FakeUsageLedger::rollupsBySolution()
{
    co_return std::as_const(rollups);
}

QCoro::Task<void> FakeUsageLedger::apply(UsageRunSignal signal, WorkerID worker, UsageAttribution attribution, Date at)
{
    bookings.append(Booking{std::move(signal), worker, std::move(attribution), at});
    co_return;
}

FakeWorkerMessaging::FakeWorkerMessaging(CallLog log) : log(std::move(log)) {}
FakeWorkerMessaging::~FakeWorkerMessaging() = default;

QCoro::Task<void> FakeWorkerMessaging::sendToWorker(ChatMessage message)
{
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

QString AgentAdapterStub::name() const
{
    return QStringLiteral("Stub");
}

QCoro::Task<> AgentAdapterStub::send(QString)
{
    co_return;
}

QCoro::Task<> AgentAdapterStub::handle(WorkerCommand)
{
    co_return;
}

QCoro::Task<> AgentAdapterStub::stop()
{
    co_return;
}

QCoro::Task<RuntimeHealth> AgentAdapterStub::health()
{
    co_return RuntimeHealth::unknown;
}

QCoro::Task<> AgentAdapterStub::resolveApproval(ApprovalDecision)
{
    co_return;
}

std::optional<adapters::PolicyInput> AgentAdapterStub::policyInput(const QUuid&) const
{
    return std::nullopt;
}

std::shared_ptr<adapters::WorkerEventStream> AgentAdapterStub::events() const
{
    return nullptr;
}

std::shared_ptr<adapters::AgentAdapter> AgentAdapterStub::agent() const
{
    return nullptr;
}

HubFixture::HubFixture()
    : calls(std::make_shared<QStringList>())
    , broadcaster(std::make_shared<FakeBroadcaster>(calls))
    , captureCases(std::make_shared<FakeCaptureCases>(calls))
    , followUp(std::make_shared<FakeEventFollowUp>(calls))
    , sources(std::make_shared<FakeSnapshotSources>())
    , identity(std::make_shared<FakeIdentity>())
    , facts(std::make_shared<FakeRuntimeFacts>())
    , ledger(std::make_shared<FakeUsageLedger>())
    , runtime(composeHub())
{
}

HubFixture::~HubFixture() = default;

std::unique_ptr<CompanionRuntime> HubFixture::composeHub()
{
    return composeRuntime(hubEnvironment());
}

Environment HubFixture::hubEnvironment()
{
    return Environment{
        .basics = {clock, *defaults},
        .applicationSupport = folder.filePath(QStringLiteral("support")),
        .solutionKnowledge = solutionKnowledge,
        .catalogMirrors = catalogMirrors,
        .knowledgeCuration = knowledgeCuration,
        .broadcaster = broadcaster,
        .eventFollowUp = followUp,
        .captureCases = captureCases,
        .snapshotSources = sources,
        .runtimeFacts = facts,
        .usageLedger = ledger,
        .identity = identity,
    };
}

FleetService& HubFixture::fleet() const
{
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
    const eventstore::EventStore store =
        quillmar::tests::runTask(eventstore::EventStore::open(folder.filePath(QStringLiteral("events.sqlite"))));
    Machine machine;
    machine.id = QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-0000000000aa"));
    machine.name = QStringLiteral("desk");
    registry = quillmar::tests::runTask(registry::WorkerRegistry::open(machine, store, clock));
    stores().setRegistry(registry);
    bus = std::make_shared<registry::EventBus>(store);
    stores().setBus(bus);
    if (withEventStore)
        stores().setStore(store);
    if (withSessions) {
        sessions = quillmar::tests::runTask(sessions::SessionManager::open(
            folder.filePath(QStringLiteral("sessions.sqlite")), QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-0000000000bb"))));
        stores().setSessions(sessions);
    }
}

Worker makeWorker(const QString& name, const QString& runtimeText)
{
    Worker worker;
    worker.id = WorkerID::random();
    worker.name = name;
    worker.wakeName = name;
    worker.runtime = runtimeText;
    return worker;
}

} // namespace quillmar::runtime::tests

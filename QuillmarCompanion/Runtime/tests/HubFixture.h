#pragma once
// A runtime composed over real stores in the test's temporary folder (event store, event
// bus, worker registry, session manager over its own file), with recording fakes for the
// owners not built yet. The device link, the capture cases and the event upkeep write into
// one call log, which the tests compare whole.

#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"
#include "QuillmarCompanion/Runtime/Devices/DeviceLinkService.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"

#include "QuillmarCore/EventStore/EventStore.h"
#include "QuillmarCore/Registry/EventBus.h"
#include "QuillmarCore/Registry/WorkerRegistry.h"
#include "QuillmarCore/Sessions/SessionManager.h"

#include "RuntimeFixture.h"
#include "TaskWait.h"

#include <qcoro/qcorotimer.h>

#include <QStringList>

#include <memory>

namespace quillmar::runtime::tests {

using CallLog = std::shared_ptr<QStringList>;

class FakeBroadcaster final : public IBroadcaster {
public:
    explicit FakeBroadcaster(CallLog log) : log(std::move(log)) {}
    QCoro::Task<void> broadcastSnapshot(RegistrySnapshot snapshot) override
    {
        log->append(u"snapshot v" + QString::number(snapshot.version));
        snapshots.append(std::move(snapshot));
        co_return;
    }
    QCoro::Task<void> broadcastEvent(WorkerEvent event) override
    {
        log->append(u"event " + QString::number(event.ordinal));
        events.append(std::move(event));
        // Holds the intake inside its chain while the test publishes behind it.
        while (holdEvents)
            co_await QCoro::sleepFor(std::chrono::milliseconds(2));
    }
    QCoro::Task<void> broadcastRuntimeStatus(MacRuntimeStatus status) override
    {
        log->append(QStringLiteral("runtimeStatus"));
        statuses.append(std::move(status));
        co_return;
    }
    QCoro::Task<void> broadcastInstallEvalResult(InstallEvalResult result) override
    {
        log->append(u"installEvalResult " + result.solutionID);
        installEvalResults.append(std::move(result));
        co_return;
    }
    QCoro::Task<void> broadcastChatMessage(ChatMessage message) override
    {
        log->append(QStringLiteral("chatMessage"));
        chatMessages.append(std::move(message));
        co_return;
    }
    QCoro::Task<void> broadcastApprovalRequest(ApprovalRequest request) override
    {
        log->append(u"approvalRequest " + request.title);
        approvalRequests.append(std::move(request));
        co_return;
    }
    CallLog log;
    bool holdEvents = false;
    QList<RegistrySnapshot> snapshots;
    QList<WorkerEvent> events;
    QList<MacRuntimeStatus> statuses;
    QList<InstallEvalResult> installEvalResults;
    QList<ChatMessage> chatMessages;
    QList<ApprovalRequest> approvalRequests;
};

class FakeCaptureCases final : public ICaptureCases {
public:
    explicit FakeCaptureCases(CallLog log) : log(std::move(log)) {}
    QCoro::Task<void> publishCaptureCases() override
    {
        log->append(QStringLiteral("captureCases"));
        co_return;
    }
    CallLog log;
};

class FakeEventFollowUp final : public IEventFollowUp {
public:
    explicit FakeEventFollowUp(CallLog log) : log(std::move(log)) {}
    QCoro::Task<void> noteToolchainProgress(WorkerEvent event) override { return note(QStringLiteral("toolchain"), event); }
    QCoro::Task<void> recordUsage(WorkerEvent event) override { return note(QStringLiteral("usage"), event); }
    QCoro::Task<void> renewWorkspaceLease(WorkerEvent event) override { return note(QStringLiteral("lease"), event); }
    QCoro::Task<void> noteHostTraffic(WorkerEvent event, Date at) override
    {
        return note(u"host@" + QString::number(at.unixSeconds()), event);
    }
    CallLog log;

private:
    QCoro::Task<void> note(const QString& step, const WorkerEvent& event)
    {
        log->append(step + u" " + QString::number(event.ordinal));
        co_return;
    }
};

class FakeSnapshotSources final : public ISnapshotSources {
public:
    QHash<WorkSessionID, QList<OutboxDocument>> outboxDocumentsBySession() const override { return bySession; }
    QHash<WorkerID, QList<OutboxDocument>> outboxDocumentsByWorker() const override { return byWorker; }
    bool sandboxesAvailable() const override { return sandboxes; }
    QList<RuntimeHostSummary> hostSummaries(bool available) const override
    {
        hostCalls.append(available);
        return hosts;
    }
    QHash<WorkSessionID, MoveSummary> moveSummaries() const override { return moves; }
    QCoro::Task<QList<SupervisorSummary>> supervisorSummaries() override { co_return supervisors; }

    QHash<WorkSessionID, QList<OutboxDocument>> bySession;
    QHash<WorkerID, QList<OutboxDocument>> byWorker;
    bool sandboxes = true;
    QList<RuntimeHostSummary> hosts;
    mutable QList<bool> hostCalls;
    QHash<WorkSessionID, MoveSummary> moves;
    QList<SupervisorSummary> supervisors;
};

class FakeIdentity final : public IIdentity {
public:
    DeviceID deviceID() const override { return id; }
    DeviceID id = DeviceID::random();
};

class FakeRuntimeFacts final : public IRuntimeFacts {
public:
    std::optional<ContainerEngineStatus> containerEngine() const override { return engine; }
    std::optional<bool> containerEngineRunning() const override { return engineRunning; }
    std::optional<ContainerEngineStatus> dockerEngine() const override { return docker; }
    std::optional<bool> dockerEngineRunning() const override { return dockerRunning; }
    bool captureIngressExists() const override { return captureIngress; }
    bool agentImageBuildInProgress() const override { return imageBuild; }
    bool cloudRuntimeConnected() const override { return cloud; }

    std::optional<ContainerEngineStatus> engine;
    std::optional<bool> engineRunning;
    std::optional<ContainerEngineStatus> docker;
    std::optional<bool> dockerRunning;
    bool captureIngress = false;
    bool imageBuild = false;
    bool cloud = false;
};

// Books nothing: records each booking with its worker, attribution and time.
class FakeUsageLedger final : public IUsageLedger {
public:
    struct Booking {
        UsageRunSignal signal;
        WorkerID worker;
        UsageAttribution attribution;
        Date at;
        friend bool operator==(const Booking&, const Booking&) = default;
    };
    bool hasLedger() const override { return present; }
    QCoro::Task<std::optional<UsageRollups>> rollupsBySolution() override { co_return rollups; }
    QCoro::Task<void> apply(UsageRunSignal signal, WorkerID worker, UsageAttribution attribution, Date at) override
    {
        bookings.append(Booking{std::move(signal), worker, std::move(attribution), at});
        co_return;
    }
    std::optional<UsageRollups> rollups;
    bool present = true;
    QList<Booking> bookings;
};

class FakeWorkerMessaging final : public IWorkerMessaging {
public:
    explicit FakeWorkerMessaging(CallLog log) : log(std::move(log)) {}
    QCoro::Task<void> sendToWorker(ChatMessage message) override
    {
        log->append(QStringLiteral("sendToWorker"));
        messages.append(std::move(message));
        co_return;
    }
    QCoro::Task<bool> appendChat(ChatMessage message) override
    {
        log->append(QStringLiteral("appendChat"));
        chat.append(std::move(message));
        co_return true;
    }
    QCoro::Task<void> recordWorkerChat(ChatMessage message) override
    {
        log->append(QStringLiteral("recordWorkerChat"));
        recorded.append(std::move(message));
        co_return;
    }
    QCoro::Task<void> deliverNextQueuedPrompt(WorkerID worker) override
    {
        log->append(u"deliverNextQueuedPrompt " + worker.description());
        co_return;
    }
    CallLog log;
    QList<ChatMessage> messages;
    QList<ChatMessage> chat;
    QList<ChatMessage> recorded;
};

// An attached agent that does nothing unless a test overrides what it looks at.
class AgentAdapterStub : public IAgentAdapter {
public:
    QString name() const override { return QStringLiteral("Stub"); }
    QCoro::Task<> send(QString) override { co_return; }
    QCoro::Task<> handle(WorkerCommand) override { co_return; }
    QCoro::Task<> stop() override { co_return; }
    QCoro::Task<RuntimeHealth> health() override { co_return RuntimeHealth::unknown; }
    QCoro::Task<> resolveApproval(ApprovalDecision) override { co_return; }
    std::optional<adapters::PolicyInput> policyInput(const QUuid&) const override { return std::nullopt; }
    std::shared_ptr<adapters::WorkerEventStream> events() const override { return nullptr; }
    std::shared_ptr<adapters::AgentAdapter> agent() const override { return nullptr; }
};

struct HubFixture : RuntimeFixture {
    CallLog calls = std::make_shared<QStringList>();
    std::shared_ptr<FakeBroadcaster> broadcaster = std::make_shared<FakeBroadcaster>(calls);
    std::shared_ptr<FakeCaptureCases> captureCases = std::make_shared<FakeCaptureCases>(calls);
    std::shared_ptr<FakeEventFollowUp> followUp = std::make_shared<FakeEventFollowUp>(calls);
    std::shared_ptr<FakeSnapshotSources> sources = std::make_shared<FakeSnapshotSources>();
    std::shared_ptr<FakeIdentity> identity = std::make_shared<FakeIdentity>();
    std::shared_ptr<FakeRuntimeFacts> facts = std::make_shared<FakeRuntimeFacts>();
    std::shared_ptr<FakeUsageLedger> ledger = std::make_shared<FakeUsageLedger>();
    std::unique_ptr<CompanionRuntime> runtime = composeHub();

    [[nodiscard]] std::unique_ptr<CompanionRuntime> composeHub() { return composeRuntime(hubEnvironment()); }

    // The runtime's environment over this fixture's stores folder and fakes.
    [[nodiscard]] Environment hubEnvironment()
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

    FleetService& fleet() const { return runtime->fleet(); }
    StatusService& status() const { return runtime->status(); }
    RuntimeStores& stores() const { return runtime->stores(); }

    // The event store, bus and registry, and (unless told otherwise) the session manager.
    void openStores(bool withEventStore = true, bool withSessions = true)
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

    std::shared_ptr<registry::WorkerRegistry> registry;
    std::shared_ptr<registry::EventBus> bus;
    std::shared_ptr<sessions::SessionManager> sessions;
};

inline Worker makeWorker(const QString& name, const QString& runtimeText = QStringLiteral("claude"))
{
    Worker worker;
    worker.id = WorkerID::random();
    worker.name = name;
    worker.wakeName = name;
    worker.runtime = runtimeText;
    return worker;
}

} // namespace quillmar::runtime::tests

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
#include "support/CallLog.h"
#include "support/FakeBroadcaster.h"
#include "support/FakeRuntimeFacts.h"
#include "support/RecordingAgents.h"
#include "support/RecordingEventFollowUp.h"
#include "support/RecordingUsageLedger.h"
#include "TaskWait.h"

#include <qcoro/qcorotimer.h>

#include <QStringList>

#include <memory>

namespace quillmar::runtime::tests {

class FakeCaptureCases final : public ICaptureCases {
public:
    explicit FakeCaptureCases(CallLog log);
    QCoro::Task<void> publishCaptureCases() override;
    CallLog log;
};

class FakeSnapshotSources final : public ISnapshotSources {
public:
    FakeSnapshotSources();
    ~FakeSnapshotSources() override;
    QHash<WorkSessionID, QList<OutboxDocument>> outboxDocumentsBySession() const override;
    QHash<WorkerID, QList<OutboxDocument>> outboxDocumentsByWorker() const override;
    bool sandboxesAvailable() const override;
    QList<RuntimeHostSummary> hostSummaries(bool available) const override;
    QHash<WorkSessionID, MoveSummary> moveSummaries() const override;
    QCoro::Task<std::optional<QList<SupervisorSummary>>> supervisorSummaries() override;

    QHash<WorkSessionID, QList<OutboxDocument>> bySession;
    QHash<WorkerID, QList<OutboxDocument>> byWorker;
    bool sandboxes = true;
    QList<RuntimeHostSummary> hosts;
    mutable QList<bool> hostCalls;
    QHash<WorkSessionID, MoveSummary> moves;
    std::optional<QList<SupervisorSummary>> supervisors;
};

class FakeIdentity final : public IIdentity {
public:
    FakeIdentity();
    DeviceID deviceID() const override;
    DeviceID id;
};

class FakeWorkerMessaging final : public IWorkerMessaging {
public:
    explicit FakeWorkerMessaging(CallLog log);
    ~FakeWorkerMessaging() override;
    QCoro::Task<void> sendToWorker(ChatMessage message) override;
    QCoro::Task<bool> appendChat(ChatMessage message) override;
    QCoro::Task<void> recordWorkerChat(ChatMessage message) override;
    QCoro::Task<void> deliverNextQueuedPrompt(WorkerID worker) override;
    CallLog log;
    QList<ChatMessage> messages;
    QList<ChatMessage> chat;
    QList<ChatMessage> recorded;
};

// The runtime composed over the fixture's folder, clock and recording fakes: a test's fixture
// derives from it directly, with the pieces it needs beside it.
struct HubFixture {
    HubFixture();
    ~HubFixture();
    HubFixture(const HubFixture&) = delete;
    HubFixture& operator=(const HubFixture&) = delete;

    // The folder, clock, defaults and lazy stores' factories, first to be made and last to go.
    RuntimeFixture basics;
    // Its pieces, under the names the tests use.
    QTemporaryDir& folder = basics.folder;
    ManualClock& clock = basics.clock;
    HubHarness& harness = basics.harness;
    std::unique_ptr<UserDefaults>& defaults = basics.defaults;
    std::shared_ptr<RecordingCatalogMirrorFactory>& catalogMirrors = basics.catalogMirrors;
    std::shared_ptr<FakeKnowledgeCurationFactory>& knowledgeCuration = basics.knowledgeCuration;

    CallLog calls;
    std::shared_ptr<FakeBroadcaster> broadcaster;
    std::shared_ptr<FakeCaptureCases> captureCases;
    std::shared_ptr<RecordingEventFollowUp> followUp;
    std::shared_ptr<FakeSnapshotSources> sources;
    std::shared_ptr<FakeIdentity> identity;
    std::shared_ptr<FakeRuntimeFacts> facts;
    std::shared_ptr<RecordingUsageLedger> ledger;
    std::unique_ptr<CompanionRuntime> runtime;

    [[nodiscard]] std::unique_ptr<CompanionRuntime> composeHub();

    // A runtime over the folder with the lazy stores' fakes alone, as `RuntimeFixture` composes it.
    [[nodiscard]] std::unique_ptr<CompanionRuntime> compose(std::optional<QString> applicationSupport = std::nullopt,
                                                            QString defaultEndpoint = QStringLiteral("https://built-in.example/catalog"));

    // The runtime's environment over this fixture's stores folder and fakes.
    [[nodiscard]] Environment hubEnvironment();

    FleetService& fleet() const;
    StatusService& status() const;
    RuntimeStores& stores() const;

    // The event store, bus and registry, and (unless told otherwise) the session manager,
    // opened by the harness.
    void openStores(bool withEventStore = true, bool withSessions = true);

    // The harness's stores, under the names the tests use.
    std::shared_ptr<registry::WorkerRegistry>& registry = harness.registry;
    std::shared_ptr<registry::EventBus>& bus = harness.bus;
    std::shared_ptr<sessions::SessionManager>& sessions = harness.sessions;
};

Worker makeWorker(const QString& name, const QString& runtimeText = QStringLiteral("claude"));

} // namespace quillmar::runtime::tests

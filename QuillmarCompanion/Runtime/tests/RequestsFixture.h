#pragma once
// The hub's runtime with the launch paths, the answer sources, the worker messaging and the
// release of scheduled tasks as recording fakes writing into the hub's call log, a scripted
// UUID source for unique worker names, and a reply that records what the sending device would
// hear.

#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Router/DeviceAnswers.h"
#include "QuillmarCompanion/Runtime/Router/SpawnRequests.h"

#include "HubFixture.h"

#include "protocol/Messages/Payload.h"

#include "models/Coding/Uuid.h"


namespace quillmar::runtime::tests {

VerifiedRuntimeHost hostNamed(const QString& name);
QString optionalText(const std::optional<QString>& text);

class FakeSpawnLaunch final : public ISpawnLaunch {
public:
    explicit FakeSpawnLaunch(CallLog log);
    ~FakeSpawnLaunch() override;
    QCoro::Task<void> startInstallEval(InstallEvalStart start) override;
    void scheduleAttachmentExpiry(QString workerName) override;
    QCoro::Task<RuntimePlace> decidePlace(RuntimePreference preference) override;
    QCoro::Task<bool> launchPhoneSpawn(PhoneSpawn spawn, RuntimePlace at) override;
    QCoro::Task<void> spawnLocalWorker(LocalSpawn spawn) override;
    QCoro::Task<bool> spawnRemoteWorker(RemoteSpawn spawn) override;
    QCoro::Task<bool> createCloudServer(CloudServerSpawn spawn) override;

    CallLog log;
    RuntimePlace place{.host = hostNamed(QStringLiteral("box-1")), .stated = {}};
    bool starts = true;
    QList<InstallEvalStart> evals;
    QList<PhoneSpawn> spawns;
    QList<LocalSpawn> locals;
    QList<RemoteSpawn> remotes;
    QList<CloudServerSpawn> clouds;
};

// Scheduled tasks wait for the sessions listed in `waiting`.
class FakeTaskRelease final : public ITaskRelease {
public:
    explicit FakeTaskRelease(CallLog log);
    ~FakeTaskRelease() override;
    bool pendingScheduleDispatch(const WorkSessionID& session) const override;
    QCoro::Task<void> dispatchPendingSchedule(WorkSession session) override;

    CallLog log;
    QHash<WorkSessionID, QSet<WorkTaskID>> waiting;
};

class FakeAnswerSources final : public IAnswerSources,
                                public IVoiceRouter,
                                public ISkillPackCenter,
                                public IAutomationHistory {
public:
    explicit FakeAnswerSources(CallLog log);
    ~FakeAnswerSources() override;
    QCoro::Task<void> handleSyncRequest(quint64 lastOrdinal, DeviceReply reply) override;
    QCoro::Task<void> replayTerminalProgress(DeviceReply reply) override;
    QCoro::Task<std::optional<ScreenshotData>> screenshotData(QString reference) override;
    QCoro::Task<QStringList> credentialAvailability() override;
    QCoro::Task<QList<KnowledgeStoreSummary>> knowledgeStoreSummaries() override;
    QCoro::Task<KnowledgeSnapshot> knowledgeSnapshot(QString solutionID) override;
    QCoro::Task<KnowledgeSnapshot> workerKnowledgeSnapshot(WorkerID worker) override;
    QCoro::Task<QList<SessionSearchHit>> searchSessions(QString query, qint64 limit) override;
    QCoro::Task<void> answerSessionJournalRequest(Payload::SessionJournalRequestCase request, DeviceID device,
                                                  DeviceReply reply) override;
    QCoro::Task<void> startContainerEngineIfNeeded() override;
    QCoro::Task<void> forwardPreviewRequest(PreviewRequest request, DeviceReply reply,
                                            async::CancellationToken stop) override;
    QCoro::Task<void> answerDocumentPage(Payload::DocumentPageRequestCase request, DeviceReply reply,
                                         async::CancellationToken stop) override;
    QCoro::Task<void> answerOutboxFile(Payload::OutboxFileRequestCase request, DeviceReply reply,
                                       async::CancellationToken stop) override;
    QCoro::Task<void> answerSessionFile(Payload::SessionFileRequestCase request, DeviceReply reply,
                                        async::CancellationToken stop) override;
    QCoro::Task<void> forwardRunAction(RunActionRequest request, DeviceReply reply,
                                       async::CancellationToken stop) override;
    QCoro::Task<std::optional<VoiceReply>> route(VoiceRequest request) override;
    QCoro::Task<PluginInspection> inspectPlugin(PluginInstallRequest request) override;
    QList<Skill> mergingPackSkills(const QList<Skill>& skills) const override;
    QList<Skill> skillsForStaging(const QList<Skill>& skills, const std::optional<QString>&) const override;
    // The skill packs card's roads are not taken by device requests.
    QCoro::Task<SkillPackManifest> importPack(QString, QString, SkillPack::SyncMode) override;
    QCoro::Task<bool> checkForUpdate(SkillPackManifest) override;
    void removePack(const QString&) override;
    QList<SkillPackManifest> installedManifests() const override;
    SkillPackManifest setEnabled(bool, const QString&) override;
    QString pluginInstallFailureMessage(std::exception_ptr failure) const override;
    QCoro::Task<void> history(std::optional<QString> automationID, DeviceReply reply) override;

    CallLog log;
    QHash<QString, ScreenshotData> screenshots;
    QStringList credentials;
    QList<KnowledgeStoreSummary> stores;
    QList<SessionSearchHit> hits;
    bool hasVoiceRouter = true;
    std::optional<PluginInspection> inspection;
    std::function<void()> onEngineStart;

private:
    // Answers at once (before any suspension of its own), so only the dispatch's task can
    // keep the answer behind the handler's return.
    QCoro::Task<void> answerOwn(QStringView operation, QUuid requestID, DeviceReply reply,
                                async::CancellationToken stop);
};

// Its fakes and their wiring are built in RequestsFixture.cpp, once, not in every test batch.
struct RequestsFixture : HubFixture {
    std::shared_ptr<FakeSpawnLaunch> launchPaths;
    std::shared_ptr<FakeAnswerSources> answers;
    std::shared_ptr<FakeWorkerMessaging> messaging;
    std::shared_ptr<FakeTaskRelease> taskRelease;
    // Taken first by the unique names; fresh random ones once used up.
    QList<QUuid> scriptedUuids;
    QList<Payload> replies;
    DeviceID device = DeviceID::random();

    RequestsFixture();
    ~RequestsFixture();

    SpawnRequests& spawner() const;
    DeviceAnswers& answerer() const;
    LaunchService& launch() const;

    // Records each answer, and its case in the call log.
    [[nodiscard]] DeviceReply reply();

private:
    QCoro::Task<void> record(Payload answer);
};

WorkerRecipe recipeWithRole(const QString& role);

} // namespace quillmar::runtime::tests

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

inline VerifiedRuntimeHost hostNamed(const QString& name)
{
    VerifiedRuntimeHost host;
    host.manifest.host = name;
    return host;
}

inline QString optionalText(const std::optional<QString>& text)
{
    return text.value_or(QStringLiteral("-"));
}

class FakeSpawnLaunch final : public ISpawnLaunch {
public:
    explicit FakeSpawnLaunch(CallLog log) : log(std::move(log)) {}
    QCoro::Task<void> startInstallEval(InstallEvalStart start) override
    {
        log->append(u"startInstallEval " + start.name + u" " + start.solutionID);
        evals.append(std::move(start));
        co_return;
    }
    void scheduleAttachmentExpiry(QString workerName) override
    {
        log->append(u"scheduleAttachmentExpiry " + workerName);
    }
    QCoro::Task<RuntimePlace> decidePlace(RuntimePreference preference) override
    {
        log->append(u"decidePlace " + preference.shortForm());
        RuntimePlace decided = place;
        decided.stated = preference;
        co_return decided;
    }
    QCoro::Task<bool> launchPhoneSpawn(PhoneSpawn spawn, RuntimePlace at) override
    {
        log->append(u"launchPhoneSpawn " + optionalText(spawn.workerName) + u" @" + (at.host ? at.host->name() : QStringLiteral("<none>")));
        spawns.append(std::move(spawn));
        co_return starts;
    }
    QCoro::Task<void> spawnLocalWorker(LocalSpawn spawn) override
    {
        log->append(u"spawnLocalWorker " + spawn.runtime);
        locals.append(std::move(spawn));
        co_return;
    }
    QCoro::Task<bool> spawnRemoteWorker(RemoteSpawn spawn) override
    {
        log->append(u"spawnRemoteWorker " + spawn.host);
        remotes.append(std::move(spawn));
        co_return starts;
    }
    QCoro::Task<bool> createCloudServer(CloudServerSpawn spawn) override
    {
        log->append(u"createCloudServer " + spawn.request.providerID);
        clouds.append(std::move(spawn));
        co_return starts;
    }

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
    explicit FakeTaskRelease(CallLog log) : log(std::move(log)) {}
    bool pendingScheduleDispatch(const WorkSessionID& session) const override
    {
        return !waiting.value(session).isEmpty();
    }
    QCoro::Task<void> dispatchPendingSchedule(WorkSession session) override
    {
        log->append(u"dispatchPendingSchedule " + session.name);
        co_return;
    }

    CallLog log;
    QHash<WorkSessionID, QSet<WorkTaskID>> waiting;
};

class FakeAnswerSources final : public IAnswerSources,
                                public IVoiceRouter,
                                public ISkillPackCenter,
                                public IAutomationHistory {
public:
    explicit FakeAnswerSources(CallLog log) : log(std::move(log)) {}
    QCoro::Task<void> handleSyncRequest(quint64 lastOrdinal, DeviceReply reply) override
    {
        log->append(u"handleSyncRequest " + QString::number(lastOrdinal));
        Payload answer = Payload::AckCase{._0 = QUuid()};
        co_await reply(std::move(answer));
    }
    QCoro::Task<void> replayTerminalProgress(DeviceReply reply) override
    {
        log->append(QStringLiteral("replayTerminalProgress"));
        Payload answer = Payload::TerminalSignalCase{};
        co_await reply(std::move(answer));
    }
    QCoro::Task<std::optional<ScreenshotData>> screenshotData(QString reference) override
    {
        log->append(u"screenshotData " + reference);
        co_return screenshots.contains(reference) ? std::optional(screenshots.value(reference)) : std::nullopt;
    }
    QCoro::Task<QStringList> credentialAvailability() override
    {
        log->append(QStringLiteral("credentialAvailability"));
        // A copy: co_return of a non-const lvalue moves from it.
        co_return std::as_const(credentials);
    }
    QCoro::Task<QList<KnowledgeStoreSummary>> knowledgeStoreSummaries() override
    {
        log->append(QStringLiteral("knowledgeStoreSummaries"));
        co_return std::as_const(stores);
    }
    QCoro::Task<KnowledgeSnapshot> knowledgeSnapshot(QString solutionID) override
    {
        log->append(u"knowledgeSnapshot " + solutionID);
        co_return KnowledgeSnapshot{.workerID = WorkerID(), .pages = {}, .generatedAt = std::nullopt,
                                    .solutionID = solutionID};
    }
    QCoro::Task<KnowledgeSnapshot> workerKnowledgeSnapshot(WorkerID worker) override
    {
        log->append(u"workerKnowledgeSnapshot " + uuidText(worker.rawValue()));
        co_return KnowledgeSnapshot{.workerID = worker, .pages = {}, .generatedAt = std::nullopt,
                                    .solutionID = std::nullopt};
    }
    QCoro::Task<QList<SessionSearchHit>> searchSessions(QString query, qint64 limit) override
    {
        log->append(u"searchSessions " + query + u" " + QString::number(limit));
        co_return std::as_const(hits);
    }
    QCoro::Task<void> answerSessionJournalRequest(Payload::SessionJournalRequestCase request, DeviceID device,
                                                  DeviceReply reply) override
    {
        log->append(u"answerSessionJournalRequest " + uuidText(device.rawValue()));
        Payload answer = Payload::SessionJournalCase{.sessionID = request.sessionID, .entries = {}, .hasMore = false,
                                                     .gap = 0};
        co_await reply(std::move(answer));
    }
    QCoro::Task<void> startContainerEngineIfNeeded() override
    {
        log->append(QStringLiteral("startContainerEngineIfNeeded"));
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        if (onEngineStart)
            onEngineStart();
    }
    QCoro::Task<void> forwardPreviewRequest(PreviewRequest request, DeviceReply reply,
                                            async::CancellationToken stop) override
    {
        return answerOwn(u"forwardPreviewRequest", request.requestID, std::move(reply), std::move(stop));
    }
    QCoro::Task<void> answerDocumentPage(Payload::DocumentPageRequestCase request, DeviceReply reply,
                                         async::CancellationToken stop) override
    {
        return answerOwn(u"answerDocumentPage", request.requestID, std::move(reply), std::move(stop));
    }
    QCoro::Task<void> answerOutboxFile(Payload::OutboxFileRequestCase request, DeviceReply reply,
                                       async::CancellationToken stop) override
    {
        return answerOwn(u"answerOutboxFile", request.requestID, std::move(reply), std::move(stop));
    }
    QCoro::Task<void> answerSessionFile(Payload::SessionFileRequestCase request, DeviceReply reply,
                                        async::CancellationToken stop) override
    {
        return answerOwn(u"answerSessionFile", request.requestID, std::move(reply), std::move(stop));
    }
    QCoro::Task<void> forwardRunAction(RunActionRequest request, DeviceReply reply,
                                       async::CancellationToken stop) override
    {
        return answerOwn(u"forwardRunAction", request.id, std::move(reply), std::move(stop));
    }
    QCoro::Task<std::optional<VoiceReply>> route(VoiceRequest request) override
    {
        log->append(u"route " + request.transcript);
        if (!hasVoiceRouter)
            co_return std::nullopt;
        co_return VoiceReply{.requestID = request.id, .workerID = WorkerID(), .text = QStringLiteral("On it")};
    }
    QCoro::Task<PluginInspection> inspectPlugin(PluginInstallRequest request) override
    {
        log->append(u"inspectPlugin " + request.name);
        if (!inspection)
            throw Error(7, QStringLiteral("The repo has more than 5000 files; refused."));
        co_return std::as_const(*inspection);
    }
    QList<Skill> mergingPackSkills(const QList<Skill>& skills) const override { return skills; }
    QList<Skill> skillsForStaging(const QList<Skill>& skills, const std::optional<QString>&) const override
    {
        return skills;
    }
    // The skill packs card's roads are not taken by device requests.
    QCoro::Task<SkillPackManifest> importPack(QString, QString, SkillPack::SyncMode) override
    {
        throw Error(0, QStringLiteral("no pack imports here"));
        co_return SkillPackManifest{};
    }
    QCoro::Task<bool> checkForUpdate(SkillPackManifest) override { co_return false; }
    void removePack(const QString&) override {}
    QList<SkillPackManifest> installedManifests() const override { return {}; }
    SkillPackManifest setEnabled(bool, const QString&) override { throw Error(0, QStringLiteral("no packs here")); }
    QString pluginInstallFailureMessage(std::exception_ptr failure) const override
    {
        log->append(QStringLiteral("pluginInstallFailureMessage"));
        try {
            std::rethrow_exception(failure);
        } catch (const Error& error) {
            return error.message();
        }
    }
    QCoro::Task<void> history(std::optional<QString> automationID, DeviceReply reply) override
    {
        log->append(u"history " + optionalText(automationID));
        Payload answer = Payload::AutomationHistoryCase{.automationID = automationID, .records = {}};
        co_await reply(std::move(answer));
    }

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
                                async::CancellationToken stop)
    {
        log->append(operation.toString() + (stop.canBeCancelled() ? u" (stoppable)" : u""));
        Payload answer = Payload::AckCase{._0 = requestID};
        co_await reply(std::move(answer));
    }
};

struct RequestsFixture : HubFixture {
    std::shared_ptr<FakeSpawnLaunch> launchPaths = std::make_shared<FakeSpawnLaunch>(calls);
    std::shared_ptr<FakeAnswerSources> answers = std::make_shared<FakeAnswerSources>(calls);
    std::shared_ptr<FakeWorkerMessaging> messaging = std::make_shared<FakeWorkerMessaging>(calls);
    std::shared_ptr<FakeTaskRelease> taskRelease = std::make_shared<FakeTaskRelease>(calls);
    // Taken first by the unique names; fresh random ones once used up.
    QList<QUuid> scriptedUuids;
    QList<Payload> replies;
    DeviceID device = DeviceID::random();

    RequestsFixture()
    {
        Environment environment = hubEnvironment();
        environment.spawnLaunch = launchPaths;
        environment.answerSources = answers;
        environment.voiceRouter = answers;
        environment.skillPacks = answers;
        environment.automationHistory = answers;
        environment.workerMessaging = messaging;
        environment.taskRelease = taskRelease;
        environment.uuids = [this] { return scriptedUuids.isEmpty() ? randomUuid() : scriptedUuids.takeFirst(); };
        runtime = composeRuntime(std::move(environment));
    }

    SpawnRequests& spawner() const { return runtime->spawnRequests(); }
    DeviceAnswers& answerer() const { return runtime->deviceAnswers(); }
    LaunchService& launch() const { return runtime->launch(); }

    // Records each answer, and its case in the call log.
    [[nodiscard]] DeviceReply reply()
    {
        return [this](Payload answer) { return record(std::move(answer)); };
    }

private:
    QCoro::Task<void> record(Payload answer)
    {
        calls->append(u"reply " + QStringView(answer.caseName()).toString());
        replies.append(std::move(answer));
        co_return;
    }
};

inline WorkerRecipe recipeWithRole(const QString& role)
{
    WorkerRecipe recipe;
    recipe.role = role;
    return recipe;
}

} // namespace quillmar::runtime::tests

/*
 * Composes a hub runtime around fakes that log requests, keep the spawns they are given and return
 * answers preset in their fields. The runtime and the fixture share the same fake objects, so a
 * test can change a field such as `place` or `starts` after construction and the next call sees
 * it. Answers meant for a device go through the function from `reply()`, which logs the payload's
 * case and stores the payload in `replies`. Requests and replies share one log, so their relative
 * order can be checked.
 */
#include "RequestsFixture.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Hub/ComposeRuntime.h"

#include <qcoro/qcorotimer.h>

#include <chrono>
#include <utility>

namespace quillmar::runtime::tests {

// Only the manifest's host is filled in; the rest keeps its defaults.
VerifiedRuntimeHost hostNamed(const QString& name)
{
    VerifiedRuntimeHost host;
    host.manifest.host = name;
    return host;
}

// The dash keeps a missing value apart from an empty one in a log line, though a text that is
// itself "-" looks the same as a missing one.
QString optionalText(const std::optional<QString>& text)
{
    return text.value_or(QStringLiteral("-"));
}

FakeSpawnLaunch::FakeSpawnLaunch(CallLog log) : log(std::move(log)) {}
FakeSpawnLaunch::~FakeSpawnLaunch() = default;

QCoro::Task<void> FakeSpawnLaunch::startInstallEval(InstallEvalStart start)
{
    log->append(u"startInstallEval " + start.name + u" " + start.solutionID);
    // Moved only after the log line has read the name and solution from it. The spawn methods
    // below keep the same order.
    evals.append(std::move(start));
    co_return;
}

void FakeSpawnLaunch::scheduleAttachmentExpiry(QString workerName)
{
    log->append(u"scheduleAttachmentExpiry " + workerName);
}

QCoro::Task<RuntimePlace> FakeSpawnLaunch::decidePlace(RuntimePreference preference)
{
    log->append(u"decidePlace " + preference.shortForm());
    // Works on a copy so that `place` stays as the test set it. Its `stated` is overwritten by the
    // preference asked for, so a value preset there does not come back.
    RuntimePlace decided = place;
    decided.stated = preference;
    co_return decided;
}

QCoro::Task<bool> FakeSpawnLaunch::launchPhoneSpawn(PhoneSpawn spawn, RuntimePlace at)
{
    log->append(u"launchPhoneSpawn " + optionalText(spawn.workerName) + u" @" + (at.host ? at.host->name() : QStringLiteral("<none>")));
    spawns.append(std::move(spawn));
    // With `starts` false the spawn is still logged and kept, and only the result tells the caller
    // that it did not start. The remote and cloud spawns behave alike.
    co_return starts;
}

QCoro::Task<void> FakeSpawnLaunch::spawnLocalWorker(LocalSpawn spawn)
{
    log->append(u"spawnLocalWorker " + spawn.runtime);
    locals.append(std::move(spawn));
    co_return;
}

QCoro::Task<bool> FakeSpawnLaunch::spawnRemoteWorker(RemoteSpawn spawn)
{
    log->append(u"spawnRemoteWorker " + spawn.host);
    remotes.append(std::move(spawn));
    co_return starts;
}

QCoro::Task<bool> FakeSpawnLaunch::createCloudServer(CloudServerSpawn spawn)
{
    log->append(u"createCloudServer " + spawn.request.providerID);
    clouds.append(std::move(spawn));
    co_return starts;
}

FakeTaskRelease::FakeTaskRelease(CallLog log) : log(std::move(log)) {}
FakeTaskRelease::~FakeTaskRelease() = default;

// A session missing from `waiting` and one listed with an empty set both give false. The question
// itself is not logged.
bool FakeTaskRelease::pendingScheduleDispatch(const WorkSessionID& session) const
{
    return !waiting.value(session).isEmpty();
}

// Leaves `waiting` untouched, so the session still counts as pending afterwards unless the test
// removes its entry.
QCoro::Task<void> FakeTaskRelease::dispatchPendingSchedule(WorkSession session)
{
    log->append(u"dispatchPendingSchedule " + session.name);
    co_return;
}

FakeAnswerSources::FakeAnswerSources(CallLog log) : log(std::move(log)) {}
FakeAnswerSources::~FakeAnswerSources() = default;

QCoro::Task<void> FakeAnswerSources::handleSyncRequest(quint64 lastOrdinal, DeviceReply reply)
{
    log->append(u"handleSyncRequest " + QString::number(lastOrdinal));
    // A sync request brings no request id, so the acknowledgement carries a null one.
    Payload answer = Payload::AckCase{._0 = QUuid()};
    co_await reply(std::move(answer));
}

QCoro::Task<void> FakeAnswerSources::replayTerminalProgress(DeviceReply reply)
{
    log->append(QStringLiteral("replayTerminalProgress"));
    Payload answer = Payload::TerminalSignalCase{};
    co_await reply(std::move(answer));
}

QCoro::Task<std::optional<ScreenshotData>> FakeAnswerSources::screenshotData(QString reference)
{
    log->append(u"screenshotData " + reference);
    // An unknown reference gives nullopt instead of a default-constructed screenshot.
    co_return screenshots.contains(reference) ? std::optional(screenshots.value(reference)) : std::nullopt;
}

QCoro::Task<QStringList> FakeAnswerSources::credentialAvailability()
{
    log->append(QStringLiteral("credentialAvailability"));
    // A copy: co_return of a non-const lvalue moves from it.
    co_return std::as_const(credentials);
}

QCoro::Task<QList<KnowledgeStoreSummary>> FakeAnswerSources::knowledgeStoreSummaries()
{
    log->append(QStringLiteral("knowledgeStoreSummaries"));
    co_return std::as_const(stores);
}

// Echoes the solution asked for with no pages, while the worker's snapshot below echoes the worker
// and leaves the solution unset.
QCoro::Task<KnowledgeSnapshot> FakeAnswerSources::knowledgeSnapshot(QString solutionID)
{
    log->append(u"knowledgeSnapshot " + solutionID);
    co_return KnowledgeSnapshot{.workerID = WorkerID(), .pages = {}, .generatedAt = std::nullopt,
                                .solutionID = solutionID};
}

QCoro::Task<KnowledgeSnapshot> FakeAnswerSources::workerKnowledgeSnapshot(WorkerID worker)
{
    log->append(u"workerKnowledgeSnapshot " + uuidText(worker.rawValue()));
    co_return KnowledgeSnapshot{.workerID = worker, .pages = {}, .generatedAt = std::nullopt,
                                .solutionID = std::nullopt};
}

// The limit is only logged: with 8 preset hits and a limit of 5, all 8 come back.
QCoro::Task<QList<SessionSearchHit>> FakeAnswerSources::searchSessions(QString query, qint64 limit)
{
    log->append(u"searchSessions " + query + u" " + QString::number(limit));
    co_return std::as_const(hits);
}

QCoro::Task<void> FakeAnswerSources::answerSessionJournalRequest(Payload::SessionJournalRequestCase request,
                                                                 DeviceID device, DeviceReply reply)
{
    log->append(u"answerSessionJournalRequest " + uuidText(device.rawValue()));
    // An empty, final page for the session asked about. The device shows up only in the log line.
    Payload answer = Payload::SessionJournalCase{.sessionID = request.sessionID, .entries = {}, .hasMore = false,
                                                 .gap = 0};
    co_await reply(std::move(answer));
}

QCoro::Task<void> FakeAnswerSources::startContainerEngineIfNeeded()
{
    log->append(QStringLiteral("startContainerEngineIfNeeded"));
    // The timer makes this task really suspend, so a caller that does not await it goes on before
    // `onEngineStart` runs. The log line above is written before that pause.
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    if (onEngineStart)
        onEngineStart();
}

QCoro::Task<void> FakeAnswerSources::forwardPreviewRequest(PreviewRequest request, DeviceReply reply,
                                                           async::CancellationToken stop)
{
    // Returns the task of answerOwn directly, without a coroutine of its own. The four similar
    // methods below do the same, each with its own operation name and request id.
    return answerOwn(u"forwardPreviewRequest", request.requestID, std::move(reply), std::move(stop));
}

QCoro::Task<void> FakeAnswerSources::answerDocumentPage(Payload::DocumentPageRequestCase request, DeviceReply reply,
                                                        async::CancellationToken stop)
{
    return answerOwn(u"answerDocumentPage", request.requestID, std::move(reply), std::move(stop));
}

QCoro::Task<void> FakeAnswerSources::answerOutboxFile(Payload::OutboxFileRequestCase request, DeviceReply reply,
                                                      async::CancellationToken stop)
{
    return answerOwn(u"answerOutboxFile", request.requestID, std::move(reply), std::move(stop));
}

QCoro::Task<void> FakeAnswerSources::answerSessionFile(Payload::SessionFileRequestCase request, DeviceReply reply,
                                                       async::CancellationToken stop)
{
    return answerOwn(u"answerSessionFile", request.requestID, std::move(reply), std::move(stop));
}

QCoro::Task<void> FakeAnswerSources::forwardRunAction(RunActionRequest request, DeviceReply reply,
                                                      async::CancellationToken stop)
{
    return answerOwn(u"forwardRunAction", request.id, std::move(reply), std::move(stop));
}

QCoro::Task<std::optional<VoiceReply>> FakeAnswerSources::route(VoiceRequest request)
{
    // Logged before the router check, so a request that gets no answer still leaves a line.
    log->append(u"route " + request.transcript);
    if (!hasVoiceRouter)
        co_return std::nullopt;
    co_return VoiceReply{.requestID = request.id, .workerID = WorkerID(), .text = QStringLiteral("On it")};
}

QCoro::Task<PluginInspection> FakeAnswerSources::inspectPlugin(PluginInstallRequest request)
{
    log->append(u"inspectPlugin " + request.name);
    if (!inspection)
        throw Error(7, QStringLiteral("The repo has more than 5000 files; refused."));
    // Copied out so that `inspection` can answer again. When it is unset, the error above is
    // stored in the task and reaches the caller on awaiting.
    co_return std::as_const(*inspection);
}

QList<Skill> FakeAnswerSources::mergingPackSkills(const QList<Skill>& skills) const { return skills; }

QList<Skill> FakeAnswerSources::skillsForStaging(const QList<Skill>& skills, const std::optional<QString>&) const
{
    return skills;
}

QCoro::Task<SkillPackManifest> FakeAnswerSources::importPack(QString, QString, SkillPack::SyncMode)
{
    throw Error(0, QStringLiteral("no pack imports here"));
    // Never reached, but the co_return makes this function a coroutine, so the error arrives
    // through the task and not from the call itself.
    co_return SkillPackManifest{};
}

QCoro::Task<bool> FakeAnswerSources::checkForUpdate(SkillPackManifest) { co_return false; }
void FakeAnswerSources::removePack(const QString&) {}
QList<SkillPackManifest> FakeAnswerSources::installedManifests() const { return {}; }

// A plain function, so unlike importPack it throws straight at the caller.
SkillPackManifest FakeAnswerSources::setEnabled(bool, const QString&)
{
    throw Error(0, QStringLiteral("no packs here"));
}

// Rethrows the stored exception to get at its type. Only Error is turned into text and other types
// pass on to the caller; `failure` must not be null.
QString FakeAnswerSources::pluginInstallFailureMessage(std::exception_ptr failure) const
{
    log->append(QStringLiteral("pluginInstallFailureMessage"));
    try {
        std::rethrow_exception(failure);
    } catch (const Error& error) {
        return error.message();
    }
}

QCoro::Task<void> FakeAnswerSources::history(std::optional<QString> automationID, DeviceReply reply)
{
    log->append(u"history " + optionalText(automationID));
    Payload answer = Payload::AutomationHistoryCase{.automationID = automationID, .records = {}};
    co_await reply(std::move(answer));
}

// The shared end of the five stoppable requests. `operation` is only a view kept in the
// coroutine's frame, so callers must pass text that outlives the task, as their string literals
// do.
QCoro::Task<void> FakeAnswerSources::answerOwn(QStringView operation, QUuid requestID, DeviceReply reply,
                                               async::CancellationToken stop)
{
    // The token is only asked whether it could be cancelled: a real one gives "answerOutboxFile
    // (stoppable)", an inert one just "answerOutboxFile". An answer is sent even if it has been
    // cancelled already.
    log->append(operation.toString() + (stop.canBeCancelled() ? u" (stoppable)" : u""));
    Payload answer = Payload::AckCase{._0 = requestID};
    co_await reply(std::move(answer));
}

RequestsFixture::RequestsFixture()
    : launchPaths(std::make_shared<FakeSpawnLaunch>(calls)),
      answers(std::make_shared<FakeAnswerSources>(calls)),
      messaging(std::make_shared<FakeWorkerMessaging>(calls)),
      taskRelease(std::make_shared<FakeTaskRelease>(calls))
{
    Environment environment = hubEnvironment();
    environment.spawnLaunch = launchPaths;
    environment.answerSources = answers;
    // One object takes on four roles here, so its voice, skill pack and history calls share the
    // fields and log of the answer sources.
    environment.voiceRouter = answers;
    environment.skillPacks = answers;
    environment.automationHistory = answers;
    environment.workerMessaging = messaging;
    environment.taskRelease = taskRelease;
    // Ids are taken from the front: with two scripted, the third request gets a random one. The
    // lambda reads the fixture's list through `this`, so ids added after construction count as
    // well.
    environment.uuids = [this] { return scriptedUuids.isEmpty() ? randomUuid() : scriptedUuids.takeFirst(); };
    // The environment is moved into the runtime, so each fake has to be set before this line.
    runtime = composeRuntime(std::move(environment));
}

RequestsFixture::~RequestsFixture() = default;

SpawnRequests& RequestsFixture::spawner() const { return runtime->spawnRequests(); }
DeviceAnswers& RequestsFixture::answerer() const { return runtime->deviceAnswers(); }
LaunchService& RequestsFixture::launch() const { return runtime->launch(); }

// The function keeps a pointer to the fixture and must not be called once the fixture is gone.
DeviceReply RequestsFixture::reply()
{
    return [this](Payload answer) { return record(std::move(answer)); };
}

QCoro::Task<void> RequestsFixture::record(Payload answer)
{
    // The case name is read before the payload is moved into `replies`; an acknowledgement and a
    // history answer are thus told apart in the log without opening the payload.
    calls->append(u"reply " + QStringView(answer.caseName()).toString());
    replies.append(std::move(answer));
    co_return;
}

WorkerRecipe recipeWithRole(const QString& role)
{
    WorkerRecipe recipe;
    recipe.role = role;
    return recipe;
}

} // namespace quillmar::runtime::tests

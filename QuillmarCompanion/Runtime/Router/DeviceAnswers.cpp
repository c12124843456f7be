#include "QuillmarCompanion/Runtime/Router/DeviceAnswers.h"

#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"

#include "QuillmarCore/Async/LaunchedTasks.h"
#include "QuillmarCore/Sessions/SessionManager.h"

#include "protocol/Messages/Payload.h"

#include "models/Catalog/VisionModelPin.h"

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <chrono>

namespace quillmar::runtime {

namespace {

// Sends the answer unless the runtime went or is stopping (then it counts as not sent, so a
// long answer ends there).
QCoro::Task<bool> sendWhileLive(QPointer<DeviceAnswers> guard, DeviceReply reply, async::CancellationToken stop,
                                Payload answer)
{
    if (!guard || stop.isCancelled())
        co_return false;
    co_return co_await reply.send(std::move(answer));
}

DeviceReply guardedReply(QPointer<DeviceAnswers> guard, DeviceReply reply, async::CancellationToken stop)
{
    return [guard, reply = std::move(reply), stop](Payload answer) {
        return sendWhileLive(guard, reply, stop, std::move(answer));
    };
}

} // namespace

DeviceAnswers::DeviceAnswers(Deps deps, QObject* parent) : QObject(parent), m_deps(std::move(deps)) {}

QStringList DeviceAnswers::unboundPorts() const
{
    return unboundNames(m_deps.status, m_deps.stores, m_deps.sources, m_deps.voiceRouter, m_deps.skillPacks,
                        m_deps.automation, m_deps.tasks);
}

qint64 DeviceAnswers::runHistoryPageSize(qint64 limit)
{
    return std::min<qint64>(std::max<qint64>(limit, 1), sessions::SessionManager::maxRunHistoryPage);
}

QCoro::Task<void> DeviceAnswers::voiceRequest(Payload::VoiceRequestCase request, DeviceID, DeviceReply reply)
{
    const std::shared_ptr<IVoiceRouter> router = m_deps.voiceRouter.shared();
    std::optional<VoiceReply> routed = co_await router->route(std::move(request._0));
    if (!routed)
        co_return;
    Payload answer = Payload::VoiceReplyCase{._0 = std::move(*routed)};
    co_await reply(std::move(answer));
}

QCoro::Task<void> DeviceAnswers::syncRequest(Payload::SyncRequestCase request, DeviceID, DeviceReply reply)
{
    const std::shared_ptr<IAnswerSources> sources = m_deps.sources.shared();
    co_await sources->handleSyncRequest(request.lastOrdinal, reply);
    co_await sources->replayTerminalProgress(reply);
}

QCoro::Task<void> DeviceAnswers::screenshotRequest(Payload::ScreenshotRequestCase request, DeviceID,
                                                   DeviceReply reply)
{
    const std::shared_ptr<IAnswerSources> sources = m_deps.sources.shared();
    std::optional<ScreenshotData> data = co_await sources->screenshotData(std::move(request.reference));
    if (!data)
        co_return;
    Payload answer = Payload::ScreenshotDataMessageCase{._0 = std::move(*data)};
    co_await reply(std::move(answer));
}

QCoro::Task<void> DeviceAnswers::knowledgeRequest(Payload::KnowledgeRequestCase request, DeviceID, DeviceReply reply)
{
    const std::shared_ptr<IAnswerSources> sources = m_deps.sources.shared();
    KnowledgeSnapshot snapshot = co_await sources->workerKnowledgeSnapshot(request.workerID);
    Payload answer = Payload::KnowledgeSnapshotMessageCase{._0 = std::move(snapshot)};
    co_await reply(std::move(answer));
}

QCoro::Task<void> DeviceAnswers::solutionKnowledgeRequest(Payload::SolutionKnowledgeRequestCase request, DeviceID,
                                                          DeviceReply reply)
{
    const std::shared_ptr<IAnswerSources> sources = m_deps.sources.shared();
    KnowledgeSnapshot snapshot = co_await sources->knowledgeSnapshot(std::move(request.solutionID));
    Payload answer = Payload::KnowledgeSnapshotMessageCase{._0 = std::move(snapshot)};
    co_await reply(std::move(answer));
}

QCoro::Task<void> DeviceAnswers::previewRequest(Payload::PreviewRequestMessageCase request, DeviceID,
                                                DeviceReply reply)
{
    launchOwnAnswer(QStringLiteral("previewRequest"), &IAnswerSources::forwardPreviewRequest, std::move(request._0),
                    std::move(reply));
    co_return;
}

QCoro::Task<void> DeviceAnswers::documentPageRequest(Payload::DocumentPageRequestCase request, DeviceID,
                                                     DeviceReply reply)
{
    launchOwnAnswer(QStringLiteral("documentPageRequest"), &IAnswerSources::answerDocumentPage, std::move(request),
                    std::move(reply));
    co_return;
}

QCoro::Task<void> DeviceAnswers::outboxFileRequest(Payload::OutboxFileRequestCase request, DeviceID,
                                                   DeviceReply reply)
{
    launchOwnAnswer(QStringLiteral("outboxFileRequest"), &IAnswerSources::answerOutboxFile, std::move(request),
                    std::move(reply));
    co_return;
}

QCoro::Task<void> DeviceAnswers::sessionFileRequest(Payload::SessionFileRequestCase request, DeviceID,
                                                    DeviceReply reply)
{
    launchOwnAnswer(QStringLiteral("sessionFileRequest"), &IAnswerSources::answerSessionFile, std::move(request),
                    std::move(reply));
    co_return;
}

QCoro::Task<void> DeviceAnswers::runAction(Payload::RunActionCase request, DeviceID, DeviceReply reply)
{
    launchOwnAnswer(QStringLiteral("runAction"), &IAnswerSources::forwardRunAction, std::move(request.request),
                    std::move(reply));
    co_return;
}

template <typename Request>
void DeviceAnswers::launchOwnAnswer(QString name, OwnOperation<Request> operation, Request request, DeviceReply reply)
{
    OwnAnswer answer = [operation, request = std::move(request)](IAnswerSources& sources, DeviceReply answerReply,
                                                                 async::CancellationToken stop) {
        return (sources.*operation)(request, std::move(answerReply), std::move(stop));
    };
    async::LaunchedTasks& tasks = *m_deps.tasks;
    tasks.launch(std::move(name),
                 runOwnAnswer(QPointer<DeviceAnswers>(this), std::move(answer), std::move(reply), tasks.token()));
}

QCoro::Task<void> DeviceAnswers::runOwnAnswer(QPointer<DeviceAnswers> self, OwnAnswer answer, DeviceReply reply,
                                              async::CancellationToken stop)
{
    // The dispatch of the message returns before this task answers anything.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self || stop.isCancelled())
        co_return;
    const std::shared_ptr<IAnswerSources> sources = self->m_deps.sources.shared();
    co_await answer(*sources, guardedReply(self, std::move(reply), stop), stop);
}

QCoro::Task<void> DeviceAnswers::automationHistoryRequest(Payload::AutomationHistoryRequestCase request, DeviceID,
                                                          DeviceReply reply)
{
    const std::shared_ptr<IAutomationHistory> automation = m_deps.automation.shared();
    co_await automation->history(std::move(request.automationID), std::move(reply));
}

QCoro::Task<void> DeviceAnswers::taskRunHistoryRequest(Payload::TaskRunHistoryRequestCase request, DeviceID device,
                                                       DeviceReply reply)
{
    const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions();
    if (!manager)
        co_return;
    // An unknown task, a session gone and another device's session read alike, so a phone
    // learns nothing of tasks that are not its own.
    const std::optional<WorkTask> task = manager->task(request.taskID);
    const std::optional<WorkSession> session =
        task ? manager->session(task->sessionID) : std::optional<WorkSession>();
    if (!session || session->owner != device) {
        Payload empty = Payload::TaskRunHistoryCase{.taskID = request.taskID, .runs = {}, .hasMore = false};
        co_await reply(std::move(empty));
        co_return;
    }
    sessions::SessionManager::RunHistoryPage page =
        manager->runHistory(request.taskID, request.before, request.beforeID, runHistoryPageSize(request.limit));
    Payload answer = Payload::TaskRunHistoryCase{
        .taskID = request.taskID, .runs = std::move(page.runs), .hasMore = page.hasMore};
    co_await reply(std::move(answer));
}

QCoro::Task<void> DeviceAnswers::sessionJournalRequest(Payload::SessionJournalRequestCase request, DeviceID device,
                                                       DeviceReply reply)
{
    const std::shared_ptr<IAnswerSources> sources = m_deps.sources.shared();
    co_await sources->answerSessionJournalRequest(std::move(request), device, std::move(reply));
}

QCoro::Task<void> DeviceAnswers::sessionSearchRequest(Payload::SessionSearchRequestCase request, DeviceID,
                                                      DeviceReply reply)
{
    const std::shared_ptr<IAnswerSources> sources = m_deps.sources.shared();
    QList<SessionSearchHit> hits = co_await sources->searchSessions(request.query, request.limit);
    Payload answer = Payload::SessionSearchCase{.query = std::move(request.query), .hits = std::move(hits)};
    co_await reply(std::move(answer));
}

QCoro::Task<void> DeviceAnswers::pluginInstallRequest(Payload::PluginInstallRequestMessageCase request, DeviceID,
                                                      DeviceReply reply)
{
    const std::shared_ptr<ISkillPackCenter> skillPacks = m_deps.skillPacks.shared();
    const std::shared_ptr<IAnswerSources> sources = m_deps.sources.shared();
    std::optional<PluginInspection> inspection;
    std::exception_ptr failure;
    try {
        inspection = co_await skillPacks->inspectPlugin(request.request);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!inspection) {
        // Told in-band: one end with the sentence, no item before it.
        PluginInstallEnd end{.name = request.request.name, .sha = request.request.sha, .skills = 0, .mcpServers = 0,
                             .bots = 0, .skipped = {}, .error = sources->pluginInstallFailureMessage(failure)};
        Payload answer = Payload::PluginInstallEndMessageCase{.requestID = request.requestID, .end = std::move(end)};
        co_await reply(std::move(answer));
        co_return;
    }
    for (const Skill& skill : inspection->skills) {
        Payload item = Payload::PluginInstallItemCase{.requestID = request.requestID, .item = PluginItem::skill(skill)};
        co_await reply(std::move(item));
    }
    for (const MCPServer& server : inspection->mcpServers) {
        Payload item =
            Payload::PluginInstallItemCase{.requestID = request.requestID, .item = PluginItem::mcpServer(server)};
        co_await reply(std::move(item));
    }
    for (const Solution& bot : inspection->bots) {
        Payload item = Payload::PluginInstallItemCase{.requestID = request.requestID, .item = PluginItem::bot(bot)};
        co_await reply(std::move(item));
    }
    PluginInstallEnd end{.name = request.request.name,
                         .sha = inspection->sha,
                         .skills = inspection->skills.size(),
                         .mcpServers = inspection->mcpServers.size(),
                         .bots = inspection->bots.size(),
                         .skipped = inspection->skipped,
                         .error = std::nullopt};
    Payload answer = Payload::PluginInstallEndMessageCase{.requestID = request.requestID, .end = std::move(end)};
    co_await reply(std::move(answer));
}

QCoro::Task<void> DeviceAnswers::credentialAvailabilityRequest(Payload::CredentialAvailabilityRequestCase, DeviceID,
                                                               DeviceReply reply)
{
    const std::shared_ptr<IAnswerSources> sources = m_deps.sources.shared();
    QStringList names = co_await sources->credentialAvailability();
    Payload answer = Payload::CredentialAvailabilityCase{.envVars = std::move(names)};
    co_await reply(std::move(answer));
}

QCoro::Task<void> DeviceAnswers::visionPinRequest(Payload::VisionPinRequestCase, DeviceID, DeviceReply reply)
{
    Payload answer = Payload::VisionPinCase{._0 = VisionModelPin::load(m_deps.basics.defaults)};
    co_await reply(std::move(answer));
}

QCoro::Task<void> DeviceAnswers::knowledgeStoreRequest(Payload::KnowledgeStoreRequestCase, DeviceID,
                                                       DeviceReply reply)
{
    const std::shared_ptr<IAnswerSources> sources = m_deps.sources.shared();
    QList<KnowledgeStoreSummary> stores = co_await sources->knowledgeStoreSummaries();
    Payload answer = Payload::KnowledgeStoreCase{.stores = std::move(stores)};
    co_await reply(std::move(answer));
}

QCoro::Task<void> DeviceAnswers::runtimeStatusRequest(Payload::RuntimeStatusRequestCase, DeviceID, DeviceReply reply)
{
    const std::shared_ptr<IAnswerSources> sources = m_deps.sources.shared();
    const QPointer<StatusService> status(&*m_deps.status);
    // The status reports the engine as the start attempt left it.
    co_await sources->startContainerEngineIfNeeded();
    if (!status)
        co_return;
    Payload answer = Payload::RuntimeStatusCase{._0 = status->macRuntimeStatus()};
    co_await reply(std::move(answer));
}

} // namespace quillmar::runtime

#include "moc_DeviceAnswers.cpp"

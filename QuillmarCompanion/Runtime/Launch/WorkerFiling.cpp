// A registered worker filed into its session: the notes its launch left under the worker
// name's key become the session's plan, settings and first task, and the worker's record
// learns its session.

#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"

#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Ports/ICatalogMirrorFactory.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Support/SandboxPaths.h"
#include "QuillmarCompanion/Runtime/Support/SessionFacts.h"

#include "QuillmarCore/Async/LaunchedTasks.h"
#include "QuillmarCore/Sessions/SessionManager.h"

#include "models/Coding/Coding.h"
#include "models/Coding/Text.h"
#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"
#include "models/Sessions/Commands/MemoryPreference.h"
#include "models/Sessions/SessionPlan.h"
#include "models/Sessions/SharedContext.h"
#include "models/Sessions/WorkTaskStatus.h"
#include "models/Workers/Worker.h"

#include <qcoro/qcorotimer.h>

#include <QCryptographicHash>
#include <QFile>
#include <QPointer>

#include <chrono>

namespace quillmar::runtime {

namespace {

// The catalog of a launch whose catalog folder cannot be made: it knows no contract, so a
// staged contract's inline definition decides.
class NoCatalog final : public ICatalogMirror {
public:
    QCoro::Task<std::optional<JobContract>> jobContract(QString) override { co_return std::nullopt; }
};

constexpr QStringView kPlanFileName = u"_plan.json";
constexpr QStringView kInboxPrefix = u"inbox/";
const QString kPlanStepIDKey = QStringLiteral("planStepID");
const QString kPlanDigestKey = QStringLiteral("planDigest");
const QString kSquadConcurrencyKey = QStringLiteral("squadConcurrency");
const QString kMemoryKey = QStringLiteral("memory");

// The worker's own value when its metadata has the key (even one that will not parse), else
// the launch hint's.
std::optional<QString> launchSetting(const Worker& worker, const std::optional<LaunchIntent>& hint, const QString& key)
{
    if (worker.metadata && worker.metadata->contains(key))
        return worker.metadata->value(key);
    if (hint && hint->spawnMetadata.contains(key))
        return hint->spawnMetadata.value(key);
    return std::nullopt;
}

bool sessionHas(const WorkSession& session, const QString& key)
{
    return session.metadata && session.metadata->contains(key);
}

// Runs on a later turn of the event loop, so the filing never waits for the scheduled tasks.
QCoro::Task<void> releaseLater(QPointer<LaunchService> self, WorkSession session)
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self)
        co_return;
    const std::shared_ptr<ITaskRelease> release = self->ports().taskRelease.shared();
    co_await release->dispatchPendingSchedule(std::move(session));
}

} // namespace

std::optional<LaunchService::StagedPlan> LaunchService::stagedPlan(const QString& name) const
{
    // The raw name picks a folder inside the staging folder.
    const std::optional<QString> staging = SandboxPaths::stagingFolder(m_deps.applicationSupport, name);
    if (!staging) {
        qCWarning(lcRuntime).noquote() << u"launch: no staged plan read for worker name \"" + loggable(name) +
                                              u"\" (not a folder name)";
        return std::nullopt;
    }
    if (m_deps.applicationSupport.isEmpty())
        return std::nullopt;
    QFile file(*staging + u'/' + kPlanFileName);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    try {
        SessionPlan plan = decodeJson<SessionPlan>(bytes);
        if (plan.isMultiStep())
            return StagedPlan{std::move(plan),
                              QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())};
    } catch (const std::exception&) {
        // An undecodable plan is no plan.
    }
    return std::nullopt;
}

QCoro::Task<std::optional<StagedJob>> LaunchService::stageJobContract(WorkSessionID sessionID,
                                                                      std::optional<QString> contractID,
                                                                      std::optional<QByteArray> native)
{
    QString inbox;
    if (!m_deps.applicationSupport.isEmpty())
        inbox = m_deps.applicationSupport + u"/Quillmar/Workspaces/" + uuidText(sessionID.rawValue()) + u"/inbox";
    std::shared_ptr<ICatalogMirror> catalog;
    try {
        catalog = m_deps.stores->catalog();
    } catch (const std::exception&) {
        // Without a folder for the catalog the inline definition decides.
    }
    if (!catalog)
        catalog = std::make_shared<NoCatalog>();
    co_return co_await stagedJobContract(std::move(catalog), std::move(inbox), std::move(contractID),
                                         std::move(native));
}

void LaunchService::releasePendingSchedule(const WorkSession& session)
{
    m_deps.tasks->launch(QStringLiteral("schedule release"), releaseLater(QPointer<LaunchService>(this), session));
}

QCoro::Task<void> LaunchService::fileWorkerIntoSession(Worker& worker, std::optional<QString> name,
                                                       std::optional<QString> fallbackTitle)
{
    const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions();
    if (!manager)
        co_return;
    const QPointer<LaunchService> self(this);
    const Clock& clock = m_deps.basics.clock;
    const std::optional<QString> key = name ? std::optional(Worker::nameSlug(*name)) : std::nullopt;

    // Which session: the one the launch named, else a fresh one named by the hint or the plan.
    std::optional<QString> title;
    bool fresh = false;
    if (!worker.sessionID() && key) {
        if (const std::optional<PendingSessionHint> hint = takeNote(m_sessionHints, *key)) {
            if (hint->sessionID) {
                worker.setSessionID(hint->sessionID);
            } else if (hint->name && !hint->name->isEmpty()) {
                title = hint->name;
                fresh = true;
            }
        }
    }
    std::optional<SessionPlan> plan;
    std::optional<QString> planDigest;
    if (!worker.sessionID() && name) {
        if (std::optional<StagedPlan> staged = stagedPlan(*name)) {
            plan = std::move(staged->plan);
            planDigest = std::move(staged->digest);
            fresh = true;
            title = plan->name;
        }
    } else if (name && !(worker.metadata && worker.metadata->contains(kPlanDigestKey))) {
        // A plan's first step whose case was bound at its start (an automation's Flow in a box)
        // keeps that case as it is; the bytes its launch staged are still the plan it follows.
        // A later step's worker arrives with the digest its hand-off staged.
        if (std::optional<StagedPlan> staged = stagedPlan(*name)) {
            if (!worker.metadata)
                worker.metadata = StringMap();
            worker.metadata->insert(kPlanDigestKey, staged->digest);
        }
    }
    if (!title)
        title = fallbackTitle;
    QSet<WorkSessionID> held;
    for (const WorkSession& known : manager->allSessions())
        held.insert(known.id);
    const WorkSession session =
        manager->ensureSessionForWorker(worker, m_deps.identity->deviceID(), title, fresh, clock.now());
    if (!held.contains(session.id))
        m_sessionsMadeForStart.insert(worker.id, session.id);

    if (plan) {
        QList<SessionPlanStep> steps;
        for (const PlannedStep& step : plan->steps)
            steps.append(SessionPlanStep{step.id, step.name});
        manager->seedPlannedSteps(session.id, steps, clock.now());
        if (!plan->steps.isEmpty() && !(worker.metadata && worker.metadata->contains(kPlanStepIDKey))) {
            if (!worker.metadata)
                worker.metadata = StringMap();
            worker.metadata->insert(kPlanStepIDKey, plan->steps.first().id);
        }
        // The plan's first step: the bytes its launch staged are the plan it follows. A later
        // step's worker arrives with the digest of the plan its hand-off staged.
        if (!(worker.metadata && worker.metadata->contains(kPlanDigestKey))) {
            if (!worker.metadata)
                worker.metadata = StringMap();
            worker.metadata->insert(kPlanDigestKey, *planDigest);
        }
    }

    std::optional<ExecutionSummary> execution;
    if (key)
        execution = takeNote(m_executions, *key);
    if (execution)
        manager->setSessionExecution(session.id, execution, clock.now());

    // The first task of a session without tasks carries the rest of the notes; a plan's steps
    // are its tasks instead.
    const std::optional<WorkTask> task =
        plan ? std::nullopt : manager->seedSpawnTask(session.id, session.name, clock.now());
    if (task && key) {
        if (const std::optional<QStringList> inbox = takeNote(m_inboxNames, *key); inbox && !inbox->isEmpty()) {
            QList<QString> paths;
            for (const QString& file : *inbox)
                paths.append(kInboxPrefix + file);
            manager->addTaskAttachments(task->id, paths, clock.now());
        }
        if (execution)
            manager->setTaskExecution(task->id, execution, clock.now());

        const std::optional<LaunchIntent> hint = takeNote(m_launchHints, *key);
        if (const std::optional<QString> crew = launchSetting(worker, hint, kSquadConcurrencyKey);
            crew && positiveWholeNumber(*crew))
            manager->setSessionMetadata(kSquadConcurrencyKey, *crew, session.id, clock.now());
        if (!sessionHas(session, kMemoryKey)) {
            if (const std::optional<QString> memory = launchSetting(worker, hint, kMemoryKey);
                memory && enumFromRawValue<MemoryPreference>(*memory))
                manager->setSessionMetadata(kMemoryKey, *memory, session.id, clock.now());
        }
        const QString knowledgeKey = SharedContext::key.toString();
        if (!sessionHas(session, knowledgeKey)) {
            if (const std::optional<QString> known = launchSetting(worker, hint, knowledgeKey)) {
                // Cut to its first entries before the session's own solution is dropped.
                const QStringList references = SharedContext::alsoKnows(StringMap{{knowledgeKey, *known}}, std::nullopt);
                if (const std::optional<QString> value = SharedContext::variableValue(references, session.solutionID))
                    manager->setSessionMetadata(knowledgeKey, *value, session.id, clock.now());
            }
        }

        const std::optional<QByteArray> native = takeNote(m_nativeContracts, *key);
        // Not a conditional inside the co_await's arguments: GCC 12 leaves that temporary
        // uninitialised in the coroutine frame.
        std::optional<QString> contractID;
        if (hint)
            contractID = hint->contractID;
        const std::optional<StagedJob> job = co_await stageJobContract(session.id, contractID, native);
        if (!self)
            co_return;
        if (job) {
            manager->setTaskJob(task->id, job->jobID, job->contract, clock.now());
            if (job->contract.runsSquad())
                manager->setTaskStatus(task->id, WorkTaskStatus::planning, std::nullopt, clock.now());
        }

        if (const std::optional<QString> intent = takeNote(m_intents, *key)) {
            manager->setTaskIntent(task->id, intent, clock.now());
            ChatMessage message;
            message.id = randomUuid();
            message.conversationID = worker.id.rawValue();
            message.author = ChatMessage::Author::user(session.owner);
            // The chat shows the request as it was written; the task keeps it trimmed.
            message.body = ChatMessage::Body::text(*intent);
            message.sentAt = clock.now();
            const std::shared_ptr<IWorkerMessaging> messaging = m_deps.messaging.shared();
            const WorkerID posted = worker.id;
            co_await messaging->appendChat(std::move(message));
            if (!self)
                co_return;
            m_firstTaskPosted.insert(posted);
        }
    }

    worker.setSessionID(session.id);
    worker.setSessionName(session.name);
    worker.setSessionFacts(sessionFactsOf(session.variables));
    if (key)
        Q_EMIT workerFiled(*key);
    if (m_deps.taskRelease->pendingScheduleDispatch(session.id))
        releasePendingSchedule(session);
}

void LaunchService::settleStart(const Worker& filed, const std::optional<QString>& failure, bool programMissing)
{
    const auto made = m_sessionsMadeForStart.constFind(filed.id);
    if (made == m_sessionsMadeForStart.cend())
        return;
    const WorkSessionID session = *made;
    m_sessionsMadeForStart.erase(made);
    const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions();
    if (!failure || !manager)
        return;
    if (programMissing) {
        manager->deleteSession(session);
        return;
    }
    // The session itself failed: it reads as needing attention, also after a restart, when no
    // worker is left to say so.
    const Date now = m_deps.basics.clock.now();
    for (const WorkTask& task : manager->sessionTasks(session)) {
        if (!isTerminal(task.status))
            manager->setTaskStatus(task.id, WorkTaskStatus::failed, *failure, now);
    }
    manager->setSessionStatus(session, WorkSessionStatus::failed, now);
}

QCoro::Task<void> LaunchService::postFirstTask(WorkerID worker, QString text)
{
    if (m_firstTaskPosted.remove(worker) || text::trimmed(text).isEmpty())
        co_return;
    ChatMessage message;
    message.id = randomUuid();
    message.conversationID = worker.rawValue();
    message.author = ChatMessage::Author::user(m_deps.identity->deviceID());
    message.body = ChatMessage::Body::text(std::move(text));
    message.sentAt = m_deps.basics.clock.now();
    const std::shared_ptr<IWorkerMessaging> messaging = m_deps.messaging.shared();
    co_await messaging->appendChat(std::move(message));
}

} // namespace quillmar::runtime

// The hand-off of a session plan to its next step: when the worker of the current step ends a
// turn with the step complete, the next step's inbox is staged (the plan one step on, the
// step's contract and, when the step asks for them, the finished step's outputs) and its worker
// started in a container.
//
// The finishing worker can write its own inbox, so the plan read there is trusted only when
// its bytes are those staged for the worker: their SHA-256 is kept under the new worker's name
// and goes into its metadata at registration.

#include "QuillmarCompanion/Runtime/Messaging/MessagingService.h"

#include "QuillmarCompanion/Runtime/Support/FileStems.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Support/AtomicFile.h"
#include "QuillmarCompanion/Runtime/Support/ContractReaders.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Support/SandboxPaths.h"
#include "QuillmarCompanion/Runtime/Support/WorkerNames.h"
#include "QuillmarCompanion/Runtime/Ports/IParkedBoxes.h"
#include "QuillmarCompanion/Runtime/Ports/IStatusLine.h"

#include "QuillmarCore/Plans/PlanAdvance.h"
#include "QuillmarCore/Sessions/SessionManager.h"

#include "models/Coding/Coding.h"
#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/RegularFile.h"
#include "models/Runtime/RuntimePack.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <algorithm>

#include <sys/stat.h>

namespace quillmar::runtime {

namespace {

const QString kHandoffStep = QStringLiteral("coordination:handoff");
const QString kPlanRecipeIDKey = QStringLiteral("recipeID");

std::optional<Worker> planWorker(const IFleet& fleet, const WorkerID& id)
{
    const QList<Worker>& workers = fleet.directory().workers();
    const auto found = std::find_if(workers.cbegin(), workers.cend(), [&](const Worker& w) { return w.id == id; });
    return found == workers.cend() ? std::nullopt : std::optional<Worker>(*found);
}

QString planDigest(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

bool isRegularEntry(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

// Copies the regular, non-hidden files directly inside the outbox into the inbox, replacing
// files of the same name; links, folders and anything else are skipped, and nothing is read
// through a link. Failures are skipped one file at a time.
void forwardOutboxFiles(const QString& outbox, const QString& inbox)
{
    const QDir from(outbox);
    for (const QString& name : from.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString source = from.filePath(name);
        if (!isRegularEntry(source))
            continue;
        const std::optional<QByteArray> bytes = paths::readRegularFile(source);
        if (!bytes)
            continue;
        if (!writeFileAtomically(QDir(inbox).filePath(name), *bytes, std::nullopt))
            qCInfo(lcRuntime).noquote() << "coordination: could not forward an output into" << loggable(inbox);
    }
}

QByteArray contractEnvelope(const JobContract& contract)
{
    return QByteArrayLiteral("{\"") + JobContract::kStagedDefinitionKey.toUtf8() + QByteArrayLiteral("\":")
           + encodeJson(contract) + QByteArrayLiteral("}");
}

} // namespace

QCoro::Task<bool> MessagingService::advancePlan(WorkerID worker, bool success, std::optional<QString> summary)
{
    const QPointer<MessagingService> self(this);
    // 1.
    const WorkerDirectory& directory = m_deps.fleet->directory();
    const auto inboxEntry = directory.inboxByID().constFind(worker);
    const auto outboxEntry = directory.outboxByID().constFind(worker);
    if (inboxEntry == directory.inboxByID().cend() || outboxEntry == directory.outboxByID().cend())
        co_return false;
    const QString inbox = *inboxEntry;
    const QString outbox = *outboxEntry;
    const std::optional<Worker> record = planWorker(*m_deps.fleet, worker);

    // 2. Only a regular file reached without a link, whose bytes are those staged for the
    // worker, is its plan; anything else is no plan.
    std::optional<SessionPlan> plan;
    if (const std::optional<QByteArray> bytes = readBoundedFile(inbox, kPlanFileName)) {
        const std::optional<QString> staged =
            record && record->metadata && record->metadata->contains(kPlanDigestKey.toString())
                ? std::optional<QString>(record->metadata->value(kPlanDigestKey.toString()))
                : std::nullopt;
        if (staged && *staged == planDigest(*bytes)) {
            try {
                plan = decodeJson<SessionPlan>(*bytes);
            } catch (const std::exception&) {
                // A plan that does not decode is no plan.
            }
        } else {
            qCWarning(lcRuntime).noquote() << u"plan: _plan.json changed by the worker \u2014 not advanced";
        }
    }

    // 3. and 4.
    const plans::PlanAdvance::Evidence evidence{
        .fallbackOutputs =
            [&inbox] {
                const std::optional<ContractTraits> contract = readContractDefinition(inbox);
                return contract ? contract->outputs : QList<JobContract::Slot>{};
            },
        .producedFileStems = [&outbox] { return fileStems(outbox); },
        .deliveredTitles = [this, &worker] { return inlineArtifactTitleSet(worker); },
    };
    const plans::PlanAdvance::Verdict verdict = plans::PlanAdvance::verdict(plan, evidence, success, summary);
    const plans::PlanAdvance::Advance* advance = verdict.advance();
    if (!advance)
        co_return false;
    const PlannedStep next = advance->to;
    const SessionPlan advanced = advance->plan;

    // 5.1 and 5.2
    const QString name = uniqueWorkerName(next.name, randomUuid());
    const QString staging = SandboxPaths::stagingRoot(m_deps.applicationSupport);
    const QString newInbox = QDir(staging).filePath(name);
    if (!QDir().mkpath(newInbox))
        qCInfo(lcRuntime).noquote() << "coordination: could not make the inbox" << loggable(newInbox);
    // 5.3
    if (next.forwardOutputs)
        forwardOutboxFiles(outbox, newInbox);
    // 5.4 The digest of the bytes written is what the next worker's plan must match.
    const QByteArray planBytes = encodeJson(advanced);
    if (writeFileAtomically(QDir(newInbox).filePath(kPlanFileName.toString()), planBytes, std::nullopt))
        m_pendingPlanDigestByName.edit([&](TextByName& digests) { digests.insert(name, planDigest(planBytes)); });
    // 5.5
    if (next.contract) {
        if (!writeFileAtomically(QDir(newInbox).filePath(kContractFileName.toString()), contractEnvelope(*next.contract),
                                 std::nullopt))
            qCInfo(lcRuntime).noquote() << "coordination: could not stage the contract in" << loggable(newInbox);
    }
    // 5.6 and 5.7
    if (const std::optional<WorkSessionID> session = record ? record->sessionID() : std::nullopt)
        m_pendingSessionByName.edit([&](SessionByName& sessions) { sessions.insert(name, *session); });
    m_pendingPlanStepByName.edit([&](TextByName& steps) { steps.insert(name, next.id); });
    // 5.8
    if (const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions())
        manager->appendWorkerCheckpoint(worker, kHandoffStep, next.name, m_deps.basics.clock.now());

    // 5.9
    const WorkerRecipe& recipe = next.recipe;
    SandboxedSpawn spawn = SandboxedSpawn::fromRecipe(name, recipe);
    spawn.skills = next.skills;
    spawn.mcpServers = next.mcpServers;
    spawn.solutionID = record ? record->solutionID() : std::nullopt;
    spawn.prompt = next.prompt;
    spawn.metadata = StringMap{{kPlanRecipeIDKey, recipe.id}};
    spawn.stepName = next.name;
    spawn.extraMounts = {newInbox + u":/app/inbox"};
    if (const std::optional<sandbox::ContainerEngineStatus>& engine = m_deps.sandbox->containerEngine();
        engine && engine->engine)
        spawn.engine = *engine->engine;
    const std::shared_ptr<ISandboxSpawn> spawner = m_deps.sandboxSpawn.shared();
    // The spawn reports its own failures.
    const bool started = co_await spawner->spawnSandboxedWorker(std::move(spawn));
    Q_UNUSED(started);
    if (!self)
        co_return true;
    // 5.10 and 5.11
    m_deps.status->setStatusMessage(u"Session advanced to " + next.name + u'.');
    const std::optional<Worker> finished = planWorker(*m_deps.fleet, worker);
    qCInfo(lcRuntime).noquote() << QStringLiteral("coordination: %1 complete \u2192 dispatched next step %2")
                                       .arg(finished ? finished->name : QStringLiteral("worker"), next.name);
    co_return true;
}

} // namespace quillmar::runtime

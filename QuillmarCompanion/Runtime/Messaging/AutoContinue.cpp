// The nudge a contract job's worker gets when a turn ends with required deliverables still
// missing, and the check that holds it off while the worker leads a crew that is still
// reporting.

#include "QuillmarCompanion/Runtime/Messaging/MessagingService.h"

#include "QuillmarCompanion/Runtime/Support/FileStems.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Support/ContractReaders.h"
#include "QuillmarCompanion/Runtime/Ports/IAgentAdapter.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Ports/IStatusLine.h"

#include "QuillmarCore/Plans/PlanAdvance.h"
#include "QuillmarCore/Sessions/SessionManager.h"
#include "QuillmarCore/Workspaces/SessionWorkspace.h"

#include "adapters/Framework/AgentAdapter.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"
#include "models/Jobs/JobCompletion.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace quillmar::runtime {

namespace {

using NudgeTurn = sessions::SessionManager::ExpectedTurn;

const QString kAutoContinueStep = QStringLiteral("auto-continue");
// Where a boxed worker finds its outbox; the same for every worker.
const QString kBoxOutbox = QStringLiteral("/app/outbox");

// The visible entries directly inside a folder; none when it cannot be listed.
QStringList visibleEntries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

std::optional<Worker> nudgedWorker(const IFleet& fleet, const WorkerID& id)
{
    const QList<Worker>& workers = fleet.directory().workers();
    const auto found = std::find_if(workers.cbegin(), workers.cend(), [&](const Worker& w) { return w.id == id; });
    return found == workers.cend() ? std::nullopt : std::optional<Worker>(*found);
}

bool isNudgedCrewMember(const std::optional<Worker>& record)
{
    return record && record->metadata && record->metadata->value(Worker::SquadKey::member) == u"1";
}

} // namespace

QString MessagingService::nudgeText(const QStringList& labels)
{
    QStringList lines;
    lines.reserve(labels.size());
    for (const QString& label : labels)
        lines.append(u"\u2022 " + label);
    return u"[Quillmar] Your job isn\u2019t finished yet \u2014 these required deliverables are still missing:\n"
           + lines.join(u'\n')
           + u"\nContinue exactly where you left off (do not repeat completed work) and write each missing "
             u"deliverable to "
           + kBoxOutbox + u". If one is genuinely impossible, state why explicitly.";
}

QSet<QString> MessagingService::inlineArtifactTitleSet(const WorkerID& worker) const
{
    QSet<QString> titles;
    const QHash<QString, qint64> own = m_inlineArtifactTitles->value(worker);
    for (auto title = own.cbegin(); title != own.cend(); ++title)
        titles.insert(title.key().toLower());
    return titles;
}

QCoro::Task<bool> MessagingService::leadsUnfinishedCrew(WorkerID worker, QString inbox)
{
    // 1. The members that reported: each folder under "squad" that holds anything.
    const QString squad = QDir(inbox).filePath(QStringLiteral("squad"));
    QSet<QString> reported;
    for (const QString& entry : visibleEntries(squad)) {
        if (!visibleEntries(QDir(squad).filePath(entry)).isEmpty())
            reported.insert(entry);
    }
    // 2.
    const std::optional<Worker> record = nudgedWorker(*m_deps.fleet, worker);
    const std::optional<WorkSessionID> session = record ? record->sessionID() : std::nullopt;
    if (!session)
        co_return reported.isEmpty();
    // 3. Crew steps still waiting for a worker.
    if (const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions();
        manager && !manager->dispatchableTasks(*session).isEmpty())
        co_return true;
    // 4. The seats of the session's crew members.
    QSet<QString> expected;
    const ISquads& squads = *m_deps.squads;
    for (const Worker& member : m_deps.fleet->directory().workers()) {
        if (member.sessionID() != session || !member.metadata || !member.metadata->contains(Worker::SquadKey::role))
            continue;
        const std::optional<QString> key =
            squads.memberKey(member.metadata->value(Worker::SquadKey::role), member.squadOrdinal());
        if (key)
            expected.insert(QFileInfo(*key).fileName());
    }
    // 5.
    if (expected.isEmpty())
        co_return reported.isEmpty();
    co_return !reported.contains(expected);
}

QCoro::Task<bool> MessagingService::autoContinueIfIncomplete(WorkerID worker, bool success,
                                                             std::optional<QString> summary)
{
    const QPointer<MessagingService> self(this);
    // 1. and 2.
    if (!success || plans::PlanAdvance::isSetupLifecycle(summary))
        co_return false;
    // 3.
    const WorkerDirectory& directory = m_deps.fleet->directory();
    const auto inboxEntry = directory.inboxByID().constFind(worker);
    const auto outboxEntry = directory.outboxByID().constFind(worker);
    if (inboxEntry == directory.inboxByID().cend() || outboxEntry == directory.outboxByID().cend())
        co_return false;
    const QString inbox = *inboxEntry;
    const QString outbox = *outboxEntry;
    // 4.
    const std::optional<ContractTraits> contract = readContractDefinition(inbox);
    if (!contract || contract->conversational || contract->deterministic)
        co_return false;
    const bool anyRequired = std::any_of(contract->outputs.cbegin(), contract->outputs.cend(),
                                         [](const JobContract::Slot& slot) { return slot.required; });
    if (!anyRequired)
        co_return false;
    // 5.
    const std::optional<Worker> record = nudgedWorker(*m_deps.fleet, worker);
    if (contract->squad && !isNudgedCrewMember(record)) {
        const bool holdOff = co_await leadsUnfinishedCrew(worker, inbox);
        if (!self)
            co_return false;
        if (holdOff) {
            qCInfo(lcRuntime).noquote()
                << QStringLiteral("auto-continue: holding off %1 \u2014 it leads a crew that has not finished reporting")
                       .arg(uuidText(worker.rawValue()));
            co_return false;
        }
    }
    // 6. and 7.
    const QSet<QString> outboxStems = fileStems(outbox);
    const QSet<QString> titles = inlineArtifactTitleSet(worker);
    QSet<QString> workTreeStems;
    const std::optional<Worker> current = nudgedWorker(*m_deps.fleet, worker);
    if (const std::optional<WorkSessionID> session = current ? current->sessionID() : std::nullopt;
        session && !m_deps.applicationSupport.isEmpty())
        workTreeStems = fileStems(workspaces::SessionWorkspace::make(*session, m_deps.applicationSupport).workFolder());
    const JobCompletion completion = JobCompletionEngine::evaluate(contract->outputs, outboxStems, titles, workTreeStems);
    if (completion.isComplete())
        co_return false;
    QStringList labels;
    for (const JobContract::Slot& slot : completion.missing)
        labels.append(slot.label);
    // 8.
    const qint64 count = m_autoContinueCount->value(worker, 0);
    if (count >= kNudgeBudget) {
        qCInfo(lcRuntime).noquote() << QStringLiteral("auto-continue: budget spent for %1; %2 deliverable(s) still missing")
                                           .arg(uuidText(worker.rawValue()))
                                           .arg(labels.size());
        co_return false;
    }
    // 9. Counted before anything is sent.
    m_autoContinueCount.edit([&](CountByWorker& counts) { counts.insert(worker, count + 1); });
    // 10.
    const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions();
    if (manager)
        manager->appendWorkerCheckpoint(worker, kAutoContinueStep, labels.join(u", "), m_deps.basics.clock.now());
    // 11.
    const IFleet::Adapters& adapters = m_deps.fleet->adapters();
    const auto attached = adapters.constFind(worker);
    if (attached == adapters.cend() || !attached->adapter)
        co_return false;
    const std::shared_ptr<IAgentAdapter> adapter = attached->adapter;
    // 12. to 14.
    QString text = nudgeText(labels);
    if (manager)
        manager->expectTurn(NudgeTurn::chat(), worker);
    bool failed = false;
    try {
        co_await adapter->send(std::move(text));
    } catch (...) {
        failed = true;
    }
    if (failed && manager)
        manager->dropLastExpectedTurn(worker);
    if (!self)
        co_return true;
    // 15. The record is looked up anew after the send.
    const std::optional<Worker> named = nudgedWorker(*m_deps.fleet, worker);
    m_deps.status->setStatusMessage(u"Nudged " + (named ? named->name : QStringLiteral("worker")) + u" to finish "
                                    + QString::number(labels.size()) + u" deliverable(s).");
    // 16.
    qCInfo(lcRuntime).noquote() << QStringLiteral("auto-continue: nudged %1 for %2 missing deliverable(s) (attempt %3)")
                                       .arg(uuidText(worker.rawValue()))
                                       .arg(labels.size())
                                       .arg(count + 1);
    co_return true;
}

} // namespace quillmar::runtime

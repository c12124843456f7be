// The capture outbox service's end-of-turn outbox scan, the worker documents it keeps and
// the surfaced ledger with its start-up rebuild.

#include "QuillmarCompanion/Runtime/Capture/CaptureOutboxService.h"

#include "QuillmarCompanion/Runtime/Capture/DeliverableReaders.h"
#include "QuillmarCompanion/Runtime/Capture/DocumentLists.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Ports/IInlineArtifacts.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "QuillmarCore/Outbox/OutboxFolder.h"
#include "QuillmarCore/Sessions/SessionManager.h"

#include "models/Foundation/Clock.h"

#include <QFileInfo>
#include <QUuid>

namespace quillmar::runtime {

namespace {

using outbox::OutboxCardRead;
using outbox::OutboxSurfacingDecision;

// The metadata mark of a crew member.
constexpr QStringView kSquadMemberKey = u"squadMember";

// Returns a copy, which stays valid when the directory changes later.
std::optional<Worker> scannedWorker(const WorkerDirectory& directory, const WorkerID& id)
{
    for (const Worker& worker : directory.workers())
        if (worker.id == id)
            return worker;
    return std::nullopt;
}

// An unlisted worker, one without metadata and one whose mark is anything but "1" all count as
// ordinary workers.
bool isCrewMember(const std::optional<Worker>& worker)
{
    return worker && worker->metadata && worker->metadata->value(kSquadMemberKey.toString()) == u"1";
}

void logTooLarge(const QString& name)
{
    qCInfo(lcRuntime).noquote() << u"outbox skip (>" + QString::number(outbox::OutboxArtifactScan::kInlineSizeLimit)
                                       + u" B): " + loggable(name);
}

// One piece of the chat message: where it came from, then the text inside its artifact tag,
// JSON and CSV fenced.
QString outboxPiece(const outbox::OutboxFileFacts& file, const OutboxSurfacingDecision::Card& card,
                    const QString& text)
{
    // Lower-cased, so "DATA.CSV" is fenced like "data.csv"; the extension also labels the fence.
    const QString extension = file.lowercasedExtension();
    const QString body = extension == u"json" || extension == u"csv"
                             ? u"```" + extension + u'\n' + text + u"\n```"
                             : text;
    return u"Delivered from the worker's outbox: " + file.name + u"\n<artifact type=\"" + card.artifactType
           + u"\" title=\"" + card.title + u"\">\n" + body + u"\n</artifact>";
}

} // namespace

QSet<QString> CaptureOutboxService::surfacedNames(const WorkerID& worker) const
{
    QSet<QString> names;
    addSurfacedNames(worker, names);
    return names;
}

// Adds to `names` without clearing it, so one set can gather the names of several workers; a
// worker without an entry adds nothing.
void CaptureOutboxService::addSurfacedNames(const WorkerID& worker, QSet<QString>& names) const
{
    const auto entry = m_ledger->byWorker.constFind(worker);
    if (entry == m_ledger->byWorker.constEnd())
        return;
    for (auto file = entry->constBegin(); file != entry->constEnd(); ++file)
        names.insert(file.key());
}

void CaptureOutboxService::forgetWorker(const WorkerID& worker)
{
    // The change is made on a copy and stored in one step through `set`.
    outbox::SurfacedLedger ledger = m_ledger.get();
    ledger.forgetWorker(worker);
    m_ledger.set(std::move(ledger));
}

void CaptureOutboxService::forgetSession(const WorkSessionID& session, const QList<WorkerID>& workers)
{
    outbox::SurfacedLedger ledger = m_ledger.get();
    ledger.forgetSession(session, workers);
    m_ledger.set(std::move(ledger));
}

// Drops the worker's documents alone; its ledger entry stays until `forgetWorker` or
// `forgetSession`.
void CaptureOutboxService::forget(const WorkerID& worker)
{
    if (m_byWorker->contains(worker))
        m_byWorker.edit([&](DocumentsByWorker& byWorker) { byWorker.remove(worker); });
}

bool CaptureOutboxService::refreshWorkerOutboxDocuments(const WorkerID& worker)
{
    const WorkerDirectory::Folders& outboxes = m_deps.fleet->directory().outboxByID();
    const auto folder = outboxes.constFind(worker);
    // Without a known outbox the answer is "nothing changed", and the stored list stays as it was.
    if (folder == outboxes.constEnd())
        return false;
    return storeDocumentList(m_byWorker, worker, outbox::workerOutboxDocuments(*folder, std::nullopt, worker));
}

// Runs in a fixed order: documents and artifacts, the planner's steps, the listing and its
// verdicts, the ledger, the chat message, then the registry. A crew member's turn leaves early,
// after the planner's steps and its delivery. The service may be destroyed during an await, so
// `self` is tested before its members are used again.
QCoro::Task<void> CaptureOutboxService::surfaceOutbox(WorkerID worker)
{
    const QPointer<CaptureOutboxService> self(this);
    IFleet& fleet = *m_deps.fleet;
    // The path is copied out of the directory's map, since an iterator kept across the awaits
    // could be left dangling by a change to the map.
    const std::optional<QString> folder = [&]() -> std::optional<QString> {
        const WorkerDirectory::Folders& outboxes = fleet.directory().outboxByID();
        const auto found = outboxes.constFind(worker);
        return found == outboxes.constEnd() ? std::nullopt : std::optional(*found);
    }();
    if (!folder)
        co_return;
    // Holding the shared pointer keeps the squads alive across the awaits, even when this service
    // goes away.
    const std::shared_ptr<ISquads> squads = m_deps.squads.shared();

    // A crew member's files go to its planner, never to the chat, the ledger or the documents.
    if (isCrewMember(scannedWorker(fleet.directory(), worker))) {
        // This branch uses only locals after its awaits, so it needs no test of `self`.
        const PlannerPlanOutcome plan = co_await squads->applyPlannerPlan(worker, *folder);
        co_await squads->squadPlannerTurnEnded(worker, plan.applied);
        // A plan that assigned members replaces the delivery: the outbox is handed over only when
        // none were assigned.
        if (!plan.assignedMembers)
            co_await squads->deliverMemberOutbox(worker, *folder);
        co_return;
    }

    // Kept until the end, where it helps decide whether the registry is synced.
    const bool documentsChanged = refreshWorkerOutboxDocuments(worker);
    // Without a session manager the artifacts go unrecorded and the scan goes on.
    if (const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions()) {
        QList<QString> names;
        for (const OutboxDocument& document : m_byWorker->value(worker))
            names.append(document.filename);
        manager->addWorkerArtifacts(names, worker, m_deps.basics.clock.now());
    }
    // A crew planner applies the plan file it wrote; for other workers both do nothing.
    const PlannerPlanOutcome plan = co_await squads->applyPlannerPlan(worker, *folder);
    if (!self)
        co_return;
    co_await squads->squadPlannerTurnEnded(worker, plan.applied);
    if (!self)
        co_return;

    // A worker started in a folder of the user's makes its outbox only when it first writes
    // there: until then there is nothing to surface.
    if (const QFileInfo outboxInfo(*folder); !outboxInfo.exists() && !outboxInfo.isSymLink())
        co_return;
    QString failure;
    // A link whose target is missing also gets this far, because the test above returns only when
    // the path is neither existing nor a link.
    const std::optional<QList<outbox::OutboxFileFacts>> facts = outbox::outboxFolderFacts(*folder, &failure);
    // A failed listing differs from an empty one: it ends the scan before the ledger is touched,
    // so no file is marked as seen.
    if (!facts) {
        qCCritical(lcRuntime).noquote() << u"outbox scan failed: " + failure;
        co_return;
    }
    // An optional hook, run after the listing and before the files are read for their cards, so
    // what it changes on disk is met by the reads but not by the facts.
    if (m_deps.afterOutboxListing)
        m_deps.afterOutboxListing(*folder);

    outbox::OutboxSurfacing::Context context;
    context.ledger = m_ledger->ledger(worker);
    const WorkerDirectory::Folders& inboxes = fleet.directory().inboxByID();
    // Without an inbox the labels stay empty and the scan continues.
    if (const auto inbox = inboxes.constFind(worker); inbox != inboxes.constEnd())
        context.slotLabels = contractOutputLabels(*inbox);
    const QHash<QString, qint64> titles = m_deps.messaging->inlineArtifactTitlesByID().value(worker);
    // Keys are lower-cased, so two ids that differ only in case share one entry.
    for (auto title = titles.constBegin(); title != titles.constEnd(); ++title)
        context.inlineTitles.insert(title.key().toLower(), title.value());
    context.sizeCap = outbox::OutboxArtifactScan::kInlineSizeLimit;

    // A second copy: the verdicts are judged by the ledger as it stood before this scan, while the
    // new entries gather here.
    outbox::OutboxSurfacing::Ledger seen = context.ledger;
    QStringList pieces;
    for (const outbox::OutboxSurfacingVerdict& verdict : outbox::OutboxSurfacing::evaluate(*facts, context)) {
        const outbox::OutboxFileFacts& file = verdict.file;
        // Ignored files leave before the insert below, so the scan records nothing new for them.
        if (verdict.decision.as<OutboxSurfacingDecision::Ignore>())
            continue;
        // Recorded before it is read: a file that cannot be shown is not tried again until it
        // changes.
        seen.insert(file.name, file.modifiedAt);
        // A held file is recorded but adds no piece to the message; of the holds, only the one for
        // size is logged.
        if (const auto* hold = verdict.decision.as<OutboxSurfacingDecision::Hold>()) {
            if (*hold == OutboxSurfacingDecision::Hold::tooLarge)
                logTooLarge(file.name);
            continue;
        }
        // Ignore and Hold have left the loop by now, so the decision must be a card. `card` is
        // used without a null test, so a new kind of decision needs its own branch above.
        const auto* card = verdict.decision.as<OutboxSurfacingDecision::Card>();
        // The cap is applied again at the read, because a file may have grown since it was listed.
        const OutboxCardRead read = outbox::readOutboxCard(*folder, file.name, context.sizeCap);
        if (read.outcome == OutboxCardRead::Outcome::tooLarge)
            logTooLarge(file.name);
        else if (read.outcome == OutboxCardRead::Outcome::unreadable)
            qCInfo(lcRuntime).noquote() << u"outbox skip (unreadable/non-UTF8): " + loggable(file.name);
        else
            pieces.append(outboxPiece(file, *card, read.text));
    }
    // The ledger is a value: storing an equal one tells nobody.
    outbox::SurfacedLedger ledger = m_ledger.get();
    // Replaces this worker's part in a freshly fetched ledger, so what was stored for other
    // workers during the earlier awaits is kept.
    ledger.setLedger(worker, std::move(seen));
    // Stored before the broadcast is awaited, so another scan that starts meanwhile already finds
    // these files recorded.
    m_ledger.set(std::move(ledger));

    // One scan sends at most one message: of three new files with one unreadable, the other two go
    // out as two pieces joined by a blank line. With no pieces nothing is sent, though the ledger
    // has been updated.
    if (!pieces.isEmpty()) {
        ChatMessage message;
        message.id = QUuid::createUuid();
        // The worker's own id serves as the conversation's id, so the message lands in that
        // worker's chat.
        message.conversationID = worker.rawValue();
        message.author = ChatMessage::Author::worker(worker);
        message.body = ChatMessage::Body::text(pieces.join(u"\n\n"));
        message.sentAt = m_deps.basics.clock.now();
        const std::shared_ptr<IBroadcaster> broadcaster = m_deps.broadcaster.shared();
        co_await broadcaster->broadcastChatMessage(std::move(message));
        if (!self)
            co_return;
    }

    // The worker looked up afresh: it may have moved while the scan awaited.
    bool sessionChanged = false;
    if (const std::optional<Worker> listed = scannedWorker(fleet.directory(), worker))
        if (const std::optional<WorkSessionID> session = listed->sessionID())
            sessionChanged = refreshSessionOutbox(*session);
    // One sync covers both kinds of change. No member is used after this await, so `self` is not
    // tested again.
    if (documentsChanged || sessionChanged)
        co_await fleet.syncRegistry(true);
}

QCoro::Task<void> CaptureOutboxService::rebuildSurfacedLedger()
{
    const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions();
    if (!manager)
        co_return;
    // Gathers the workers named by a recorded run; runs without a worker are passed over.
    QSet<WorkerID> known;
    for (const SessionRun& run : manager->allRuns())
        if (run.workerID)
            known.insert(*run.workerID);
    // All sessions are added to one copy, stored once after the loop, so observers don't see a
    // half-built ledger.
    outbox::SurfacedLedger ledger = m_ledger.get();
    for (const WorkSession& session : manager->allSessions()) {
        const QList<WorkerID> workers = m_deps.fleet->directory().workerIDs(session.id);
        // A session is rebuilt only when `noneKnown` holds for its workers against those with a
        // run; the others keep their entries as they are.
        if (!outbox::SurfacedLedger::noneKnown(workers, known))
            continue;
        const std::optional<QString> folder = sessionOutboxFolder(session.id);
        if (!folder)
            continue;
        const QMap<QString, Date> files = outbox::OutboxArtifactScan::scan(*folder);
        if (files.isEmpty())
            continue;
        // The files found now are entered as already shown, without being read or posted.
        ledger.assume(files, session.id, workers);
        qCInfo(lcRuntime).noquote() << u"rebuilt surfaced ledger for session " + session.id.description() + u": "
                                           + QString::number(files.size()) + u" file(s) already in chat";
    }
    m_ledger.set(std::move(ledger));
}

} // namespace quillmar::runtime

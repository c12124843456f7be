// The move records: the summaries the phone and the window show, their expiry, the progress
// of a running move, the move note on the case's first root task, the turns that stay on this
// computer, and the effects of a move kept here (continuity notes, journal).

#include "QuillmarCompanion/Runtime/Moves/MoveService.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "QuillmarCore/Async/ClockTimer.h"
#include "QuillmarCore/Sessions/SessionContextAssembler.h"
#include "QuillmarCore/Sessions/SessionManager.h"

#include <QFileInfo>
#include <QPointer>

#include <exception>

namespace quillmar::runtime {

namespace {

// Keeps what the user is told about a move and the small records that go with it. Progress,
// refusals and endings are all turned into a fresh summary by one builder and stored through one
// setter, which broadcasts the registry and starts the expiry of a finished one. The kept-turn
// counts are read when a summary is built, so a count has to be set before the summary meant to
// show it. The set of moves in flight is separate from the summaries: a case can have left it
// while its last summary is still on show. Notes on the root task and the continuity file are side
// effects that can fail without stopping a move.
QString shipChannel(moves::ShipItem::Kind kind)
{
    using Kind = moves::ShipItem::Kind;
    switch (kind) {
    case Kind::controlManifest:
        return QStringLiteral("session manifest");
    case Kind::inbox:
        return QStringLiteral("your documents");
    case Kind::outbox:
        return QStringLiteral("deliverables");
    case Kind::memory:
        return QStringLiteral("memory");
    case Kind::brief:
        return QStringLiteral("the brief");
    case Kind::continuity:
        return QStringLiteral("session context");
    }
    // Reached just by a value outside the enumerators. With no default branch above, a compiler
    // can warn when a new kind lacks its wording.
    return {};
}

// The name the summary gives the readiness or the step: the case of the same raw name.
template <typename To, typename From>
To sameName(From value, To fallback)
{
    // The two enums are tied by their raw names alone. Renaming a case on one side still compiles
    // and quietly yields the fallback, so change both together.
    return enumFromRawValue<To>(rawValue(value)).value_or(fallback);
}

} // namespace

MoveService::MoveService(Deps deps, QObject* parent) : QObject(parent), m_deps(std::move(deps)) {}

MoveService::~MoveService() = default;

// Asked anew on each call because the manager may not be up yet; callers must handle null.
std::shared_ptr<sessions::SessionManager> MoveService::sessionManager() const
{
    return m_deps.sessions ? m_deps.sessions() : nullptr;
}

void MoveService::showStatus(const QString& line) const
{
    if (m_deps.statusLine)
        m_deps.statusLine(line);
}

// Replaces an earlier count for the case. It lasts until the case's finished summary expires.
void MoveService::setKeptLocalTurns(const WorkSessionID& sessionID, qint64 count)
{
    m_keptLocalTurns.edit([&](QHash<WorkSessionID, qint64>& turns) { turns.insert(sessionID, count); });
}

bool MoveService::beginMove(const WorkSessionID& sessionID)
{
    // Tested before the edit, so a refused start changes nothing and announces nothing. A caller
    // that gets true owes the matching endMove, or the case can't be moved again.
    if (m_movesInFlight->contains(sessionID))
        return false;
    m_movesInFlight.edit([&](QSet<WorkSessionID>& moving) { moving.insert(sessionID); });
    return true;
}

void MoveService::endMove(const WorkSessionID& sessionID)
{
    // Ending a move that isn't in flight is harmless and sends observers no change.
    if (m_movesInFlight->contains(sessionID))
        m_movesInFlight.edit([&](QSet<WorkSessionID>& moving) { moving.remove(sessionID); });
}

void MoveService::nameTarget(MoveSummary& summary, const MoveDestination& destination)
{
    if (const VerifiedRuntimeHost* host = destination.targetHost()) {
        summary.targetHostID = host->manifest.host;
        summary.targetHostName = host->manifest.host;
        summary.capabilities = host->manifest.capabilities;
    } else {
        summary.targetHostID = QString::fromUtf16(RuntimeHostManifest::thisMacHost);
        summary.targetHostName = QStringLiteral("This computer");
        // The architecture is left empty because nothing but the capabilities is taken from this
        // manifest.
        summary.capabilities = RuntimeHostManifest::thisMac(QString(), false).capabilities;
    }
}

// Builds the whole summary from the plan every time rather than changing the stored one, so
// nothing from an earlier step lingers. It stores nothing itself; that is setMoveSummary's part.
MoveSummary MoveService::moveSummary(const moves::MovePlan& plan, const MoveDestination& destination,
                                     RemoteImageReadiness readiness, MoveStage stage, qint64 completedSteps,
                                     std::optional<QString> refusal) const
{
    MoveSummary summary;
    if (const std::optional<QString> branch = plan.materialization.repo.pushBranch()) {
        summary.workspaceTransport = QStringLiteral("as a git branch");
        summary.branch = branch;
    } else {
        summary.workspaceTransport = QStringLiteral("as files");
    }
    // The shipped items are listed for a remote host alone; a move to this computer shows an empty
    // list.
    if (destination.targetHost()) {
        for (const moves::ShipItem& item : plan.materialization.ships) {
            // Items beyond the limit are dropped without a sign in the summary, in plan order.
            if (summary.ships.size() == MoveSummary::maxShips)
                break;
            // Shows the bare file name: "brief/CONTINUITY.md" appears as "CONTINUITY.md" under
            // "session context".
            summary.ships.append(ShipSummary{QFileInfo(item.path).fileName(), shipChannel(item.kind)});
        }
    }
    nameTarget(summary, destination);
    summary.imageReadiness = sameName(readiness, MoveImageReadiness::unknown);
    summary.stage = stage;
    summary.completedSteps = completedSteps;
    summary.totalSteps = plan.steps.size();
    summary.refusal = std::move(refusal);
    summary.carriesConversation = true;
    // Left unset when no count was recorded, which differs from a recorded zero.
    if (const auto kept = m_keptLocalTurns->constFind(plan.sessionID); kept != m_keptLocalTurns->cend())
        summary.turnsKeptLocal = *kept;
    return summary;
}

QCoro::Task<void> MoveService::setMoveSummary(std::optional<MoveSummary> summary, WorkSessionID sessionID)
{
    // An empty summary removes the case's entry; it is still followed by a broadcast, so the
    // paired devices drop it too.
    if (!summary) {
        m_moveSummaries.edit([&](QHash<WorkSessionID, MoveSummary>& all) { all.remove(sessionID); });
    } else {
        const bool finished = summary->isFinished();
        m_moveSummaries.edit([&](QHash<WorkSessionID, MoveSummary>& all) { all.insert(sessionID, *summary); });
        // Launched as a task of its own, so the caller doesn't wait out the summary's lifetime.
        if (finished)
            m_tasks.launch(QStringLiteral("move summary expiry"), expireMoveSummary(sessionID));
    }
    if (m_deps.broadcastRegistry)
        co_await m_deps.broadcastRegistry();
}

QCoro::Task<void> MoveService::expireMoveSummary(WorkSessionID sessionID)
{
    // The wait lasts 90 seconds, long enough for the service to be destroyed meanwhile.
    const QPointer<MoveService> self(this);
    const Clock& clock = m_deps.basics.clock;
    try {
        co_await async::sleepFor(clock, kSummaryLifetime);
    } catch (...) {
        // A cancelled wait still ends in the check below.
    }
    if (!self)
        co_return;
    // Looked up again after the wait: if the case has started another move, the entry now shows a
    // running stage and must stay.
    const auto found = m_moveSummaries->constFind(sessionID);
    if (found == m_moveSummaries->cend() || !found->isFinished())
        co_return;
    m_moveSummaries.edit([&](QHash<WorkSessionID, MoveSummary>& all) { all.remove(sessionID); });
    // The count goes with the summary that displayed it; otherwise the next move's summaries would
    // show the old number.
    if (m_keptLocalTurns->contains(sessionID))
        m_keptLocalTurns.edit([&](QHash<WorkSessionID, qint64>& turns) { turns.remove(sessionID); });
    if (m_deps.broadcastRegistry)
        co_await m_deps.broadcastRegistry();
}

// The index becomes the completed steps: index 2 in a plan of six reads as 2 of 6. The summary is
// built now, in the caller's turn, and the launched task merely stores and broadcasts it. A step
// without a stage of the same name shows as prepare.
void MoveService::recordProgress(const moves::MovePlan& plan, const MoveDestination& destination,
                                 RemoteImageReadiness readiness, moves::MoveStep step, qint64 index)
{
    const MoveSummary summary =
        moveSummary(plan, destination, readiness, sameName(step, MoveStage::prepare), index, std::nullopt);
    m_tasks.launch(QStringLiteral("move progress"), setMoveSummary(summary, plan.sessionID));
}

void MoveService::closeStrandedMove(const moves::MovePlan& plan, const MoveDestination& destination,
                                    RemoteImageReadiness readiness)
{
    // A finished summary already tells how the move ended, and a case without one has nothing to
    // correct; neither may be overwritten by the refusal below.
    const auto found = m_moveSummaries->constFind(plan.sessionID);
    if (found == m_moveSummaries->cend() || found->isFinished())
        return;
    const MoveSummary summary =
        moveSummary(plan, destination, readiness, MoveStage::refused, 0, kStoppedUnexpectedly.toString());
    m_tasks.launch(QStringLiteral("stranded move"), setMoveSummary(summary, plan.sessionID));
}

// Stores the note as the root task's error text, with the prefix marking it as this service's own.
// Answers true just when the task was changed.
QCoro::Task<bool> MoveService::setMoveNote(std::optional<QString> note, WorkSessionID sessionID, Date date)
{
    const std::shared_ptr<sessions::SessionManager> manager = sessionManager();
    if (!manager)
        co_return false;
    const QList<WorkTask> tasks = manager->sessionTasks(sessionID);
    // A task without a parent is a root; the first in the manager's order is used, and a case
    // without one gets no note.
    const auto root = std::find_if(tasks.cbegin(), tasks.cend(), [](const WorkTask& task) { return !task.parentID; });
    if (root == tasks.cend())
        co_return false;
    const std::optional<QString>& current = root->error;
    const bool isMoveNote = current && current->startsWith(kMoveNotePrefix);
    std::optional<QString> next;
    if (note) {
        // The note "host is down" is stored as "Move — host is down". If the task's error is
        // "Build failed", which lacks the prefix, it stays and the answer is false.
        next = kMoveNotePrefix + *note;
        if (current && !isMoveNote)
            co_return false; // another failure is never overwritten
        // The same note twice writes nothing, so the task isn't changed for no reason.
        if (current == next)
            co_return false;
    } else if (!isMoveNote) {
        // Clearing removes a move note alone; a failure from elsewhere, or no error at all, is
        // left as it is.
        co_return false;
    }
    // The status is passed back unchanged, because a note must not alter how the task stands.
    manager->setTaskStatus(root->id, root->status, next, date);
    co_return true;
}

QCoro::Task<qint64> MoveService::localOnlyTurnCount(WorkSessionID sessionID)
{
    // The remote side counts them for its facts already: one rule for both.
    if (!m_deps.caseMoveFacts)
        co_return 0;
    co_return co_await m_deps.caseMoveFacts->localOnlyMessageCount(std::move(sessionID));
}

// Writes the notes the moved worker reads and answers the item to ship, or nothing. Nothing is no
// failure of the move: the worker then resumes without notes.
QCoro::Task<std::optional<moves::ShipItem>> MoveService::stageContinuity(moves::MovePlan plan)
{
    const QPointer<MoveService> self(this);
    const std::optional<workspaces::SessionWorkspace> workspace = sessionWorkspace(plan.sessionID);
    if (!workspace)
        co_return std::nullopt;
    const std::optional<sessions::SessionContextSource> source = co_await continuitySource(
        plan.sessionID, plan.workerID, plan.source, plan.target, plan.materialization.repo.pushBranch());
    // The source may have taken a while to gather, and the writer below is a member, so the
    // service is checked first.
    if (!self || !source)
        co_return std::nullopt;
    const std::optional<QString> text = sessions::SessionContextAssembler::render(*source);
    if (!text)
        co_return std::nullopt;
    // The brief folder is one a worker can write into: written without following a link.
    const bool written = m_deps.writeWorkspaceFile && m_deps.writeWorkspaceFile(workspace->root, QStringLiteral("brief"),
                                                                                QStringLiteral("CONTINUITY.md"),
                                                                                text->toUtf8());
    if (!written) {
        qCWarning(lcRuntime).noquote() << u"move: the continuity notes of " + plan.sessionID.description()
                                              + u" could not be written";
        showStatus(u"Couldn't write this case's continuity notes; " + plan.target + u" will resume without them.");
        co_return std::nullopt;
    }
    // This path must name the same file as the folder and name written above, or the move would
    // ship something else.
    co_return moves::ShipItem{kContinuityFile.toString(), moves::ShipItem::Kind::continuity};
}

void MoveService::journal(const moves::MovePlan& plan, const WorkerID& workerID, const QString& step,
                          const std::optional<QString>& note)
{
    const std::shared_ptr<sessions::SessionManager> manager = sessionManager();
    // Without a manager the step goes unrecorded, and a failed record is ignored as well: the
    // journal never holds up a move.
    if (!manager)
        return;
    (void)manager->recordWorkerStep(workerID, plan.sessionID, step, note, QStringLiteral("move"),
                                    m_deps.basics.clock.now());
}

} // namespace quillmar::runtime

#include "moc_MoveService.cpp"

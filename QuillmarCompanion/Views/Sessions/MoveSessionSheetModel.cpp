/*
 * Keeps the state of one move and turns it into what the sheet draws. `appear` launches the single
 * preflight, whose stored answer decides between the plan and the refusal. `startMove` then runs
 * the admitted plan, `report` takes its progress, and `finish` records either the host reached or
 * the abort. Both tasks reach the model through a `QPointer` that they test after waiting, so they
 * can outlive it. The views and button states are computed on each read from these few fields, so
 * a signal only has to say that something changed. The text builders are static and work from
 * their arguments alone.
 */
#include "QuillmarCompanion/Views/Sessions/MoveSessionSheetModel.h"

#include "QuillmarCompanion/Views/Sessions/SessionActionsMenu.h"

#include "QuillmarCompanion/Runtime/Hub/SessionsSurface.h"

#include "QuillmarCore/Async/LaunchedTasks.h"

#include "QuillmarUI/Tokens/QMColor.h"

#include "models/Coding/Text.h"
#include "models/Runtime/RuntimeHostManifest.h"

#include <QSet>

#include <algorithm>

namespace quillmar::sessionviews {

namespace {

using moves::RepoTransport;
using Kind = WorkspaceRealization::Kind;

// A plan's target as the user knows it: this computer by name, never by its internal id.
QString targetName(const QString& target, bool startsSentence = false)
{
    // A target other than this computer's reserved id is already a host name and comes back
    // unchanged, whatever `startsSentence` says. The reserved id becomes the menu's wording,
    // lower-cased unless it opens a sentence.
    if (target != QString::fromUtf16(RuntimeHostManifest::thisMacHost))
        return target;
    return startsSentence ? SessionActionsMenu::kThisComputer : SessionActionsMenu::kThisComputer.toLower();
}

QString realizationPhrase(Kind kind)
{
    // There is no default label, so a compiler that checks enum switches can point out a new kind.
    // Until it gets its own case, such a kind would read as a burrowkit lease through the return
    // below.
    switch (kind) {
    case Kind::directory:
        return QStringLiteral("a plain directory");
    case Kind::gitWorktree:
        return QStringLiteral("a git worktree");
    case Kind::burrowkit:
        break;
    }
    return QStringLiteral("a burrowkit lease");
}

QString clonePhrase(RepoTransport::CloneMethod method)
{
    // These phrases complete "then ... on <target>" in `repositoryNote`, so each must stay a past
    // participle phrase without a capital or a full stop. The plain clone leaves the switch and
    // takes the last return.
    switch (method) {
    case RepoTransport::CloneMethod::burrowkit:
        return QStringLiteral("leased from that host's burrowkit pool");
    case RepoTransport::CloneMethod::gitWorktree:
        return QStringLiteral("added as a worktree");
    case RepoTransport::CloneMethod::clone:
        break;
    }
    return QStringLiteral("cloned");
}

// Leaves the mark empty, since only step lines carry one.
MoveSessionSheetModel::PlanLine note(QString text)
{
    return {MoveSessionSheetModel::PlanLine::Kind::note, std::move(text), {}};
}

} // namespace

QString MoveTarget::id() const
{
    return group.id.description() + u'-' + destination.id();
}

MoveSessionSheetModel::MoveSessionSheetModel(runtime::SessionsSurface& runtime, SessionGroup group,
                                             runtime::MoveDestination destination, QObject* parent)
    : QObject(parent), m_runtime(runtime), m_group(std::move(group)), m_destination(std::move(destination))
{
}

MoveSessionSheetModel::~MoveSessionSheetModel() = default;

void MoveSessionSheetModel::appear()
{
    // The count doubles as the once-only latch. It is raised before the task is launched, so a
    // second show, even while the first answer is pending, asks nothing.
    if (m_preflightsAsked > 0)
        return;
    ++m_preflightsAsked;
    m_runtime.tasks().launch(QStringLiteral("sessions: move preflight"),
                             askPreflight(QPointer(this), m_runtime.movePreflight(m_group.id, m_destination, kInvoker)));
}

// Static, with the guard as a parameter: the coroutine's frame keeps its own `QPointer`, where a
// member coroutine would resume on a raw `this` that may be gone. The model must not be touched
// before the test that follows the await.
QCoro::Task<void> MoveSessionSheetModel::askPreflight(QPointer<MoveSessionSheetModel> model,
                                                      QCoro::Task<runtime::MovePreflight> answer)
{
    runtime::MovePreflight preflight = co_await std::move(answer);
    // The sheet went away while the runtime looked: its answer is dropped.
    if (!model)
        co_return;
    // Stored before the signal, so a slot that reads `body()` already gets the plan or the refusal
    // instead of the checking row.
    model->m_preflight = std::move(preflight);
    Q_EMIT model->preflightChanged();
}

void MoveSessionSheetModel::startMove()
{
    const std::optional<moves::MovePlan> plan = admittedPlan();
    // The same three conditions as `moveEnabled`, tested again here so that a call that doesn't
    // come from the enabled button is refused too. Since `showsMoveButton` turns false once a move
    // has ended, one model carries out one move at most; another try needs a new model.
    if (!plan || m_running || !showsMoveButton())
        return;
    // Set before `executeMove` is called, because `report` drops whatever arrives while this is
    // false, and a first report may come before that call returns.
    m_running = true;
    Q_EMIT runningChanged();
    const QPointer<MoveSessionSheetModel> self(this);
    // The readiness the preflight saw is not handed on: the case's move summary shows it unknown.
    QCoro::Task<moves::MoveOutcome> outcome =
        m_runtime.executeMove(*plan, m_destination, RemoteImageReadiness::unknown,
                              [self](const moves::MoveProgress& progress) {
                                  if (self)
                                      self->report(progress);
                              });
    // The hub's owner holds the task: closing the sheet leaves the move running.
    m_runtime.tasks().launch(QStringLiteral("sessions: move"), runMove(self, std::move(outcome)));
}

// Static and guarded for the same reason as `askPreflight`. The outcome is awaited to the end even
// if the model has gone; only the call to `finish` is skipped then.
QCoro::Task<void> MoveSessionSheetModel::runMove(QPointer<MoveSessionSheetModel> model,
                                                 QCoro::Task<moves::MoveOutcome> outcome)
{
    const moves::MoveOutcome ended = co_await std::move(outcome);
    if (model)
        model->finish(ended);
}

// Steps count from 1: with a total of 6, indexes 1 to 6 pass and 0 or 7 are dropped, and a total
// of 0 lets nothing through. Order isn't checked, so a later report with a lower index replaces
// the one held.
void MoveSessionSheetModel::report(const moves::MoveProgress& progress)
{
    // Only a running move's reports count, and only those that name a step of the plan.
    if (!m_running || progress.index < 1 || progress.index > progress.total)
        return;
    // A repeated report emits nothing, which spares the listeners a needless redraw.
    if (m_progress == progress)
        return;
    m_progress = progress;
    Q_EMIT progressChanged();
}

void MoveSessionSheetModel::finish(const moves::MoveOutcome& outcome)
{
    if (!m_running)
        return;
    // Cleared before any signal, so a slot called by `movedToChanged` or `abortChanged` already
    // finds closing allowed and the title "Done". `runningChanged` goes out last, when the result
    // is in place; sent earlier, it would let a listener see the plan again for a moment.
    m_running = false;
    if (outcome.kind() == moves::MoveOutcome::Kind::moved) {
        m_movedTo = outcome.host();
        Q_EMIT movedToChanged();
    } else {
        // An outcome that isn't a move but brings no abort still gets a default one. Without it
        // both results would stay empty, and the body would fall back to the plan with Move
        // enabled again.
        m_abort = outcome.abort().value_or(moves::MoveAbort{});
        Q_EMIT abortChanged();
    }
    Q_EMIT runningChanged();
}

// The order of the tests matters, because earlier state is never cleared: the preflight and the
// last progress are still held after the move ends. Testing the preflight first would keep the
// plan on screen during the move and after it. The progress view can be chosen before the first
// report, so its reader must accept an empty `progress()`.
MoveSessionSheetModel::Body MoveSessionSheetModel::body() const
{
    if (m_movedTo)
        return Body::outcome;
    if (m_abort)
        return Body::stopped;
    if (m_running)
        return Body::progress;
    if (!m_preflight)
        return Body::checking;
    return m_preflight->admittedPlan() ? Body::plan : Body::refusal;
}

std::optional<moves::MovePlan> MoveSessionSheetModel::admittedPlan() const
{
    return m_preflight ? m_preflight->admittedPlan() : std::nullopt;
}

QStringList MoveSessionSheetModel::refusalLines() const
{
    if (!m_preflight)
        return {};
    // The lines are keyed by their text: a reason given twice shows once.
    QStringList lines;
    QSet<QString> seen;
    // Keeps the first occurrence and its place, comparing whole texts exactly: the reasons A, B, A
    // give the lines A, B.
    for (const QString& reason : m_preflight->blockingReasons()) {
        if (seen.contains(reason))
            continue;
        seen.insert(reason);
        lines.append(reason);
    }
    return lines;
}

QString MoveSessionSheetModel::closeTitle() const
{
    return m_movedTo || m_abort ? kDone : kCancel;
}

bool MoveSessionSheetModel::moveEnabled() const
{
    // During a move the button stays visible but disabled; it disappears only when a result is
    // set.
    return showsMoveButton() && !m_running && admittedPlan().has_value();
}

QString MoveSessionSheetModel::moveHelp() const
{
    if (!m_preflight)
        return kChecking;
    if (m_preflight->admittedPlan())
        return u"Move this case to " + destinationName();
    const QStringList reasons = m_preflight->blockingReasons();
    // `first()` may not be called on an empty list, so a refusal without reasons falls back to the
    // checking text.
    return reasons.isEmpty() ? kChecking : reasons.first();
}

// --- The texts.

QString MoveSessionSheetModel::destinationName(const runtime::MoveDestination& destination)
{
    // A null host stands for this computer, which is why the pointer is tested before the manifest
    // is read.
    const VerifiedRuntimeHost* host = destination.targetHost();
    return host ? host->manifest.host : SessionActionsMenu::kThisComputer;
}

QString MoveSessionSheetModel::headerTitle(const QString& caseName)
{
    return u"Move \u201C" + caseName + u'\u201D';
}

QString MoveSessionSheetModel::headerCaption(const runtime::MoveDestination& destination)
{
    return u"to " + destinationName(destination)
           + u" \u00B7 the same case, the same worker, the same history \u2014 only where it runs changes.";
}

QString MoveSessionSheetModel::checkingCaption(const runtime::MoveDestination& destination)
{
    return u"Checking " + destinationName(destination) + u" and this case's workspace\u2026";
}

QString MoveSessionSheetModel::workspaceFolderLine(const QString& folder)
{
    return u"Workspace folder: " + folder;
}

QString MoveSessionSheetModel::imageNote(const runtime::MoveDestination& destination, RemoteImageReadiness readiness)
{
    // Answered before the readiness is looked at, so for this computer the value passed in makes
    // no difference.
    if (destination.isMac())
        return QStringLiteral("This computer builds and updates its own worker images when it starts a box, so "
                              "there's nothing to prepare first.");
    const QString name = destinationName(destination);
    switch (readiness) {
    case RemoteImageReadiness::current:
        return name + u" already has the image this case's worker runs, so the move starts straight away.";
    case RemoteImageReadiness::missing:
        return name
               + u" runs Docker but doesn't have the worker image yet. Quillmar builds it there first \u2014 several "
                 u"minutes on the first move to this host, then never again. Nothing here is stopped until that "
                 u"finishes.";
    case RemoteImageReadiness::stale:
        return name
               + u" has an older build of the worker image. Quillmar rebuilds it there first (a few minutes) so the "
                 u"worker runs the same code this app ships.";
    case RemoteImageReadiness::unknown:
        break;
    }
    return u"Quillmar checks the worker image on " + name
           + u" first and builds it there if it's missing \u2014 several minutes if this is the first move to this "
             u"host.";
}

QString MoveSessionSheetModel::repositoryNote(const moves::MovePlan& plan, const runtime::MoveDestination& destination)
{
    const RepoTransport& repo = plan.materialization.repo;
    // Must come first: the sentences below speak of a branch and a clone method, which only a git
    // transport gives meaning to.
    if (!repo.isGitTransport())
        return QStringLiteral(
            "This case has no repository \u2014 its durable bytes are its manifests, and they travel as files.");
    const QString branch = repo.pushBranch().value_or(QString());
    // The two directions name different machines. A move to this computer pushes on `plan.source`
    // and fetches here; a move to a host names the target, where the branch is checked out, and a
    // missing clone method reads as "cloned".
    if (destination.isMac())
        return u"Its git work tree is committed and pushed to `" + branch + u"` on " + plan.source
               + u", then fetched back into this case's own folder on this computer.";
    return u"Its git work tree is committed and pushed to `" + branch + u"`, then "
           + clonePhrase(repo.cloneVia().value_or(RepoTransport::CloneMethod::clone)) + u" on "
           + targetName(plan.target) + u'.';
}

QString MoveSessionSheetModel::realizationNote(const moves::MovePlan& plan)
{
    return u"Realized there as: " + realizationPhrase(plan.materialization.targetRealization) + u'.';
}

std::optional<QString> MoveSessionSheetModel::burrowkitNote(const moves::MovePlan& plan,
                                                            const runtime::MoveDestination& destination)
{
    // This computer's own manifest never offers Burrowkit, so a move here never shows it.
    const Kind realization = plan.materialization.targetRealization;
    // Both conditions are needed for the note: a case realized as a plain directory on a host with
    // Burrowkit gets it, while a burrowkit lease, or a host without Burrowkit, does not.
    if (realization == Kind::burrowkit || !destination.manifest().hasBurrowkit())
        return std::nullopt;
    return targetName(plan.target, true) + u" offers Burrowkit, but this case is being realized as "
           + realizationPhrase(realization)
           + u" instead \u2014 its checkout is already on that host.";
}

QString MoveSessionSheetModel::rebuildsNote(const QStringList& rebuilds)
{
    // `first(n)` requires n to be no larger than the list, hence the `min`. Ten entries give eight
    // names followed by ", …"; exactly eight give no ellipsis, and an empty list gives an empty
    // text.
    QString out = rebuilds.first(std::min(rebuilds.size(), kRebuildsShown)).join(u", ");
    if (rebuilds.size() > kRebuildsShown)
        out += u", \u2026";
    return out;
}

QString MoveSessionSheetModel::stepMark(moves::MovePhase phase)
{
    // The filled mark covers every phase other than `preConfirmation`. The closing note of the
    // steps section explains "●" to the user, so the two must change together.
    return phase == moves::MovePhase::preConfirmation ? QStringLiteral("\u25CB") : QStringLiteral("\u25CF");
}

QList<MoveSessionSheetModel::PlanSection> MoveSessionSheetModel::planSections(const moves::MovePlan& plan,
                                                                              const runtime::MoveDestination& destination,
                                                                              RemoteImageReadiness readiness)
{
    QList<PlanSection> out;
    out.append(PlanSection{QStringLiteral("The worker image"), {note(imageNote(destination, readiness))}});

    PlanSection workspace{kWorkspaceSection,
                          {note(repositoryNote(plan, destination)), note(realizationNote(plan))}};
    if (const std::optional<QString> burrowkit = burrowkitNote(plan, destination))
        workspace.lines.append(note(*burrowkit));
    out.append(std::move(workspace));

    out.append(PlanSection{QStringLiteral("What continues"),
                {note(u"The conversation. " + targetName(plan.target, true)
                      + u" starts a FRESH agent process \u2014 nothing of the old one moves \u2014 and Quillmar "
                        u"reconstructs the session's context for it from the durable record: the goal, what was said, "
                        u"what is unfinished, and where the files are. You can pick up mid-thought.")}});

    // The direction decides what is listed. Towards this computer nothing is shipped and no
    // rebuild section is added; towards a host the shipped files are listed one by one, followed
    // by what is rebuilt there.
    if (destination.isMac()) {
        out.append(PlanSection{QStringLiteral("What travels"),
                     {note(QStringLiteral("Nothing is copied. This case's folder \u2014 its manifests, your documents, "
                                          "its memory and its brief \u2014 never left this computer; only the work "
                                          "tree is fetched back.")),
                      note(u"Deliverables the worker wrote into its outbox on " + plan.source
                           + u" stay there. Work committed to the repository comes back with the branch.")}});
    } else {
        const QList<moves::ShipItem>& ships = plan.materialization.ships;
        // Only a count of one takes the singular: 1 gives "(1 file)", 3 gives "(3 files)" and 0
        // gives "(0 files)", with a note in place of the list.
        PlanSection travels{u"What travels (" + QString::number(ships.size())
                                + (ships.size() == 1 ? QStringLiteral(" file)") : QStringLiteral(" files)")),
                            {}};
        if (ships.isEmpty())
            travels.lines.append(note(QStringLiteral("Nothing beyond the repository itself.")));
        for (const moves::ShipItem& item : ships)
            travels.lines.append(PlanLine{PlanLine::Kind::ship, u"\u2022 " + item.path, {}});
        out.append(std::move(travels));
        out.append(PlanSection{QStringLiteral("What rebuilds there"),
                    {note(rebuildsNote(plan.materialization.rebuilds)),
                     note(QStringLiteral("Caches never travel, so the first move onto a host is slow."))}});
    }

    PlanSection steps{QStringLiteral("Steps"), {}};
    for (const moves::MoveStepSpec& spec : plan.steps)
        steps.lines.append(PlanLine{PlanLine::Kind::step, moves::title(spec.step), stepMark(spec.phase)});
    // Added after the loop so that it closes the section, below the marks it explains.
    steps.lines.append(note(u"Nothing on this computer is given up until " + targetName(plan.target)
                            + u" confirms it holds the workspace (steps marked \u25CF). Stopping before then leaves "
                              u"this case runnable here."));
    out.append(std::move(steps));
    return out;
}

QString MoveSessionSheetModel::progressLine(const moves::MoveProgress& progress)
{
    return QString::number(progress.index) + u'/' + QString::number(progress.total) + u" \u00B7 " + progress.title;
}

QString MoveSessionSheetModel::phaseCaption(moves::MovePhase phase, const runtime::MoveDestination& destination)
{
    // Decides the promise made to the user: only before confirmation may the text say that the
    // move can still be undone.
    if (phase == moves::MovePhase::preConfirmation)
        return QStringLiteral("Still reversible \u2014 nothing has been given up here.");
    return destinationName(destination) + u" has confirmed it holds the workspace.";
}

QString MoveSessionSheetModel::outcomeTitle(const runtime::MoveDestination& destination, const QString& movedTo)
{
    if (destination.isMac())
        return QStringLiteral("Running here again.");
    // Uses the host the outcome reported, not the destination's name; on this computer `movedTo`
    // isn't read at all.
    return u"Running on " + movedTo + u'.';
}

QString MoveSessionSheetModel::outcomeCaption(const runtime::MoveDestination& destination)
{
    const QString lead =
        QStringLiteral("This case is unchanged \u2014 same worker, same tasks, same history. Its workspace ");
    if (destination.isMac())
        return lead
               + u"is realized on this computer again, and the host it was on has let go of the work tree it was "
                 u"holding.";
    return lead + u"is now realized on that host.";
}

QString MoveSessionSheetModel::stopTitle(const moves::MoveAbort& abort)
{
    // The step's title is lower-cased as a whole to sit inside the sentence, so a name with
    // capitals in it would lose them as well.
    return u"Stopped at " + text::lowercased(moves::title(abort.step));
}

MoveSessionSheetModel::StopMark MoveSessionSheetModel::stopMark(const moves::MoveAbort& abort)
{
    if (abort.restartableAtSource)
        return {QStringLiteral("arrow.uturn.backward"), ui::QMColor::attention};
    return {QStringLiteral("checkmark.circle"), ui::QMColor::positive};
}

} // namespace quillmar::sessionviews

#include "moc_MoveSessionSheetModel.cpp"

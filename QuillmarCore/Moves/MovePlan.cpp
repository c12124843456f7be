/*
 * Describes a move as an ordered list of steps in two phases, split by the confirmation. A plan
 * answers questions about its own `steps` by filtering or searching that list, and supplies the
 * audit fields and summary that the journal functions pass on. `MoveContract::steps` holds the
 * fixed table of steps with the text that tells what each leaves behind.
 */
#include "QuillmarCore/Moves/MovePlan.h"

#include "QuillmarCore/Moves/MoveJournal.h"

namespace quillmar::moves {

namespace {

// Keeps the order of `specs`, so the callers get the steps in the sequence the plan lists them.
// The result is empty when no step has the phase.
QList<MoveStep> stepsOfPhase(const QList<MoveStepSpec>& specs, MovePhase phase)
{
    QList<MoveStep> steps;
    for (const MoveStepSpec& spec : specs) {
        if (spec.phase == phase)
            steps.append(spec.step);
    }
    return steps;
}

} // namespace

// The release title sits after the switch so that every path returns a string. A newly added step
// needs its own case, or it would be shown with the release title.
QString title(MoveStep step)
{
    switch (step) {
    case MoveStep::prepare:
        return QStringLiteral("Preparing the worker image on the host");
    case MoveStep::freeze:
        return QStringLiteral("Freezing the worker and pushing its branch");
    case MoveStep::materialize:
        return QStringLiteral("Materializing the workspace on the host");
    case MoveStep::rebind:
        return QStringLiteral("Rebinding the worker to its new host");
    case MoveStep::resume:
        return QStringLiteral("Starting the worker there and resuming");
    case MoveStep::release:
        break;
    }
    return QStringLiteral("Releasing the old workspace");
}

QList<MoveStep> MovePlan::preConfirmationSteps() const
{
    return stepsOfPhase(steps, MovePhase::preConfirmation);
}

QList<MoveStep> MovePlan::postConfirmationSteps() const
{
    return stepsOfPhase(steps, MovePhase::postConfirmation);
}

// Returns a copy of the first match, or nothing when the plan does not list the step, so callers
// must handle its absence.
std::optional<MoveStepSpec> MovePlan::spec(MoveStep step) const
{
    for (const MoveStepSpec& candidate : steps) {
        if (candidate.step == step)
            return candidate;
    }
    return std::nullopt;
}

// The key names come from `MoveJournal::Field`, which keeps a single spelling of each, and
// `MoveJournal::fields` returns this map as it is. Renaming a key there changes the canonical text
// as well.
StringMap MovePlan::auditFields() const
{
    return {
        {MoveJournal::Field::action.toString(), MoveJournal::action.toString()},
        {MoveJournal::Field::sessionID.toString(), sessionID.description()},
        {MoveJournal::Field::workerID.toString(), workerID.description()},
        {MoveJournal::Field::from.toString(), source},
        {MoveJournal::Field::to.toString(), target},
        {MoveJournal::Field::invokedBy.toString(), invokedBy},
    };
}

// Static, so a summary can be made from two host names without a plan. Both names go in unchanged:
// "laptop" and "box" give "moved: laptop → box".
QString MovePlan::movedSummary(const QString& source, const QString& target)
{
    return u"moved: " + source + u" \u2192 " + target;
}

namespace MoveContract {

const QList<MoveStepSpec>& steps()
{
    // Built once on the first call and kept until the program ends, so the returned reference
    // stays valid. The order carries meaning: prepare, freeze and materialize come before the
    // confirmation, and rebind, resume and release after it. Each text describes the state if the
    // move stops at that step, so it must be revised when the step's effects change. Up to
    // materialize the session can restart where it was; at release the work already runs on the
    // target, and that entry alone ends in false.
    static const QList<MoveStepSpec> table{
        {MoveStep::prepare, MovePhase::preConfirmation,
         QStringLiteral("Nothing has been stopped and nothing has been copied \u2014 the session is still running here, "
                        "untouched. The target may hold a partly built image and the layers it did finish, which Docker "
                        "owns and reuses if you move again."),
         true},
        {MoveStep::freeze, MovePhase::preConfirmation,
         QStringLiteral("The execution instance is stopped and the lease branch may already be pushed. The source "
                        "workspace and every Quillmar record are untouched, and the session restarts where it was."),
         true},
        {MoveStep::materialize, MovePhase::preConfirmation,
         QStringLiteral("The target may hold a partial clone or an allocated worktree lease, which that host owns and "
                        "prunes. Nothing on this computer changed and the source realization is still held, so the "
                        "session restarts where it was."),
         true},
        {MoveStep::rebind, MovePhase::postConfirmation,
         QStringLiteral("The worker record still names the source host, so nothing the user sees has moved. The "
                        "target's realization is allocated but bound to no worker; it is released by its own lease TTL "
                        "or the next reconcile."),
         true},
        {MoveStep::resume, MovePhase::postConfirmation,
         QStringLiteral("The worker is bound to the target and idle, and its run is unresumed \u2014 it surfaces the way "
                        "any unresumable run does, as something needing you. The source realization has NOT been "
                        "released, so the session can be moved back or restarted there."),
         true},
        {MoveStep::release, MovePhase::postConfirmation,
         QStringLiteral("The move already succeeded: the work is running on the target and the lease points there. The "
                        "source realization lingers until its TTL expires or the next reconcile prunes it, which costs "
                        "disk and never correctness."),
         false},
    };
    return table;
}

} // namespace MoveContract

} // namespace quillmar::moves

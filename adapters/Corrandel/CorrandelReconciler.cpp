/*
 * Turns the sorted panes of one server into an ordered list of actions without performing them.
 * CorrandelReconciler::plan() reduces the desired surfaces to a set of IDs and passes it to
 * Internal::planFor(), which looks up the liveness of each wanted pane and appends the actions
 * group by group. The plan's queries read that list back: actionsOf() picks out one kind of
 * action, and summary() counts the kinds by variant index.
 */
#include "adapters/Corrandel/CorrandelReconciler.h"

namespace quillmar::corrandel {

namespace {

// Copies out the actions that hold a Case, in plan order; the alternative is chosen by type, so
// its position in Value does not matter here.
template <typename Case>
QList<Case> actionsOf(const QList<CorrandelReconcileAction>& actions)
{
    QList<Case> found;
    for (const CorrandelReconcileAction& action : actions)
        if (const Case* item = std::get_if<Case>(&action.value))
            found.append(*item);
    return found;
}

} // namespace

bool CorrandelPaneLiveness::hostsMarker(const CorrandelPaneProcessInfo& info, const QString& marker)
{
    // contains() is true for an empty string, so without this check a pane with any foreground
    // process would seem to host the marker.
    if (marker.isEmpty())
        return false;
    for (const CorrandelProcess& process : info.foregroundProcesses) {
        if (process.name.contains(marker))
            return true;
        for (const QString& argument : process.argv)
            if (argument.contains(marker))
                return true;
    }
    return false;
}

bool CorrandelReconcileAction::changesSurface() const
{
    // isSettled() rests on this test: a new kind of action that starts something on the server has
    // to be added here.
    return std::holds_alternative<Create>(value) || std::holds_alternative<Respawn>(value);
}

bool CorrandelReconcilePlan::isSettled() const
{
    for (const CorrandelReconcileAction& action : actions)
        if (action.changesSurface())
            return false;
    // Reached by an empty plan too, and by one that only reuses, preserves, reports or leaves
    // alone.
    return true;
}

QList<CorrandelSurfaceID> CorrandelReconcilePlan::creates() const
{
    QList<CorrandelSurfaceID> surfaces;
    for (const CorrandelReconcileAction::Create& create : actionsOf<CorrandelReconcileAction::Create>(actions))
        surfaces.append(create.surface);
    return surfaces;
}

QList<CorrandelReconcileAction::Respawn> CorrandelReconcilePlan::respawns() const
{
    return actionsOf<CorrandelReconcileAction::Respawn>(actions);
}

QList<CorrandelReconcileAction::Report> CorrandelReconcilePlan::orphans() const
{
    return actionsOf<CorrandelReconcileAction::Report>(actions);
}

QList<CorrandelReconcileAction::Preserve> CorrandelReconcilePlan::preserved() const
{
    return actionsOf<CorrandelReconcileAction::Preserve>(actions);
}

QString CorrandelReconcilePlan::summary() const
{
    // Counted in the order of the cases, which is the order of the words.
    qsizetype counts[std::variant_size_v<CorrandelReconcileAction::Value>] = {};
    // index() is the position of the case in Value. Two Reuse and one Create fill the counts as 2,
    // 0, 0, 1, 0, 0, shown as "2 reuse", "0 respawn", "0 unknown", "1 create" and so on.
    for (const CorrandelReconcileAction& action : actions)
        ++counts[action.value.index()];
    return QStringLiteral("%1 reuse \u00b7 %2 respawn \u00b7 %3 unknown \u00b7 %4 create \u00b7 %5 orphan \u00b7 %6 foreign")
        .arg(counts[0])
        .arg(counts[1])
        .arg(counts[2])
        .arg(counts[3])
        .arg(counts[4])
        .arg(counts[5]);
}

CorrandelReconcilePlan CorrandelReconciler::plan(const QList<DesiredWorkerSurface>& desired,
                                                 const QList<CorrandelWorkerPane>& matched,
                                                 const QList<CorrandelWorkerPane>& orphaned,
                                                 const QList<CorrandelPane>& foreign,
                                                 const QList<CorrandelSurfaceID>& absent,
                                                 const CorrandelLivenessMap& liveness)
{
    // A surface listed twice in `desired` counts once.
    QSet<CorrandelSurfaceID> wanted;
    wanted.reserve(desired.size());
    for (const DesiredWorkerSurface& surface : desired)
        wanted.insert(surface.surface());
    return Internal::planFor(wanted, matched, orphaned, foreign, absent, liveness);
}

CorrandelReconcilePlan Internal::planFor(const QSet<CorrandelSurfaceID>& wanted, const QList<CorrandelWorkerPane>& matched,
                                         const QList<CorrandelWorkerPane>& orphaned, const QList<CorrandelPane>& foreign,
                                         const QList<CorrandelSurfaceID>& absent, const CorrandelLivenessMap& liveness)
{
    CorrandelReconcilePlan plan;
    // An upper bound, since entries nobody wants are skipped below.
    plan.actions.reserve(matched.size() + absent.size() + orphaned.size() + foreign.size());
    for (const CorrandelWorkerPane& worker : matched) {
        if (!wanted.contains(worker.surface))
            continue;
        // A pane without a verdict has to read as unknown. A plain value() lookup would answer
        // with alive, the enum's zero value, and the pane would be reused without a probe.
        const auto verdict = liveness.constFind(worker.pane.paneID);
        const CorrandelLiveness state = verdict == liveness.constEnd() ? CorrandelLiveness::unknown : *verdict;
        switch (state) {
        case CorrandelLiveness::alive:
            plan.actions.append(CorrandelReconcileAction::reuse(worker.surface, worker.pane.paneID));
            break;
        case CorrandelLiveness::dead:
            plan.actions.append(CorrandelReconcileAction::respawn(worker.surface, worker.pane.paneID, worker.pane.tabID));
            break;
        case CorrandelLiveness::unknown:
            plan.actions.append(CorrandelReconcileAction::preserve(worker.surface, worker.pane.paneID));
            break;
        }
    }
    for (const CorrandelSurfaceID& surface : absent)
        if (wanted.contains(surface))
            plan.actions.append(CorrandelReconcileAction::create(surface));
    // Orphans and foreign panes are not compared with `wanted`; the caller's sorting is taken as
    // it is.
    for (const CorrandelWorkerPane& orphan : orphaned)
        plan.actions.append(CorrandelReconcileAction::report(orphan.surface, orphan.pane.paneID));
    for (const CorrandelPane& pane : foreign)
        plan.actions.append(CorrandelReconcileAction::leaveAlone(pane.paneID));
    return plan;
}

} // namespace quillmar::corrandel

#include "adapters/Corrandel/CorrandelTopology.h"

#include <QSet>

#include <type_traits>

namespace quillmar::corrandel {

CorrandelTopologyReport::CorrandelTopologyReport(QList<CorrandelWorkerPane> matched,
                                                 QList<CorrandelWorkerPane> orphanedPanes,
                                                 QList<CorrandelPane> foreignPanes, const QList<WorkerID>& absentWorkers)
    : matched(std::move(matched)), orphanedPanes(std::move(orphanedPanes)), foreignPanes(std::move(foreignPanes))
{
    absentSurfaces.reserve(absentWorkers.size());
    for (const WorkerID& worker : absentWorkers)
        absentSurfaces.append(CorrandelSurfaceID(worker, CorrandelSurfaceID::mainTab));
}

QList<WorkerID> CorrandelTopologyReport::absentWorkers() const
{
    QList<WorkerID> workers;
    workers.reserve(absentSurfaces.size());
    for (const CorrandelSurfaceID& surface : absentSurfaces)
        workers.append(surface.worker);
    return workers;
}

QString CorrandelTopologyReport::summary() const
{
    return QStringLiteral("%1 matched \u00b7 %2 orphaned \u00b7 %3 absent \u00b7 %4 foreign")
        .arg(matched.size())
        .arg(orphanedPanes.size())
        .arg(absentSurfaces.size())
        .arg(foreignPanes.size());
}

CorrandelTopologyReport CorrandelTopology::classify(const QList<CorrandelPane>& panes,
                                                    const QList<CorrandelSurfaceID>& expected)
{
    const QSet<CorrandelSurfaceID> wanted(expected.begin(), expected.end());
    QSet<CorrandelSurfaceID> seen;
    CorrandelTopologyReport report;
    for (const CorrandelPane& pane : panes) {
        std::optional<CorrandelSurfaceID> surface = CorrandelPaneLabel::parse(pane.label);
        if (!surface) {
            report.foreignPanes.append(pane);
        } else if (wanted.contains(*surface)) {
            seen.insert(*surface);
            report.matched.append(CorrandelWorkerPane(std::move(*surface), pane));
        } else {
            report.orphanedPanes.append(CorrandelWorkerPane(std::move(*surface), pane));
        }
    }
    for (const CorrandelSurfaceID& surface : expected)
        if (!seen.contains(surface))
            report.absentSurfaces.append(surface);
    return report;
}

std::optional<QString> CorrandelSurfaceState::paneID() const
{
    return std::visit(
        [](const auto& state) -> std::optional<QString> {
            if constexpr (std::is_same_v<std::decay_t<decltype(state)>, Absent>)
                return std::nullopt;
            else
                return state.paneID;
        },
        value);
}

QString CorrandelSurfaceState::caption() const
{
    switch (value.index()) {
    case 0:
        return QStringLiteral("terminal attached");
    case 1:
        return QStringLiteral("surface idle \u2014 no process");
    case 2:
        return QStringLiteral("surface unreadable");
    default:
        return QStringLiteral("no terminal surface");
    }
}

qsizetype HostSurfaceReport::attachedCount() const
{
    qsizetype count = 0;
    for (const HostSurfaceRow& row : rows)
        if (row.state.isAttached())
            ++count;
    return count;
}

bool HostSurfaceReport::needsAttention() const
{
    if (!orphans.isEmpty())
        return true;
    for (const HostSurfaceRow& row : rows)
        if (!row.state.isAttached())
            return true;
    return false;
}

HostSurfaceReport CorrandelSurfaceProjection::report(const QList<HostWorkerSubject>& subjects,
                                                     const QList<CorrandelWorkerPane>& matched,
                                                     const QList<CorrandelWorkerPane>& orphaned,
                                                     const QList<CorrandelPane>& foreign,
                                                     const QList<CorrandelSurfaceID>& absent,
                                                     const CorrandelLivenessMap& liveness)
{
    QList<DesiredWorkerSurface> desired;
    desired.reserve(subjects.size());
    for (const HostWorkerSubject& subject : subjects) {
        DesiredWorkerSurface surface;
        surface.worker = subject.worker;
        surface.tab = subject.tab;
        surface.cwd = subject.workspacePath.value_or(QString());
        surface.processMarker = subject.processMarker;
        desired.append(std::move(surface));
    }
    const CorrandelReconcilePlan plan = CorrandelReconciler::plan(desired, matched, orphaned, foreign, absent, liveness);
    HostSurfaceReport report = project(subjects, plan.actions);

    QHash<QString, std::optional<QString>> folders;
    folders.reserve(orphaned.size());
    for (const CorrandelWorkerPane& orphan : orphaned)
        if (!folders.contains(orphan.pane.paneID)) // the first pane of a repeated ID wins
            folders.insert(orphan.pane.paneID, orphan.pane.cwd);
    for (HostOrphanRow& row : report.orphans)
        row.cwd = folders.value(row.paneID);
    return report;
}

HostSurfaceReport CorrandelSurfaceProjection::project(const QList<HostWorkerSubject>& subjects,
                                                      const QList<CorrandelReconcileAction>& actions)
{
    QHash<CorrandelSurfaceID, CorrandelSurfaceState> states;
    HostSurfaceReport report;
    for (const CorrandelReconcileAction& action : actions) {
        if (const auto* reuse = std::get_if<CorrandelReconcileAction::Reuse>(&action.value)) {
            states.insert(reuse->surface, CorrandelSurfaceState::attached(reuse->paneID));
        } else if (const auto* respawn = std::get_if<CorrandelReconcileAction::Respawn>(&action.value)) {
            states.insert(respawn->surface, CorrandelSurfaceState::stale(respawn->paneID));
        } else if (const auto* preserve = std::get_if<CorrandelReconcileAction::Preserve>(&action.value)) {
            states.insert(preserve->surface, CorrandelSurfaceState::unobserved(preserve->paneID));
        } else if (const auto* create = std::get_if<CorrandelReconcileAction::Create>(&action.value)) {
            states.insert(create->surface, CorrandelSurfaceState::absent());
        } else if (const auto* orphan = std::get_if<CorrandelReconcileAction::Report>(&action.value)) {
            report.orphans.append(HostOrphanRow{orphan->orphan.worker, orphan->orphan.tab, orphan->paneID, std::nullopt});
        } else {
            ++report.foreignPaneCount;
        }
    }
    report.rows = rows(subjects, states);
    return report;
}

QList<HostSurfaceRow> CorrandelSurfaceProjection::rows(const QList<HostWorkerSubject>& subjects,
                                                       const QHash<CorrandelSurfaceID, CorrandelSurfaceState>& states)
{
    QList<HostSurfaceRow> rows;
    rows.reserve(subjects.size());
    for (const HostWorkerSubject& subject : subjects) {
        const auto found = states.constFind(subject.surface());
        rows.append(HostSurfaceRow{subject, found == states.constEnd() ? CorrandelSurfaceState::absent() : *found});
    }
    return rows;
}

} // namespace quillmar::corrandel

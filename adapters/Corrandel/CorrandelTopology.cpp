#include "adapters/Corrandel/CorrandelTopology.h"

#include <QSet>

#include <type_traits>
#include <vector>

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
    // Each distinct expected surface gets a slot; a matched pane marks its slot seen, so the
    // absent pass needs no second hashing of the expected list.
    QHash<CorrandelSurfaceID, qsizetype> slots;
    slots.reserve(expected.size());
    QList<qsizetype> slotOf;
    slotOf.reserve(expected.size());
    for (const CorrandelSurfaceID& surface : expected) {
        const qsizetype before = slots.size();
        qsizetype& slot = slots[surface];
        if (slots.size() != before)
            slot = before;
        slotOf.append(slot);
    }
    std::vector<bool> seen(size_t(slots.size()), false);

    // Labels first, then the lists at their final sizes: a list that grows moves its panes.
    enum class Kind : char { foreign, matched, orphaned };
    std::vector<std::optional<CorrandelSurfaceID>> surfaces;
    surfaces.reserve(size_t(panes.size()));
    std::vector<Kind> kinds;
    kinds.reserve(size_t(panes.size()));
    qsizetype counts[3] = {};
    for (const CorrandelPane& pane : panes) {
        std::optional<CorrandelSurfaceID> surface = CorrandelPaneLabel::parse(pane.label);
        Kind kind = Kind::foreign;
        if (surface) {
            const auto slot = slots.constFind(*surface);
            kind = slot == slots.constEnd() ? Kind::orphaned : Kind::matched;
            if (kind == Kind::matched)
                seen[size_t(*slot)] = true;
        }
        ++counts[int(kind)];
        kinds.push_back(kind);
        surfaces.push_back(std::move(surface));
    }

    CorrandelTopologyReport report;
    report.foreignPanes.reserve(counts[int(Kind::foreign)]);
    report.matched.reserve(counts[int(Kind::matched)]);
    report.orphanedPanes.reserve(counts[int(Kind::orphaned)]);
    for (qsizetype i = 0; i < panes.size(); ++i) {
        switch (kinds[size_t(i)]) {
        case Kind::foreign:
            report.foreignPanes.append(panes[i]);
            break;
        case Kind::matched:
            report.matched.emplaceBack(std::move(*surfaces[size_t(i)]), panes[i]);
            break;
        case Kind::orphaned:
            report.orphanedPanes.emplaceBack(std::move(*surfaces[size_t(i)]), panes[i]);
            break;
        }
    }
    for (qsizetype i = 0; i < expected.size(); ++i)
        if (!seen[size_t(slotOf[i])])
            report.absentSurfaces.append(expected[i]);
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
    // The subjects are the desired surfaces; the plan looks only at their IDs, so the
    // surfaces' folders, markers and commands need not be built.
    QSet<CorrandelSurfaceID> desired;
    desired.reserve(subjects.size());
    for (const HostWorkerSubject& subject : subjects)
        desired.insert(subject.surface());
    const CorrandelReconcilePlan plan = Internal::planFor(desired, matched, orphaned, foreign, absent, liveness);
    HostSurfaceReport report = project(subjects, plan.actions);

    // The plan reports the orphaned panes one each, in their order, so orphan row i is the
    // report of orphaned pane i; under a repeated pane ID the first pane's folder stands.
    QHash<QString, std::optional<QString>> folders;
    folders.reserve(orphaned.size());
    for (qsizetype i = 0; i < orphaned.size() && i < report.orphans.size(); ++i) {
        const qsizetype before = folders.size();
        std::optional<QString>& folder = folders[orphaned[i].pane.paneID];
        if (folders.size() != before)
            folder = orphaned[i].pane.cwd;
        report.orphans[i].cwd = folder;
    }
    return report;
}

HostSurfaceReport CorrandelSurfaceProjection::project(const QList<HostWorkerSubject>& subjects,
                                                      const QList<CorrandelReconcileAction>& actions)
{
    QHash<CorrandelSurfaceID, CorrandelSurfaceState> states;
    states.reserve(subjects.size());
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

#pragma once
// The plan file a planning worker leaves in its outbox ("quillmar-plan.json"), applied at the
// end of the worker's turn: where the plan belongs (the goal it was asked to plan, or a crew
// member's own step), which catalogue jobs its steps name, the steps as child tasks, and for
// a crew the members to start. A plan that cannot be applied is set aside as
// "quillmar-plan.refused.json" with the reason in the log.
//
// Where it is stricter than the plain rule: the file is read only as a regular file reached
// without a link, of at most 1 MiB (a larger one is set aside); an applied file is renamed to
// "quillmar-plan.applied.json" before it is removed, and one that can be neither renamed nor
// removed is remembered by its content for its worker and never applied twice.
//
// Main thread only; nothing here throws.

#include "QuillmarCompanion/Runtime/Ports/IPlannerPlans.h"
#include "QuillmarCompanion/Runtime/Ports/ISquads.h"

#include "QuillmarCore/Sessions/SessionManager.h"
#include "QuillmarCore/Tasks/SquadDelegation.h"
#include "QuillmarCore/Tasks/TaskPlanEmission.h"

#include "models/Coding/TypedID.h"
#include "models/Jobs/Squad.h"
#include "models/Sessions/WorkTask.h"
#include "models/Workers/Worker.h"

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace quillmar {
class Clock;
} // namespace quillmar

namespace quillmar::runtime {

class ICatalogJobs;
class ICatalogMirror;
class IFleet;

// Where a plan's steps go.
struct SquadPlanTarget {
    WorkTask task;
    // The crew the plan feeds; none for a plain planner.
    std::optional<Squad> squad;
    std::optional<Worker> planner;
    // 1 for a lead or plain planner; a planning crew member's depth otherwise.
    qint64 depth = 1;
    bool isSubPlanner = false;
    // Per role, the highest member ordinal the case's tasks already use.
    QMap<QString, qint64> seatOffsets;
};

class PlannerPlanFiles final : public IPlannerPlans {
public:
    struct Ports {
        std::function<std::shared_ptr<sessions::SessionManager>()> sessions;
        QPointer<IFleet> fleet;
        std::function<std::shared_ptr<ICatalogMirror>()> catalog;
        std::shared_ptr<ICatalogJobs> jobs;
        // The crews: the bound and the crew start.
        std::function<std::shared_ptr<ISquads>()> squads;
        // The squad of the job contract the task names; none for a plain goal.
        std::function<QCoro::Task<std::optional<Squad>>(WorkTask)> contractSquad;
        // The case's crew job: its squad and root task.
        std::function<QCoro::Task<std::optional<std::pair<Squad, WorkTask>>>(WorkSessionID)> squadRootTask;
        // Moves a plan that was not applied aside as "quillmar-plan.refused.json" and logs the
        // reason. Empty: the reason is logged and the file stays.
        std::function<void(const QString& planFile, const QString& reason)> setAside;
        // Takes an applied plan file away: renamed to "quillmar-plan.applied.json", then
        // removed; false while it is still there under either name. Empty: `retireAppliedFile`.
        std::function<bool(const QString& planFile)> retireApplied;
    };

    inline static const QString kAppliedFileName = QStringLiteral("quillmar-plan.applied.json");

    explicit PlannerPlanFiles(const Clock& clock);

    [[nodiscard]] Ports& ports() { return m_ports; }

    QCoro::Task<PlannerPlanOutcome> applyPlannerPlan(WorkerID worker, QString outbox) override;
    QCoro::Task<std::optional<SquadPlanTarget>> squadPlanTarget(WorkerID worker);
    QCoro::Task<QHash<QString, tasks::ResolvedPlanJob>> resolvePlanJobs(QList<tasks::TaskPlanEmission::Step> steps);
    [[nodiscard]] static QHash<QString, sessions::SessionManager::SquadStepBinding>
    planSeats(const QList<tasks::TaskPlanEmission::Step>& steps, const Squad& squad, const SquadPlanTarget& target);
    // Renames the applied file, then removes it; false when it is still there under either name.
    [[nodiscard]] static bool retireAppliedFile(const QString& planFile);
    // Each assignment's ordinal raised by its role's seat offset (0 for a role without one), at
    // least 1; the list keeps its order.
    [[nodiscard]] static QList<tasks::SquadDelegation::Assignment>
    offsetAssignmentOrdinals(QList<tasks::SquadDelegation::Assignment> assignments,
                             const QMap<QString, qint64>& offsets);

private:
    [[nodiscard]] std::shared_ptr<sessions::SessionManager> sessions() const;
    [[nodiscard]] std::optional<Worker> listedWorker(const WorkerID& id) const;
    void setAside(const QString& planFile, const QString& reason) const;

    const Clock& m_clock;
    Ports m_ports;
    // The content hash of an applied plan file that could be neither renamed nor removed.
    QHash<WorkerID, QByteArray> m_stuckPlans;
};

} // namespace quillmar::runtime

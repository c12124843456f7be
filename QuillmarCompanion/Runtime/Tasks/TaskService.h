#pragma once
// The runtime's side of preparing a task's run: the brief a workflow run's worker reads, written
// as "AGENTS.md" into the run's own folder under the staging root, which the container spawn
// mounts read-only at "/app/brief".
//
// It also keeps the command jobs running on this computer, each under its task (MacJobs.cpp):
// their progress becomes the task's runtime note, at most once a second, and a cancelled task's
// job is stopped.
//
// Main thread only; the disk is written synchronously. The brief's text is never logged.

#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/Ports/IMacJobRunner.h"
#include "QuillmarCompanion/Runtime/Ports/IMacJobs.h"
#include "QuillmarCompanion/Runtime/Support/LateBound.h"

#include "QuillmarCore/Automation/AutomationProcessRunner.h"
#include "QuillmarCore/Workspaces/WorkflowBrief.h"

#include "models/Coding/TypedID.h"
#include "models/Foundation/Date.h"

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace quillmar {
class Clock;
}

namespace quillmar::runtime {

class RuntimeStores;

class TaskService final : public QObject, public IMacJobs {
public:
    struct Deps {
        // Application Support; empty when the system lists none (the temporary folder then).
        QString applicationSupport;
        // The jobs on this computer: the time their progress is stamped with (none: the
        // system's), the stores whose session manager takes the notes, and the fleet that
        // sends the refreshed view.
        const Clock* clock = nullptr;
        LateBound<RuntimeStores> stores{QStringLiteral("TaskService.stores")};
        LateBound<IFleet> fleet{QStringLiteral("TaskService.fleet")};
    };

    explicit TaskService(Deps deps, QObject* parent = nullptr);

    // The staging root's folder "workflow-<run, upper-case UUID>__brief".
    [[nodiscard]] QString workflowBriefFolder(const QUuid& runID) const;

    // Writes the brief composed from `text` and its origin to "AGENTS.md" in the run's brief
    // folder (made with its parents, an older file replaced). A blank text writes nothing; a
    // failure is logged as "couldn't stage AGENTS.md: <why>" and the run goes on without it.
    void stageWorkflowBrief(const QString& text, const workspaces::WorkflowBrief::Origin& origin,
                            const QUuid& runID) const;

    // --- Jobs run on this computer (MacJobs.cpp).
    [[nodiscard]] Deps& ports() { return m_deps; }
    [[nodiscard]] QStringList unboundPorts() const;

    // The runner of each job running here, by its task; a later runner for a task replaces
    // the earlier one.
    [[nodiscard]] const QHash<WorkTaskID, automation::AutomationProcessRunner>& runningMacJobs() const
    {
        return m_runningMacJobs;
    }
    void addRunningMacJob(const WorkTaskID& task, automation::AutomationProcessRunner runner);
    // The job ended by itself: its entry and its progress stamp go, nothing is stopped.
    void finishMacJob(const WorkTaskID& task);
    // When progress was last written for each task.
    [[nodiscard]] const QHash<WorkTaskID, Date>& macJobProgressNotedAt() const { return m_macJobProgressNotedAt; }

    // Writes "Running on this computer…" with the percentage (when determinate) and the
    // detail as the task's runtime note and sends the refreshed view; a report less than a
    // second after the last written one is dropped unless it is a determinate 1.0 or more.
    // Nothing before the session manager is open.
    QCoro::Task<void> noteMacJobProgress(WorkTaskID task, double fraction, bool indeterminate,
                                         std::optional<QString> detail);
    // Takes the task's job out of the running ones and cancels its runner (its process group
    // is stopped); false when no job of the task runs here.
    bool cancelMacJob(const WorkTaskID& task);
    bool cancelRunningMacJob(const WorkTaskID& task) override { return cancelMacJob(task); }
    // Points a job's launch and progress hooks here: its runner is kept under the task while
    // it runs, its stages become the task's note.
    void watchMacJob(const WorkTaskID& task, MacJobRequest& request);

private:
    [[nodiscard]] Date now() const;

    Deps m_deps;
    QHash<WorkTaskID, automation::AutomationProcessRunner> m_runningMacJobs;
    QHash<WorkTaskID, Date> m_macJobProgressNotedAt;
};

} // namespace quillmar::runtime

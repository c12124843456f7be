#pragma once
// The runtime's side of preparing a task's run: the brief a workflow run's worker reads, written
// as "AGENTS.md" into the run's own folder under the staging root, which the container spawn
// mounts read-only at "/app/brief".
//
// Main thread only; the disk is written synchronously. The brief's text is never logged.

#include "QuillmarCore/Workspaces/WorkflowBrief.h"

#include <QObject>
#include <QString>
#include <QUuid>

namespace quillmar::runtime {

class TaskService final : public QObject {
public:
    struct Deps {
        // Application Support; empty when the system lists none (the temporary folder then).
        QString applicationSupport;
    };

    explicit TaskService(Deps deps, QObject* parent = nullptr);

    // The staging root's folder "workflow-<run, upper-case UUID>__brief".
    [[nodiscard]] QString workflowBriefFolder(const QUuid& runID) const;

    // Writes the brief composed from `text` and its origin to "AGENTS.md" in the run's brief
    // folder (made with its parents, an older file replaced). A blank text writes nothing; a
    // failure is logged as "couldn't stage AGENTS.md: <why>" and the run goes on without it.
    void stageWorkflowBrief(const QString& text, const workspaces::WorkflowBrief::Origin& origin,
                            const QUuid& runID) const;

private:
    Deps m_deps;
};

} // namespace quillmar::runtime

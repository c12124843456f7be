#pragma once
// A real runtime hub composed over temporary stores, the design system's environment with no
// desktop behind it, and the few records the view tests put into the hub through the fleet's
// own operations.

#include "RuntimeFixture.h"

#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"

#include "QuillmarUI/Platform/QMEnvironment.h"

#include "models/Approvals/ApprovalRequest.h"
#include "models/Snapshot/RegistrySnapshot.h"
#include "models/Workers/Worker.h"

#include <QDBusConnection>

namespace quillmar::views::tests {

struct ViewsFixture {
    runtime::tests::RuntimeFixture hub;
    std::unique_ptr<runtime::CompanionRuntime> runtime = hub.compose();
    ui::QMEnvironment environment{QDBusConnection(QStringLiteral("none")), QDBusConnection(QStringLiteral("none"))};

    ViewsFixture() { environment.setAnimationScale(0); }

    [[nodiscard]] static Worker worker(const QString& name, WorkerStatus status = WorkerStatus::idle)
    {
        Worker out;
        out.id = WorkerID::random();
        out.name = name;
        out.status = status;
        out.runtime = QStringLiteral("local");
        return out;
    }

    [[nodiscard]] static ApprovalRequest approval(const WorkerID& worker)
    {
        ApprovalRequest out;
        out.id = QUuid::createUuid();
        out.workerID = worker;
        out.title = QStringLiteral("Run a command");
        return out;
    }

    // A case of that name, last changed at `updatedAt`, with its workers filed into it.
    [[nodiscard]] static WorkSession session(const QString& name, QList<Worker*> workers = {},
                                             Date updatedAt = Date::fromUnixSeconds(1'700'000'000.0))
    {
        WorkSession out;
        out.id = WorkSessionID::random();
        out.name = name;
        out.updatedAt = updatedAt;
        for (Worker* worker : workers) {
            worker->setSessionID(out.id);
            out.workerIDs.append(worker->id);
        }
        return out;
    }

    // The registry's view of the fleet, applied as a snapshot.
    void apply(const QList<Worker>& workers, const QList<ApprovalRequest>& approvals = {},
               const QList<WorkSession>& sessions = {}, const QList<WorkTask>& tasks = {})
    {
        RegistrySnapshot snapshot;
        snapshot.workers = workers;
        snapshot.pendingApprovals = approvals;
        snapshot.sessions = sessions;
        snapshot.tasks = tasks;
        runtime->fleet().applySnapshot(snapshot);
    }
};

} // namespace quillmar::views::tests

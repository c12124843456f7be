#pragma once
// A worker started for a case task that has none: what to start (the recipe behind the
// task's job, else the one the case was last resumed with), under which name, where
// (placement), the note on the task while it starts, and the launch itself in the background:
// on the chosen runtime host with the task's files, falling back to this Mac once, else in a
// container here. The case's later tasks join the start in flight; when the start fails or
// the worker has not registered within 240 s, every waiting task is refused with one reason.
//
// Where it is stricter than the plain rule: the case is recorded as having a start in flight
// before the first suspension, so a second dispatch while the first is still resolving joins
// it; a host's identity file is read only as a regular file of at most 64 KiB, and its text
// is never logged or kept.
//
// Main thread only; the launch tasks hold this service weakly.

#include "QuillmarCompanion/Runtime/Support/Placement.h"
#include "QuillmarCompanion/Runtime/Ports/ICatalogJobs.h"
#include "QuillmarCompanion/Runtime/Ports/ICatalogRecipes.h"
#include "QuillmarCompanion/Runtime/Ports/IRemoteSpawn.h"
#include "QuillmarCompanion/Runtime/Ports/ISandboxSpawn.h"
#include "QuillmarCompanion/Runtime/Ports/ITaskRelease.h"
#include "QuillmarCompanion/Runtime/Support/ServiceBasics.h"

#include "QuillmarCore/Async/CancellationToken.h"
#include "QuillmarCore/Tasks/TaskRefusal.h"

#include "models/Catalog/WorkerRecipe.h"
#include "models/Coding/TypedID.h"
#include "models/Sessions/Commands/ExecutionSummary.h"
#include "models/Sessions/Commands/LaunchIntent.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quillmar::runtime {

class IBuiltInSkills;
class IRuntimeFacts;
class RuntimeStores;
class IStatusLine;

// What a case task's worker starts from.
struct TaskLaunch {
    WorkerRecipe recipe;
    QString displayName;
    std::optional<QString> solutionID;
};

class CaseTaskStarts final : public QObject, public ITaskRelease {
    Q_OBJECT
public:
    // How long a started worker has to register.
    static constexpr std::chrono::seconds kComeUpWindow{240};
    // The largest identity file read for a host.
    static constexpr qint64 kMaxIdentityFileBytes = 64 * 1024;

    struct Deps {
        ServiceBasics basics;
        RuntimeStores& stores;
        IStatusLine& status;
        std::shared_ptr<ICatalogJobs> jobs;
        // The catalog's recipes (empty: none is found).
        std::shared_ptr<ICatalogRecipes> recipes;
        std::shared_ptr<IRuntimeFacts> facts;
        std::shared_ptr<IRuntimeHosts> hosts;
        std::shared_ptr<IRemoteSpawn> remote;
        std::shared_ptr<ISandboxSpawn> sandbox;
        // The skills this application ships (empty: none).
        std::shared_ptr<IBuiltInSkills> builtInSkills;
        // The task-run dispatch that runs a case's waiting tasks on its new worker.
        std::shared_ptr<ITaskRelease> dispatch;
        // The Application Support folder (empty: none).
        QString applicationSupport;
        // Refreshes the registry snapshot and sends it to the paired devices.
        std::function<void()> syncRegistry;
        // Starts a background task nobody waits for.
        std::function<void(QString, QCoro::Task<void>)> launch;
        // Cancelled at the program's stop: a start's wait for its worker ends then.
        async::CancellationToken stop = {};
    };

    explicit CaseTaskStarts(Deps deps, QObject* parent = nullptr);

    // True when the task is being handled: a start was launched, or the task joined the
    // case's start in flight; false when nothing could be started (nothing changed then).
    QCoro::Task<bool> startWorkerForTask(WorkSessionID session, WorkTaskID task, Date requestedAt);
    // The recipe, display name and solution of the task's job, else of the case's resume record.
    QCoro::Task<std::optional<TaskLaunch>> resolveTaskLaunch(WorkTaskID task, WorkSessionID session);
    // The task's "inbox/" attachments as texts under "/app/inbox/"; none when they may not go
    // (the task's note then says so).
    QMap<QString, QString> remoteInboxFiles(const WorkTaskID& task, const WorkSessionID& session);
    // Ends the case's start: its summary dropped and every waiting task refused.
    void finishScheduledBoot(const WorkSessionID& session, const tasks::TaskRefusal& refusal);

    // "<slug of the display name>-<first four characters of the task id, lower-case>".
    [[nodiscard]] static QString workerName(const QString& displayName, const WorkTaskID& task);

    [[nodiscard]] const QHash<WorkSessionID, QSet<WorkTaskID>>& pendingSchedule() const { return m_pending; }
    [[nodiscard]] const QHash<WorkSessionID, ExecutionSummary>& scheduledBootSummary() const { return m_summaries; }
    // The task that ran on the case's worker as asked no longer needs the boot's summary.
    void dropScheduledBootSummary(const WorkSessionID& session) { m_summaries.remove(session); }
    [[nodiscard]] const QHash<QString, WorkSessionID>& pendingSessionByName() const { return m_sessionByName; }

    // --- ITaskRelease: the registration of the case's worker takes the waiting tasks.
    [[nodiscard]] bool pendingScheduleDispatch(const WorkSessionID& session) const override;
    QCoro::Task<void> dispatchPendingSchedule(WorkSession session) override;

private:
    struct LaunchOrder {
        RuntimePlace place;
        WorkTaskID task;
        WorkSessionID session;
        TaskLaunch launch;
        QString workerName;
        LaunchIntent intent;
        std::chrono::nanoseconds startedAt;
    };

    static QCoro::Task<void> launchWorker(QPointer<CaseTaskStarts> self, LaunchOrder order);
    QCoro::Task<bool> startOnHost(LaunchOrder& order);
    QCoro::Task<bool> startHere(const LaunchOrder& order);
    // The host's private key, when its identity file reads as a small regular file.
    [[nodiscard]] std::optional<QString> readIdentity(const VerifiedRuntimeHost& host) const;
    void setNote(const WorkTaskID& task, const QString& note);
    // A failed or refused task that a start is made for goes back to the queue, its error gone.
    void requeueForStart(const WorkTaskID& task);
    [[nodiscard]] Placement placement() const;
    void sync();

    Deps m_deps;
    QHash<WorkSessionID, QSet<WorkTaskID>> m_pending;
    // The tasks a case's new worker is being handed, until each has been run on it.
    QHash<WorkSessionID, QSet<WorkTaskID>> m_handingOver;
    QHash<WorkSessionID, ExecutionSummary> m_summaries;
    QHash<QString, WorkSessionID> m_sessionByName;
};

} // namespace quillmar::runtime

#pragma once
// The command jobs of a case: a task whose executor is a fixed command runs without a worker.
// Where it runs is chosen from the task's runtime preference (the cloud sandbox when its bridge
// is configured, else this computer); the task's inputs are staged, the command runs with its
// placeholders filled in, the contract's outputs go to the case's outbox, and the whole run is
// recorded: the task's status and runtime note, a session run with its checkpoints and verdict,
// the artifacts and the execution summary.
//
// A contract comes from the remote catalog, so its command runs on this computer only once the
// user approved it here: the first run asks through the approval path with the command line,
// and the task waits (refused) until the answer; an approval is kept per contract id and hash
// of the contract's command, so a changed command asks again. The answer comes back as a
// decision on the request's id, which this takes before the bridge gateway sees it. The tasks
// held for a question are kept too, so a question the last run left unanswered (the start-up
// settles it as rejected) is asked again at the next start, and its yes runs them.
//
// The argument vector is run as given, never through a shell; a placeholder only ever becomes
// the whole of its value. Output names must be plain file names.
//
// Main thread only.

#include "QuillmarCompanion/Runtime/Ports/IApprovalGateways.h"
#include "QuillmarCompanion/Runtime/Ports/ICommandJobs.h"
#include "QuillmarCompanion/Runtime/Support/LateBound.h"

#include "adapters/Cloud/CloudflareSandboxClient.h"

#include "models/Automation/RuntimePreference.h"
#include "models/Jobs/JobContract.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace quillmar {
class Clock;
class UserDefaults;
} // namespace quillmar

namespace quillmar::runtime {

class IApprovalAsk;
class ICatalogMirror;
class ICredentialVault;
class IFleet;
class IMacJobRunner;
class RuntimeStores;
class TaskService;

class CommandJobs final : public QObject, public ICommandJobs, public IBridgeGateway {
public:
    // Where one command job runs.
    enum class Place { cloudSandbox, mac };
    struct Placement {
        Place place = Place::mac;
        std::optional<QString> fallbackReason;
        friend bool operator==(const Placement&, const Placement&) = default;
    };

    static inline const QString kNoCloud = QStringLiteral("no cloud runtime is connected");
    static inline const QString kRunningInCloud = QStringLiteral("Running on the cloud runtime\u2026");
    // The approvals kept: "<contract id> <command hash>" each.
    static inline const QString kApprovedKey = QStringLiteral("companion.approvedCommandJobs");
    // The tasks held for an unanswered question: their ids as UUID text.
    static inline const QString kAwaitingKey = QStringLiteral("companion.commandJobsAwaitingApproval");
    // The least time limit of a job on this computer, in seconds.
    static constexpr double kMinimumTimeLimit = 600;

    struct Deps {
        const Clock* clock = nullptr;
        // Application Support; empty: none, and no job runs.
        QString applicationSupport = {};
        // Where the approvals are kept (none: for this run of the program only).
        UserDefaults* defaults = nullptr;
        LateBound<RuntimeStores> stores{QStringLiteral("CommandJobs.stores")};
        LateBound<IFleet> fleet{QStringLiteral("CommandJobs.fleet")};
        LateBound<IApprovalAsk> ask{QStringLiteral("CommandJobs.ask")};
        // The decisions that are not about a command: the bridge gateway's.
        LateBound<IBridgeGateway> gateway{QStringLiteral("CommandJobs.gateway")};
        std::function<std::shared_ptr<ICatalogMirror>()> catalog = {};
        // The bridge settings of the cloud sandbox (none: no cloud sandbox).
        std::shared_ptr<ICredentialVault> vault = {};
        // What runs a job on this computer.
        LateBound<IMacJobRunner> macRunner{QStringLiteral("CommandJobs.macRunner")};
        // Keeps the running jobs here, so that a cancelled task stops its job, and writes their
        // progress (none: neither).
        QPointer<TaskService> macJobs = {};
        // Rescans the case's outbox.
        std::function<void(WorkSessionID)> refreshOutbox = {};
        // Starts a background task nobody waits for: a sandbox's deletion, a job's run once
        // its command was approved.
        std::function<void(QString, QCoro::Task<void>)> launch = {};
    };

    explicit CommandJobs(Deps deps, QObject* parent = nullptr);

    [[nodiscard]] Deps& ports() { return m_deps; }
    [[nodiscard]] QStringList unboundPorts() const;

    QCoro::Task<void> runCommandJob(WorkTask task, WorkSessionID session, Date now) override;
    // False (nothing changed) when the job cannot start: no contract, not a command, no
    // Application Support, an unusable output name, or a command not approved here.
    // `settings`: the cloud sandbox's, needed for that place (without them the job runs here).
    QCoro::Task<bool> executeCommandJob(WorkTask task, WorkSessionID session, Date now, Placement placement,
                                        std::optional<cloud::CloudflareSandboxConfig> settings);

    // Once at start-up, after the approvals the last run left were settled: each task that was
    // held for a question is run again while it still waits for one, which asks anew.
    QCoro::Task<void> resumeAwaitingJobs();

    // A decision on a command's approval request is taken here; any other goes on.
    bool resolve(const QUuid& requestID, ApprovalDecision::Verdict verdict) override;

    [[nodiscard]] static Placement placement(const RuntimePreference& preference, bool sandboxConfigured);
    // The last path component of each attachment, empty ones dropped.
    [[nodiscard]] static QStringList inputNames(const WorkTask& task);
    [[nodiscard]] static QHash<QString, QString> placeholders(const QStringList& inputs, const JobContract& contract,
                                                              Date dispatched);
    // The contract's estimate when above 600 s, else 600 s.
    [[nodiscard]] static double macTimeLimit(const JobContract& contract);
    // SHA-256 of the command and its arguments as the contract has them, in hex.
    [[nodiscard]] static QString commandHash(const JobExecutor::Deterministic& command);
    [[nodiscard]] bool isApproved(const QString& contractID, const QString& hash) const;
    // The approval requests waiting for an answer.
    [[nodiscard]] qsizetype pendingApprovals() const { return m_pending.size(); }

private:
    struct Waiting {
        QString key;
        QList<std::pair<WorkTaskID, WorkSessionID>> tasks;
    };

    [[nodiscard]] Date now() const;
    QCoro::Task<void> askApproval(QString key, WorkTaskID task, WorkSessionID session, QString title, QStringList argv);
    QCoro::Task<void> runApproved(WorkTaskID task, WorkSessionID session);
    void launch(QString name, QCoro::Task<void> task) const;
    // Writes the held tasks of every waiting question, and those still to be asked about again,
    // to the defaults.
    void keepAwaiting() const;
    QCoro::Task<void> syncRegistry();

    Deps m_deps;
    QSet<QString> m_approved;
    QHash<QUuid, Waiting> m_pending;
    // Tasks held but in no question: the last run's ones the start-up has not asked about again
    // yet, and approved ones whose run has not begun.
    QSet<WorkTaskID> m_resuming;
};

} // namespace quillmar::runtime

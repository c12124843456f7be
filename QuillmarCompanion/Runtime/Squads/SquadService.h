#pragma once
// The crews of squad jobs in the runtime: finding a case's crew lead, a member's planner, the
// crew job and the recipe members are costed from; the crew bound from the session's limit,
// this computer's free disk, memory and processors and what one member costs; and the
// approval cards a crew waits on.
//
// A crew is never stored (only its planners' inboxes are, in a record of its own): it is found
// again on every call from the session, the worker directory, the workers' metadata ("squadLead", "squadMember", "squadParent", "recipeID";
// only the text "1" exactly is a flag), the attached workers and the case's task tree.
//
// Approval waiters: one table keyed by the request id. A waiter leaves the table before it
// is resumed, whether its decision or its ten-minute expiry on the continuous clock comes
// first, so it is resumed exactly once and a late or second decision finds nothing (and goes
// on to the ordinary approval handling). The router hands this table only decisions that a
// paired device sent for itself.
//
// The crew start: the bound, the lead marked, the members' work trees decided once, the spawn
// handshake (how this start's members are placed, whom they report to and at what depth), the
// crew runner with its approval, and the steps it queued or started shown as queued. Each
// start keeps a handshake of its own, keyed by a start id that only its member spawns are
// given, so overlapping starts of one case never read each other's.
//
// The member spawn: one sandboxed worker per assigned step, from the lead's recipe, with the
// role's skills, its metadata binding it to its step and planner, and, in a crew with member
// trees, a git work tree of its own (`MemberWorkspaces`). The step is recorded as being
// started before the first suspension, so a second start of the same step finds it and starts
// nothing. A launch that fails marks the step failed and drops its launch notes.
//
// A finished member's turn: its outbox's regular files (links, folders and hidden entries
// passed over) streamed into its planner's inbox under its seat's key, replacing an earlier
// delivery; its "HANDOFF.md" read only as a regular file of at most 256 KiB of UTF-8 text; a
// copy that fails is named in neither the list nor the count but in one error line and the
// report. When a member's step is finished its tree is given back, the crew's wave is checked
// (an amendment offered, or the synthesis asked for) and one queued member may start; a
// planner that was invited to amend and wrote no plan is asked for its synthesis. A message
// to a planner is preceded by its expected chat turn, withdrawn when the send fails. A queued
// step is reserved before the first suspension of its start, so two releases at once never
// start it twice. After a restart a member whose box finished meanwhile is delivered and
// released as at its turn's end, one that died has its step failed, and each case's queued
// steps start again under its lead. A planner's inbox is kept in the crews' own record
// (`SquadPlannerInboxes`), never on a worker's record; so are the members whose work reached
// their planner after they ended (`SquadEndedDeliveries`): every start surfaces the outbox of a
// run left open again, and such a member with its step closed is not delivered twice.
//
// Main thread only; the size of a case's work tree is measured, and a delivery's files are
// copied, on a worker thread.

#include "QuillmarCompanion/Runtime/Ports/ICrewCapacity.h"
#include "QuillmarCompanion/Runtime/Ports/IInboundCentres.h"
#include "QuillmarCompanion/Runtime/Ports/ISandboxSpawn.h"
#include "QuillmarCompanion/Runtime/Ports/ISkillCatalog.h"
#include "QuillmarCompanion/Runtime/Ports/ISquads.h"
#include "QuillmarCompanion/Runtime/Squads/MemberWorkspaces.h"
#include "QuillmarCompanion/Runtime/Squads/SquadEndedDeliveries.h"
#include "QuillmarCompanion/Runtime/Squads/SquadLaunchNotes.h"
#include "QuillmarCompanion/Runtime/Squads/SquadPlannerInboxes.h"
#include "QuillmarCompanion/Runtime/Support/LateBound.h"
#include "QuillmarCompanion/Runtime/Support/ServiceBasics.h"

#include "QuillmarCore/Async/LaunchedTasks.h"
#include "QuillmarCore/Tasks/SquadCapacity.h"
#include "QuillmarCore/Tasks/MemberWorkspaceMode.h"
#include "QuillmarCore/Tasks/SquadDelegation.h"
#include "QuillmarCore/Tasks/SquadDispatch.h"

#include "models/Approvals/ApprovalRequest.h"
#include "models/Catalog/WorkerRecipe.h"
#include "models/Coding/TypedID.h"
#include "models/Foundation/Date.h"
#include "models/Jobs/Squad.h"
#include "models/Skills/Skill.h"
#include "models/Sessions/WorkTask.h"
#include "models/Workers/Worker.h"

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QThreadPool>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace quillmar::runtime {

class ICatalogMirror;
class ICatalogRecipes;
class IFleet;
class IPlannerPlans;
class RuntimeStores;

// Where a crew's approval card goes up (pending with origin authority, bound to the session,
// listed and sent to the phones) and comes down again.
class ISquadApprovalCards {
public:
    virtual ~ISquadApprovalCards() = default;
    [[nodiscard]] virtual QCoro::Task<void> post(ApprovalRequest request, WorkSessionID session) = 0;
    [[nodiscard]] virtual QCoro::Task<void> withdraw(QUuid requestID) = 0;
};

// How the members of one crew start are placed and whom they report to.
struct SquadSpawnHandshake {
    WorkSessionID session;
    tasks::MemberWorkspaceMode mode = tasks::MemberWorkspaceMode::sharedReadOnly;
    // The worker that planned the steps being started; each new member's "squadParent".
    std::optional<WorkerID> plannerID;
    // The planner's crew depth; a new member's is one more, at least 2.
    qint64 depth = 1;
    friend bool operator==(const SquadSpawnHandshake&, const SquadSpawnHandshake&) = default;
};

// How many crew members may run at once, and the figures that decided it.
struct CrewCapacityReport {
    tasks::SquadCapacity::Bound bound;
    tasks::SquadCapacity::HostResources host;
    tasks::SquadCapacity::MemberCost memberCost = tasks::SquadCapacity::MemberCost::standard();
    std::optional<int> userLimit;
    friend bool operator==(const CrewCapacityReport&, const CrewCapacityReport&) = default;
};

class SquadService final : public QObject, public ISquads, public IApprovalWaiters, public ICrewCapacity {
    Q_OBJECT
public:
    using HostMeasure = std::function<tasks::SquadCapacity::HostResources()>;
    // Blocking; called on a worker thread.
    using TreeMeasure = std::function<std::optional<qint64>(const QString& folder)>;

    struct Deps {
        ServiceBasics basics;
        // The user's Application Support folder; empty: none, so no work tree is measured.
        QString applicationSupport = {};
        LateBound<IFleet> fleet{QStringLiteral("SquadService.fleet")};
        LateBound<RuntimeStores> stores{QStringLiteral("SquadService.stores")};
        LateBound<ISquadApprovalCards> cards{QStringLiteral("SquadService.cards")};
        // The catalog mirror of the moment (none: no contract is found).
        std::function<std::shared_ptr<ICatalogMirror>()> catalog = {};
        // The catalog's recipes beyond the built-in ones (none: the built-in ones alone).
        std::shared_ptr<ICatalogRecipes> recipes = nullptr;
        // None: this computer's free disk on the home volume, available memory and processors.
        HostMeasure measureHost = {};
        // None: `workTreeSize`.
        TreeMeasure measureTree = {};
        // The plan files planners leave in their outboxes (none: no plan is applied).
        std::shared_ptr<IPlannerPlans> planFiles = nullptr;
        // The crew's approval and report lines (the capability host).
        LateBound<tasks::SquadDispatch> dispatch{QStringLiteral("SquadService.dispatch")};
        // The sandboxed start of a member (none: no member starts).
        std::function<std::shared_ptr<ISandboxSpawn>()> sandbox = {};
        LateBound<ISkillCatalog> skills{QStringLiteral("SquadService.skills")};
        LateBound<ISquadLaunchNotes> notes{QStringLiteral("SquadService.notes")};
        // The members' git runs.
        QString gitExecutable = MemberWorkspaces::kGitExecutable.toString();
        std::chrono::seconds gitLimit = MemberWorkspaces::kGitLimit;
        std::optional<process::CommandRunner> gitRunner = std::nullopt;
        MemberWorkspaces::IdentitySource gitIdentity = {};
    };
    using StartID = QUuid;
    using Handshakes = QHash<StartID, SquadSpawnHandshake>;

    static constexpr QStringView kMemberStartFailed =
        u"Quillmar couldn't start a worker for this crew member. Run this step yourself, or start the crew again.";

    // The error of a member's step whose worker ended with the last run before finishing it.
    static constexpr QStringView kMemberEndedUnfinished =
        u"This crew member's worker ended with the last run before it finished this step. Run this step yourself, "
        u"or start the crew again.";

    // Where crews started by earlier versions recorded their planner's inbox: on the planner's
    // own worker record. Read once at the resume, moved into the crews' record and dropped.
    static inline const QString kLegacyPlannerInboxKey = QStringLiteral("squadInbox");

    static constexpr std::chrono::seconds kApprovalTimeout{600};
    static constexpr std::chrono::seconds kWorkTreeSizeFreshness{120};

    explicit SquadService(Deps deps, QObject* parent = nullptr);
    ~SquadService() override;

    [[nodiscard]] Deps& ports() { return m_deps; }
    [[nodiscard]] QStringList unboundPorts() const;

    // --- Lookups. All compare whole texts, case included.

    // The worker holding the step when it is a listed crew member (it plans the steps under
    // its own); else the session's lead.
    [[nodiscard]] std::optional<Worker> squadPlannerOfStep(const WorkTask& step, const WorkSessionID& session) const;
    // The first open, unheld step of the session (display order) for the assignment's role and
    // seat; else the first such step without a role named as the assignment. None otherwise.
    [[nodiscard]] std::optional<WorkTask> squadStepForAssignment(const tasks::SquadDelegation::Assignment& assignment,
                                                                 const WorkSessionID& session) const;
    // Not a crew member, and attached.
    [[nodiscard]] bool canLeadSquad(const Worker& worker) const;
    [[nodiscard]] static bool workerUsesRecipe(const WorkerRecipe& recipe, const std::optional<Worker>& worker);

    // The session's listed workers in order: the first marked lead; else the first that can
    // lead; else the first attached one, a member included.
    [[nodiscard]] std::optional<Worker> leadOf(const WorkSessionID& session) const;
    // The member's "squadParent" when it is a UUID of a listed worker; else the session's first
    // other worker that is not a listed crew member. Never the member itself.
    [[nodiscard]] std::optional<WorkerID> squadPlannerOfMember(const Worker& member, const WorkSessionID& session) const;
    // The oldest root step whose contract defines a crew, with that crew.
    [[nodiscard]] QCoro::Task<std::optional<std::pair<Squad, WorkTask>>> squadRootTask(WorkSessionID session);
    // The recipe the lead was started from, else "general"; none when neither is known.
    [[nodiscard]] QCoro::Task<std::optional<WorkerRecipe>> leadRecipe(WorkSessionID session);

    // --- The crew bound.

    // "squadConcurrency" of the session's metadata (when the key is there, even unreadable),
    // else of its variables: a positive decimal integer, or none.
    [[nodiscard]] std::optional<int> squadConcurrency(const WorkSessionID& session) const;
    // This computer's figures; nothing measured for a lead on a runtime host.
    [[nodiscard]] tasks::SquadCapacity::HostResources squadHostResources(const WorkSessionID& session) const;
    [[nodiscard]] QCoro::Task<tasks::SquadCapacity::MemberCost> squadMemberCost(WorkSessionID session);
    // The bytes of the session's work tree, measured off the main thread and kept 120 s (an
    // absent size too).
    [[nodiscard]] QCoro::Task<std::optional<qint64>> squadWorkTreeSize(WorkSessionID session);
    [[nodiscard]] QCoro::Task<tasks::SquadCapacity::Bound> squadBound(int demand, Squad squad, WorkSessionID session);
    // The one computation of the crew bound: `demand`, or the squad's seats when `demandFromCrew`;
    // a `userLimit` above 0 stands, else the session's own. Without a session this computer's
    // figures and the standard member cost.
    [[nodiscard]] QCoro::Task<CrewCapacityReport> crewCapacity(int demand, bool demandFromCrew, Squad squad,
                                                               std::optional<WorkSessionID> session,
                                                               std::optional<qint64> userLimit);

    // --- Crew start and member spawn.

    // Each assignment's ordinal moved up by the seats its role already holds (0 when the map
    // has none), at least 1; order, roles, names and texts kept.
    [[nodiscard]] static QList<tasks::SquadDelegation::Assignment>
    offsetAssignmentOrdinals(QList<tasks::SquadDelegation::Assignment> assignments,
                             const QHash<QString, qint64>& seatOffsets);
    // The crew a plan gave `plannerStep`, started through the crew runner with this service as
    // its dispatch. True once the runner ran (also when the user declined the crew); false
    // without a session store or when the runner failed.
    [[nodiscard]] QCoro::Task<bool> startSquadCrew(QList<tasks::SquadDelegation::Assignment> start,
                                                   QList<tasks::SquadDelegation::Assignment> queue,
                                                   QList<tasks::SquadDelegation::UnknownRole> unknownRoles, Squad squad,
                                                   WorkSessionID session, WorkTask plannerStep,
                                                   Date planTime) override;
    // A handshake for one start of members (a crew start, a queued member's start); its id is
    // what that start's spawns are given. Cleared with `clearSquadSpawnHandshake`.
    [[nodiscard]] StartID openSquadSpawnHandshake(SquadSpawnHandshake handshake);
    // The same under an id chosen before (a queued member's start reserves its step with it).
    void openSquadSpawnHandshake(const StartID& start, SquadSpawnHandshake handshake);
    void clearSquadSpawnHandshake(const StartID& start);
    [[nodiscard]] const Handshakes& squadSpawnHandshakes() const { return m_handshakes; }
    // True when the member runs or is being started; the handshake of `start`, when given and
    // still open, says how it is placed.
    [[nodiscard]] QCoro::Task<bool> spawnSquadMember(SquadMemberLaunch launch, std::optional<StartID> start);
    // The role's skills the catalog knows, in the role's order; each other one logged once.
    [[nodiscard]] QCoro::Task<QList<Skill>> squadRoleSkills(Squad::Role role);
    [[nodiscard]] static bool workerFillsSquadSeat(const Worker& worker, const WorkSessionID& session,
                                                   const QString& roleID, qint64 ordinal);
    [[nodiscard]] static bool isSquadMember(const Worker& worker, const WorkSessionID& session);
    [[nodiscard]] MemberWorkspaces& memberWorkspaces() { return *m_members; }

    // --- Deliveries, waves and queued members.

    // A crew member's outbox into its planner's inbox, and the planner told when it is live.
    [[nodiscard]] QCoro::Task<void> deliverSquadMemberOutbox(WorkerID member, QString outbox);
    // Where the planner's inbox is: the directory's while it is attached, else the one its
    // crew start saw (the crews' record, which a restart does not forget); either only when it
    // lies where planners' inboxes are made, a folder elsewhere is refused and logged.
    [[nodiscard]] std::optional<QString> plannerInbox(const WorkerID& planner) const;
    // Where planners' inboxes are made: the native workers' base folder and the Application
    // Support folder (cases' workspaces and boxes' staging).
    [[nodiscard]] QStringList plannerInboxPlaces() const;
    [[nodiscard]] const SquadPlannerInboxes& plannerInboxes() const { return m_plannerInboxes; }
    // One report per step that names a role, in step order, from the planner's inbox.
    [[nodiscard]] QList<QString> squadHandoffReports(const WorkerID& planner, const QList<WorkTask>& steps) const;
    // The wave check after the member's step was released.
    [[nodiscard]] QCoro::Task<void> advanceSquadWave(WorkerID member);
    // The session's first waiting member started when the crew and its role have a free seat;
    // `released` is the member whose step was just released, none after a restart.
    [[nodiscard]] QCoro::Task<void> startQueuedSquadMember(WorkSessionID session, std::optional<WorkerID> released);
    // The members whose worker ended with the last run (neither attached nor coming back with a
    // terminal pane or a supervisor) and whose latest step is open. One whose box finished
    // while the companion was stopped (marked finished at its reattach) has its outbox
    // delivered to its planner, unless this run delivered it already, and its step done; any
    // other has its step failed. Either way its tree is released and its crew's wave checked,
    // so its seat is free again.
    [[nodiscard]] QCoro::Task<void> releaseEndedMembers();
    // The inboxes crews of earlier versions recorded on their planners' worker records: each
    // absolute one that lies where planners' inboxes are made moves into the crews' record, the
    // others are refused (logged); the key leaves every record.
    [[nodiscard]] QCoro::Task<void> takeOverLegacyPlannerInboxes();
    // Every child of the step, in its children order.
    [[nodiscard]] QList<WorkTask> squadCrewSteps(const WorkTaskID& plannerStep) const;
    // Whether a queued member's start holds the step.
    [[nodiscard]] bool isStepReserved(const WorkTaskID& step) const { return m_reservedSteps.contains(step); }

    // --- Approval waiters.

    // Ends the wait (when it still waits) and withdraws the card in any case.
    void resolveSquadApprovalWaiter(const QUuid& requestID, bool approved);
    [[nodiscard]] qsizetype waitingCount() const { return m_waiters.size(); }

    // --- ISquads.
    QCoro::Task<void> resumeSquadCrews() override;
    QCoro::Task<std::optional<Worker>> squadLead(WorkSessionID session) override;
    // Posts the card and waits: true for approve, false for any other verdict or the expiry.
    QCoro::Task<bool> registerSquadApprovalWaiter(ApprovalRequest request, WorkSessionID session) override;
    QCoro::Task<bool> spawnSquadMember(SquadMemberLaunch launch) override;
    QCoro::Task<void> sweepMemberWorkspaces(WorkSessionID session) override;
    QCoro::Task<PlannerPlanOutcome> applyPlannerPlan(WorkerID worker, QString outbox) override;
    QCoro::Task<void> squadPlannerTurnEnded(WorkerID worker, bool planApplied) override;
    QCoro::Task<void> deliverMemberOutbox(WorkerID worker, QString outbox) override;
    QCoro::Task<void> squadMemberTurnEnded(WorkerID worker) override;
    std::optional<QString> memberKey(const QString& role, qint64 ordinal) const override;
    QCoro::Task<SquadCapacityRecord> squadCapacity(Squad squad, std::optional<WorkSessionID> session,
                                                   std::optional<qint64> requested) override;
    std::optional<QString> leadBriefing(const Squad& squad, const QString& job, SquadLeadMode mode,
                                        const SquadCapacityRecord& capacity) const override;

    // --- IApprovalWaiters: the decision's waiter resumed (approve is yes); false, and the
    // decision not consumed, when no waiter has its request id.
    QCoro::Task<bool> resumeApprovalWaiter(ApprovalDecision decision) override;

    // --- ICrewCapacity: the lead's brief at the bound from this computer and the intent's
    // "squadConcurrency".
    QCoro::Task<std::optional<QString>> leadBrief(Squad squad, QString prompt, LaunchIntent intent) override;

Q_SIGNALS:
    void squadSpawnHandshakesChanged();

private:
    class StartDispatch;
    struct Waiter;
    struct Posting;
    struct CachedSize {
        std::optional<qint64> bytes;
        std::chrono::nanoseconds at{0};
    };

    [[nodiscard]] QList<Worker> sessionWorkers(const WorkSessionID& session) const;
    [[nodiscard]] std::optional<Worker> listedWorker(const WorkerID& id) const;
    [[nodiscard]] bool isAttached(const WorkerID& id) const;
    [[nodiscard]] tasks::SquadCapacity::HostResources thisComputer() const;
    // Keeps the planner's inbox of the moment in the crews' record, when the directory knows one.
    void recordPlannerInbox(const WorkerID& planner);
    // A worker that held the seat and has ended: not attached, its latest step finished.
    [[nodiscard]] bool hasLeftItsSeat(const Worker& worker) const;
    // Queues the planner's chat turn and sends it the text; on a failed send the turn is
    // withdrawn and the reason answered. None when it was sent.
    [[nodiscard]] QCoro::Task<std::optional<QString>> tellPlanner(WorkerID planner, QString text);
    void postCard(ApprovalRequest request, WorkSessionID session);
    void withdrawCard(const QUuid& requestID);
    static QCoro::Task<void> runPost(QPointer<SquadService> self, std::shared_ptr<ISquadApprovalCards> cards,
                                     ApprovalRequest request, WorkSessionID session, std::shared_ptr<Posting> posting);

    Deps m_deps;
    std::unique_ptr<MemberWorkspaces> m_members;
    Handshakes m_handshakes;
    // Queued steps a queued member's start holds, with that start's id.
    QHash<WorkTaskID, StartID> m_reservedSteps;
    QHash<QUuid, std::shared_ptr<Waiter>> m_waiters;
    // Cards still going up: a withdrawal asked for meanwhile follows once the card is up.
    QHash<QUuid, std::shared_ptr<Posting>> m_postings;
    QHash<WorkSessionID, CachedSize> m_workTreeSizes;
    SquadPlannerInboxes m_plannerInboxes;
    // Members whose outbox reached their planner since this service was made.
    QSet<WorkerID> m_deliveredMembers;
    // Members whose work reached their planner after they ended, in any run.
    SquadEndedDeliveries m_endedDeliveries;
    // Posting and withdrawing cards; neither resolves nor fails a waiter.
    async::LaunchedTasks m_tasks;
    // The work-tree walks.
    QThreadPool m_walks;
};

} // namespace quillmar::runtime

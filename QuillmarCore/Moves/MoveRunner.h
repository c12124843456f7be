#pragma once
// Runs an admitted move plan: walks its steps in order, has the target confirm that it holds
// the workspace before the first post-confirmation step, reports progress before every step
// and stops at the first failure with an abort that says what happened, what is left behind
// and whether the case can simply restart where it was. The runner does no work of its own on
// any machine: every step is an operation of the `MoveSteps` the caller supplies. It keeps
// nothing between runs.
//
// Also the small records that cross between the runner and a `MoveSteps` implementation:
// a progress report, the outcome of materialization and of a workspace allocation, the abort
// and the final outcome. All compare and hash member-wise (case first, then payload).

#include "QuillmarCore/Moves/MovePlan.h"
#include "models/Coding/Hashing.h"
#include "models/Sessions/WorkspaceClaim.h"

#include <qcoro/qcorotask.h>

#include <QString>

#include <functional>
#include <optional>

namespace quillmar::moves {

// One progress report, made before a step's operation is called and again for each detail
// line `prepare` reports.
struct MoveProgress {
    MoveStep step = MoveStep::prepare;
    MovePhase phase = MovePhase::preConfirmation;
    // The step's title.
    QString title;
    // 1-based position of the step in the plan, and the number of steps in it.
    int index = 0;
    int total = 0;
    // The latest detail line the step reported; none in the first report of a step.
    std::optional<QString> detail;

    QUILLMAR_RECORD_FIELDS(MoveProgress, step, phase, title, index, total, detail)
};

// What building the case's workspace on the target came to. Either way the claim, when there
// is one, is the host workspace lease handed out for it (before the failure, for `failed`).
class MaterializeOutcome {
public:
    enum class Kind { realized, failed };

    [[nodiscard]] static MaterializeOutcome realized(std::optional<WorkspaceClaim> claim = std::nullopt)
    {
        return MaterializeOutcome(Kind::realized, {}, std::move(claim));
    }
    [[nodiscard]] static MaterializeOutcome failed(QString reason, std::optional<WorkspaceClaim> claim = std::nullopt)
    {
        return MaterializeOutcome(Kind::failed, std::move(reason), std::move(claim));
    }

    [[nodiscard]] Kind kind() const { return m_kind; }
    // Why it failed; empty for `realized`.
    [[nodiscard]] const QString& reason() const { return m_reason; }
    [[nodiscard]] const std::optional<WorkspaceClaim>& claim() const { return m_claim; }

    QUILLMAR_RECORD_FIELDS(MaterializeOutcome, m_kind, m_reason, m_claim)

private:
    MaterializeOutcome(Kind kind, QString reason, std::optional<WorkspaceClaim> claim)
        : m_kind(kind), m_reason(std::move(reason)), m_claim(std::move(claim))
    {
    }

    Kind m_kind;
    QString m_reason;
    std::optional<WorkspaceClaim> m_claim;
};

// A host workspace allocator's answer when a move asks it for a workspace: a lease, or a
// refusal with its reason.
class WorkspaceAllocation {
public:
    enum class Kind { leased, refused };

    [[nodiscard]] static WorkspaceAllocation leased(WorkspaceClaim claim)
    {
        return WorkspaceAllocation(Kind::leased, std::move(claim), {});
    }
    [[nodiscard]] static WorkspaceAllocation refused(QString reason)
    {
        return WorkspaceAllocation(Kind::refused, std::nullopt, std::move(reason));
    }

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The lease; none when refused.
    [[nodiscard]] const std::optional<WorkspaceClaim>& claim() const { return m_claim; }
    // Why it was refused; empty when leased.
    [[nodiscard]] const QString& reason() const { return m_reason; }

    QUILLMAR_RECORD_FIELDS(WorkspaceAllocation, m_kind, m_claim, m_reason)

private:
    WorkspaceAllocation(Kind kind, std::optional<WorkspaceClaim> claim, QString reason)
        : m_kind(kind), m_claim(std::move(claim)), m_reason(std::move(reason))
    {
    }

    Kind m_kind;
    std::optional<WorkspaceClaim> m_claim;
    QString m_reason;
};

// Where a move stopped and what that means for the user.
struct MoveAbort {
    MoveStep step = MoveStep::prepare;
    MovePhase phase = MovePhase::preConfirmation;
    // Why it stopped, as the failing operation said.
    QString reason;
    // The step's `onAbortLeavesBehind`, then one space and the note about a workspace claim
    // that could not be handed back, when there is one.
    QString leavesBehind;
    bool restartableAtSource = false;

    QUILLMAR_RECORD_FIELDS(MoveAbort, step, phase, reason, leavesBehind, restartableAtSource)
};

class MoveOutcome {
public:
    enum class Kind { moved, aborted };

    [[nodiscard]] static MoveOutcome moved(QString host) { return MoveOutcome(Kind::moved, std::move(host), {}); }
    [[nodiscard]] static MoveOutcome aborted(MoveAbort abort) { return MoveOutcome(Kind::aborted, {}, std::move(abort)); }

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The host the case now runs on; empty for an abort.
    [[nodiscard]] const QString& host() const { return m_host; }
    // The abort; none when moved.
    [[nodiscard]] const std::optional<MoveAbort>& abort() const { return m_abort; }

    QUILLMAR_RECORD_FIELDS(MoveOutcome, m_kind, m_host, m_abort)

private:
    MoveOutcome(Kind kind, QString host, std::optional<MoveAbort> abort)
        : m_kind(kind), m_host(std::move(host)), m_abort(std::move(abort))
    {
    }

    Kind m_kind;
    QString m_host;
    std::optional<MoveAbort> m_abort;
};

// The operations of one move, which a move executor implements. A "reason" is absent on
// success and present (even when empty) on failure. The runner awaits one operation at a time
// and expects each to resume it on the thread it was called on; an operation that throws is
// taken as a failure with the exception's sentence as its reason.
class MoveSteps {
public:
    using Reason = std::optional<QString>;
    // Takes one line of what `prepare` is doing; call it on the runner's thread, while
    // `prepare` runs (later calls are ignored).
    using Detail = std::function<void(const QString&)>;

    virtual ~MoveSteps() = default;

    // Makes sure the worker can be started on the target (its image is ready there).
    [[nodiscard]] virtual QCoro::Task<Reason> prepare(Detail detail) = 0;
    // Stops the worker's execution instance and publishes its work as git commits.
    [[nodiscard]] virtual QCoro::Task<Reason> freeze() = 0;
    // Builds the case's workspace on the target.
    [[nodiscard]] virtual QCoro::Task<MaterializeOutcome> materialize() = 0;
    // Checks that the target really holds the workspace; gets the claim the runner holds.
    [[nodiscard]] virtual QCoro::Task<Reason> confirm(std::optional<WorkspaceClaim> claim) = 0;
    // Points the worker's record at the target host.
    [[nodiscard]] virtual QCoro::Task<Reason> rebind() = 0;
    // Starts the worker on the target and resumes its run.
    [[nodiscard]] virtual QCoro::Task<Reason> resume(std::optional<WorkspaceClaim> claim) = 0;
    // Releases the case's old workspace at the source.
    [[nodiscard]] virtual QCoro::Task<Reason> release(std::optional<WorkspaceClaim> claim) = 0;
    // Hands a claim back to the target host's allocator; a note when it could not.
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> returnClaim(WorkspaceClaim claim) = 0;
    // What an abort at `step` leaves behind when the steps know better than the plan's row (a
    // freeze that failed before the worker was stopped); none: the row's sentence.
    [[nodiscard]] virtual std::optional<QString> leftBehind(MoveStep step) const
    {
        Q_UNUSED(step);
        return std::nullopt;
    }
};

namespace MoveRunner {

using Progress = std::function<void(const MoveProgress&)>;

// Runs `plan` through `steps`, which must outlive the run, on the thread that awaits it,
// calling `progress` there, in order. Never throws: every failure, a thrown one included,
// becomes `aborted`. There is no time limit and no watch for cancellation: an operation that
// never ends keeps the run waiting, and time limits are the caller's.
[[nodiscard]] QCoro::Task<MoveOutcome> run(MovePlan plan, MoveSteps& steps, Progress progress);

} // namespace MoveRunner

} // namespace quillmar::moves

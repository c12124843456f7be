/*
 * Checks a move request against the observed facts and gathers the failed preconditions in one
 * pass instead of stopping at the first. A precondition is a kind plus at most one payload, which
 * its factory fills in and explanation() later turns into a sentence. When nothing failed, the
 * request and the accepted materialization are combined with the fixed step table into a plan. The
 * verdict holds either that plan or the refusal list in one variant, so callers ask plan() first
 * and read refusals() when it has none.
 */
#include "QuillmarCore/Moves/MoveVerdict.h"

#include <utility>

using namespace Qt::StringLiterals;

namespace quillmar::moves {

// The constructor sets the kind alone, so the payload is stored afterwards. The run ids of
// workInFlight use the same m_names, which is why missing() and runIDs() test the kind before
// handing it out.
MovePrecondition MovePrecondition::targetIncompatible(QStringList missing)
{
    MovePrecondition precondition(Kind::targetIncompatible);
    precondition.m_names = std::move(missing);
    return precondition;
}

MovePrecondition MovePrecondition::workInFlight(QStringList runIDs)
{
    MovePrecondition precondition(Kind::workInFlight);
    precondition.m_names = std::move(runIDs);
    return precondition;
}

MovePrecondition MovePrecondition::queuedPromptsPending(int count)
{
    MovePrecondition precondition(Kind::queuedPromptsPending);
    precondition.m_count = count;
    return precondition;
}

MovePrecondition MovePrecondition::workspaceRefused(MaterializationRefusal refusal)
{
    MovePrecondition precondition(Kind::workspaceRefused);
    precondition.m_refusal = refusal;
    return precondition;
}

// missing() and runIDs() return references, so for other kinds they need an empty list that
// outlives the call; a temporary would dangle.
const QStringList& MovePrecondition::noNames()
{
    static const QStringList none;
    return none;
}

QString MovePrecondition::explanation() const
{
    switch (m_kind) {
    case Kind::sessionNotOpen:
        return QStringLiteral("This session is closed to new work, so there's nothing to move.");
    case Kind::targetUnreachable:
        return QStringLiteral("That host isn't answering right now.");
    case Kind::targetIncompatible:
        return u"That host is missing: " + m_names.join(u", ") + u'.';
    case Kind::sameHost:
        return QStringLiteral("This session is already running there.");
    case Kind::workInFlight:
        return QStringLiteral("An agent is mid-turn. Let it finish (or park it on a question) and move it then.");
    case Kind::queuedPromptsPending:
        // A count of 1 gives "1 instruction queued", 2 gives "2 instructions queued".
        return u"This case has " + QString::number(m_count) + (m_count == 1 ? u" instruction"_s : u" instructions"_s)
               + u" queued for its worker that no agent has executed yet. Let the worker finish them (or clear them) "
                 u"before moving, so nothing is silently reordered.";
    case Kind::workspaceRefused:
        // The namespace qualifier is needed: inside this member the plain name finds the member
        // itself, which takes no argument.
        return m_refusal ? moves::explanation(*m_refusal) : QString();
    case Kind::targetCannotPublish:
        break;
    }
    return QStringLiteral("That host can copy this case's repository but can't publish to it, so the work could go "
                          "there and never come back. Give it its own push access to that repository (an SSH key it "
                          "holds, or a credential helper), then move it.");
}

MoveVerdict::MoveVerdict(MovePlan plan) : m_value(std::move(plan)) {}
MoveVerdict::MoveVerdict(QList<MovePrecondition> refusals) : m_value(std::move(refusals)) {}
MoveVerdict::MoveVerdict(const MoveVerdict& other) = default;
MoveVerdict::MoveVerdict(MoveVerdict&& other) noexcept = default;
MoveVerdict& MoveVerdict::operator=(const MoveVerdict& other) = default;
MoveVerdict& MoveVerdict::operator=(MoveVerdict&& other) noexcept = default;
MoveVerdict::~MoveVerdict() = default;

MoveVerdict MoveVerdict::admitted(MovePlan plan)
{
    return MoveVerdict(std::move(plan));
}

MoveVerdict MoveVerdict::refused(QList<MovePrecondition> refusals)
{
    return MoveVerdict(std::move(refusals));
}

// Returns a copy, so the result stays valid after the verdict is gone; get_if yields null for a
// refused verdict.
std::optional<MovePlan> MoveVerdict::plan() const
{
    if (const auto* plan = std::get_if<MovePlan>(&m_value))
        return *plan;
    return std::nullopt;
}

QList<MovePrecondition> MoveVerdict::refusals() const
{
    if (const auto* refusals = std::get_if<QList<MovePrecondition>>(&m_value))
        return *refusals;
    return {};
}

namespace MoveContract {

const QStringList& requiredCapabilities()
{
    static const QStringList capabilities{QStringLiteral("terminal"), QStringLiteral("node")};
    return capabilities;
}

MoveVerdict verdict(const MoveRequest& request, const MoveFacts& facts)
{
    QList<MovePrecondition> refusals;
    if (!facts.sessionIsOpen)
        refusals.append(MovePrecondition::sessionNotOpen());
    // An exact, case-sensitive comparison, so source and target must spell a host the same way.
    if (request.source == request.target.host)
        refusals.append(MovePrecondition::sameHost());
    if (!facts.targetReachable)
        refusals.append(MovePrecondition::targetUnreachable());
    if (const QStringList missing = request.target.missingCapabilities(requiredCapabilities()); !missing.isEmpty())
        refusals.append(MovePrecondition::targetIncompatible(missing));

    // Deterministic runs never hold a move back, nor does an agent run parked on a question.
    QStringList busyRuns;
    for (const MoveRunFact& run : facts.runs) {
        if (run.executorKind == ExecutorKind::agent && !run.isAwaitingHuman)
            busyRuns.append(run.runID);
    }
    // One precondition names all the busy runs: two agents mid-turn give one refusal with two ids.
    if (!busyRuns.isEmpty())
        refusals.append(MovePrecondition::workInFlight(busyRuns));

    if (facts.queuedPromptCount > 0)
        refusals.append(MovePrecondition::queuedPromptsPending(facts.queuedPromptCount));

    // Decided even if earlier checks failed, so a closed session and a refused workspace can
    // appear in the same verdict.
    const MaterializationDecision decision = WorkspaceMaterialization::decide(facts.lease, facts.workspace, request.target);
    const std::optional<MaterializationPlan> materialization = decision.acceptedPlan();
    if (const auto refusal = decision.refusal())
        refusals.append(MovePrecondition::workspaceRefused(*refusal));
    // Only a definite false refuses here; an unknown answer lets the move through. has_value()
    // must come before the dereference, and a repository that doesn't travel by git transport
    // skips the check.
    if (materialization && materialization->repo.isGitTransport() && facts.targetCanPublish.has_value()
        && !*facts.targetCanPublish)
        refusals.append(MovePrecondition::targetCannotPublish());

    // Testing materialization as well guards the dereference below, so a plan is never built
    // without an accepted one.
    if (!refusals.isEmpty() || !materialization)
        return MoveVerdict::refused(refusals);

    MovePlan plan;
    plan.sessionID = request.sessionID;
    plan.workerID = request.workerID;
    plan.source = request.source;
    plan.target = request.target.host;
    plan.invokedBy = request.invokedBy;
    plan.materialization = *materialization;
    // Copies the shared table into the plan, so changing one plan's steps leaves the table
    // untouched.
    plan.steps = steps();
    return MoveVerdict::admitted(std::move(plan));
}

} // namespace MoveContract

} // namespace quillmar::moves

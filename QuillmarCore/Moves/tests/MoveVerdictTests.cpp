/*
 * Checks the verdict on whether a case may move to another host: either a list of refusals or a
 * plan. Most tests start from facts that admit a move, change a few of them and compare the
 * refusals as values and as sentences. The checks do not stop at the first failure, so the order
 * of the list matters as well as its content. The last tests cover the plan of an admitted move
 * and the equality and hashing of the records.
 */
#include "QuillmarCore/Moves/MoveVerdict.h"

#include "MoveSamples.h"
#include "RecordChecks.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::moves;
using namespace quillmar::tests;
using namespace Qt::StringLiterals;

namespace {

using Precondition = MovePrecondition;

// These sentences are compared word for word, so a change to the wording in the contract has to be
// repeated here.
const QString kNotOpenSentence = u"This session is closed to new work, so there's nothing to move."_s;
const QString kUnreachableSentence = u"That host isn't answering right now."_s;
const QString kSameHostSentence = u"This session is already running there."_s;
const QString kMidTurnSentence = u"An agent is mid-turn. Let it finish (or park it on a question) and move it then."_s;
const QString kCannotPublishSentence =
    u"That host can copy this case's repository but can't publish to it, so the work could go there and never come "
    u"back. Give it its own push access to that repository (an SSH key it holds, or a credential helper), then move it."_s;

// The source defaults to the host that holds the lease in openCase(). A target manifest named
// `mac-local` therefore asks for a move onto the same host.
MoveRequest requestTo(const RuntimeHostManifest& target, const QString& source = u"mac-local"_s)
{
    return MoveRequest{moveSession(), moveWorker(), source, target, u"mac-window"_s};
}

// Facts that admit a move of a repository from this computer.
MoveFacts openCase()
{
    // Runs, queued prompts and push access stay at their defaults, which must not hold a move
    // back. Many tests below rely on this and would gain extra refusals otherwise.
    MoveFacts facts;
    facts.sessionIsOpen = true;
    facts.targetReachable = true;
    facts.lease = leaseOn(u"mac-local"_s, u"topic"_s);
    facts.workspace.workTreeIsGitRepo = true;
    facts.workspace.hasBrief = true;
    return facts;
}

MoveRunFact run(const char* id, ExecutorKind kind, bool awaitingHuman)
{
    return MoveRunFact{QString::fromUtf8(id), kind, awaitingHuman};
}

// Keeps the order of the refusals, so comparing the result also checks the order in which the user
// reads them.
QStringList sentences(const MoveVerdict& verdict)
{
    QStringList out;
    for (const Precondition& precondition : verdict.refusals())
        out.append(precondition.explanation());
    return out;
}

} // namespace

TEST(MoveVerdict, EveryCheckRunsAndRefusalsComeInTheShownOrder)
{
    // One manifest sets off three refusals: its name equals the source, and having only git it
    // lacks `terminal` and `node`, which makes it incompatible and also unable to host a worker.
    RuntimeHostManifest ownHost = hostManifest(u"mac-local"_s, {u"git"_s});
    MoveFacts facts = openCase();
    facts.sessionIsOpen = false;
    facts.targetReachable = false;
    facts.runs = {run("r-1", ExecutorKind::agent, false)};
    facts.queuedPromptCount = 2;
    // Leaves no trace in the expected list. The workspace is refused on this host, and push access
    // is judged only once there is a plan for the workspace.
    facts.targetCanPublish = false;
    const MoveVerdict verdict = MoveContract::verdict(requestTo(ownHost), facts);
    EXPECT_EQ(verdict.plan(), std::nullopt);
    // Seven refusals from one request: no check hides a later one, apart from push access, which
    // depends on the workspace being accepted.
    EXPECT_EQ(verdict.refusals(),
              QList<Precondition>({Precondition::sessionNotOpen(), Precondition::sameHost(), Precondition::targetUnreachable(),
                                   Precondition::targetIncompatible({u"terminal"_s, u"node"_s}),
                                   Precondition::workInFlight({u"r-1"_s}), Precondition::queuedPromptsPending(2),
                                   Precondition::workspaceRefused(MaterializationRefusal::targetCannotHostWorkers)}));
    EXPECT_EQ(sentences(verdict),
              QStringList({kNotOpenSentence, kSameHostSentence, kUnreachableSentence,
                           u"That host is missing: terminal, node."_s, kMidTurnSentence,
                           u"This case has 2 instructions queued for its worker that no agent has executed yet. Let the "
                           u"worker finish them (or clear them) before moving, so nothing is silently reordered."_s,
                           u"That host isn't set up to run a worker yet (it needs a terminal and Node)."_s}));

    // The three first checks alone, the rest passing.
    MoveFacts closed = openCase();
    closed.sessionIsOpen = false;
    closed.targetReachable = false;
    // The ready host has the needed capabilities, so the name and the two cleared facts are all
    // that can be refused.
    EXPECT_EQ(MoveContract::verdict(requestTo(readyHost(u"mac-local"_s)), closed).refusals(),
              QList<Precondition>({Precondition::sessionNotOpen(), Precondition::sameHost(), Precondition::targetUnreachable()}));
}

TEST(MoveVerdict, CapabilitiesCompareExactly)
{
    struct Row {
        const char* what;
        QStringList capabilities;
        QStringList missing;
    };
    // Missing names come in the order of the required list, `terminal` before `node`. `Terminal`
    // and `node ` count as missing, since neither case nor spaces are forgiven. The host without
    // capabilities has no git either, but the refusal expected for its workspace is still the one
    // about hosting workers.
    const QList<Row> rows{
        {"git and node", {u"git"_s, u"node"_s}, {u"terminal"_s}},
        {"a capital Terminal", {u"Terminal"_s, u"node"_s, u"git"_s}, {u"terminal"_s}},
        {"no capabilities", {}, {u"terminal"_s, u"node"_s}},
        {"node with a trailing space", {u"terminal"_s, u"node "_s, u"git"_s}, {u"node"_s}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const MoveVerdict verdict = MoveContract::verdict(requestTo(hostManifest(u"build-1"_s, row.capabilities)), openCase());
        // A missing capability is refused twice, once by name and once through the workspace
        // decision, so both must be there.
        EXPECT_EQ(verdict.refusals(),
                  QList<Precondition>({Precondition::targetIncompatible(row.missing),
                                       Precondition::workspaceRefused(MaterializationRefusal::targetCannotHostWorkers)}));
        EXPECT_EQ(sentences(verdict).first(), u"That host is missing: "_s + row.missing.join(u", "_s) + u'.');
    }
    // Git is not in this list; a host without it is refused through the workspace decision
    // instead.
    EXPECT_EQ(MoveContract::requiredCapabilities(), QStringList({u"terminal"_s, u"node"_s}));
}

TEST(MoveVerdict, OnlyAgentRunsThatAreNotWaitingHoldAMoveBack)
{
    struct Row {
        const char* what;
        QList<MoveRunFact> runs;
        QStringList busy;
    };
    // A run holds the move back only if it is an agent and is not waiting for a human. The command
    // job fails the first condition and the parked agent the second. The third row gives `b`, `a`,
    // `b`: the IDs are neither sorted nor stripped of duplicates.
    const QList<Row> rows{
        {"a command job and an agent parked on a question",
         {run("job", ExecutorKind::deterministic, false), run("asks", ExecutorKind::agent, true)},
         {}},
        {"an agent mid-turn", {run("job", ExecutorKind::deterministic, false), run("turn", ExecutorKind::agent, false)},
         {u"turn"_s}},
        {"in list order, a run listed twice kept twice",
         {run("b", ExecutorKind::agent, false), run("asks", ExecutorKind::agent, true), run("a", ExecutorKind::agent, false),
          run("b", ExecutorKind::agent, false)},
         {u"b"_s, u"a"_s, u"b"_s}},
        {"no runs", {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        MoveFacts facts = openCase();
        facts.runs = row.runs;
        const MoveVerdict verdict = MoveContract::verdict(requestTo(readyHost()), facts);
        if (row.busy.isEmpty()) {
            // With nobody busy the move must really be admitted, which the presence of a plan
            // shows.
            EXPECT_NE(verdict.plan(), std::nullopt);
            continue;
        }
        // An ASSERT because first() below needs a list that is not empty.
        ASSERT_EQ(verdict.refusals(), QList<Precondition>({Precondition::workInFlight(row.busy)}));
        // The sentence names no run, so the IDs have to be checked on the refusal itself.
        EXPECT_EQ(verdict.refusals().first().runIDs(), row.busy);
        EXPECT_EQ(sentences(verdict), QStringList({kMidTurnSentence}));
    }
}

TEST(MoveVerdict, QueuedPromptCounts)
{
    struct Row {
        int count;
        std::optional<QString> sentence;
    };
    // A count of 1 takes the singular `instruction`, and 10000 is written without a grouping mark.
    // Zero and negative counts refuse nothing.
    const QList<Row> rows{
        {1, u"This case has 1 instruction queued for its worker that no agent has executed yet. Let the worker finish "
            u"them (or clear them) before moving, so nothing is silently reordered."_s},
        {2, u"This case has 2 instructions queued for its worker that no agent has executed yet. Let the worker finish "
            u"them (or clear them) before moving, so nothing is silently reordered."_s},
        {10000, u"This case has 10000 instructions queued for its worker that no agent has executed yet. Let the worker "
                u"finish them (or clear them) before moving, so nothing is silently reordered."_s},
        {0, std::nullopt},
        {-3, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.count);
        MoveFacts facts = openCase();
        facts.queuedPromptCount = row.count;
        const MoveVerdict verdict = MoveContract::verdict(requestTo(readyHost()), facts);
        if (!row.sentence) {
            EXPECT_TRUE(verdict.refusals().isEmpty());
            continue;
        }
        EXPECT_EQ(verdict.refusals(), QList<Precondition>({Precondition::queuedPromptsPending(row.count)}));
        EXPECT_EQ(sentences(verdict), QStringList({*row.sentence}));
    }
}

TEST(MoveVerdict, PublishingMattersOnlyWhenARepositoryTravels)
{
    // The two sets of facts differ by one flag. Without a repository and without durable files
    // nothing travels and the move is admitted; durable files outside a repository would be left
    // behind, so the workspace is refused.
    MoveFacts emptyWork = openCase();
    emptyWork.workspace.workTreeIsGitRepo = false;
    MoveFacts filesNoRepo = emptyWork;
    filesNoRepo.workspace.workTreeHasDurableFiles = true;
    struct Row {
        const char* what;
        MoveFacts facts;
        std::optional<bool> canPublish;
        QList<Precondition> refusals;
    };
    // Only a definite no refuses the move; unknown push access lets it pass. In the last two rows
    // the no is ignored, once because no repository travels and once because the workspace has
    // already been refused.
    const QList<Row> rows{
        {"a repository and no push access", openCase(), false, {Precondition::targetCannotPublish()}},
        {"a repository, push access unknown", openCase(), std::nullopt, {}},
        {"a repository with push access", openCase(), true, {}},
        {"nothing travels", emptyWork, false, {}},
        {"the workspace is refused: no plan to judge",
         filesNoRepo,
         false,
         {Precondition::workspaceRefused(MaterializationRefusal::notAGitWorkspace)}},
    };
    // The row is taken by value because its facts are changed below, and the list is const.
    for (Row row : rows) {
        SCOPED_TRACE(row.what);
        row.facts.targetCanPublish = row.canPublish;
        EXPECT_EQ(MoveContract::verdict(requestTo(readyHost()), row.facts).refusals(), row.refusals);
    }
    MoveFacts noPush = openCase();
    noPush.targetCanPublish = false;
    EXPECT_EQ(sentences(MoveContract::verdict(requestTo(readyHost()), noPush)), QStringList({kCannotPublishSentence}));

    // This host can run a worker, so the capability check passes and the lack of git yields a
    // single sentence.
    const RuntimeHostManifest noGit = hostManifest(u"build-1"_s, {u"terminal"_s, u"node"_s});
    EXPECT_EQ(sentences(MoveContract::verdict(requestTo(noGit), openCase())),
              QStringList({u"That host has no git, and a session's repository is the only thing Quillmar moves."_s}));
    // Compared with explanation() itself, so this checks which refusal is spoken, not its wording.
    EXPECT_EQ(sentences(MoveContract::verdict(requestTo(readyHost()), filesNoRepo)),
              QStringList({explanation(MaterializationRefusal::notAGitWorkspace)}));
}

TEST(MoveVerdict, AnAdmittedMoveCarriesItsPlan)
{
    MoveRequest request = requestTo(readyHost(u"build-7"_s));
    // The leading space and the capitals must reach the plan unchanged; the name of the caller is
    // neither trimmed nor lowered.
    request.invokedBy = u" Mac-Window"_s;
    const MoveFacts facts = openCase();
    const MoveVerdict verdict = MoveContract::verdict(request, facts);
    ASSERT_TRUE(verdict.refusals().isEmpty());
    const std::optional<MovePlan> plan = verdict.plan();
    // Stops here if there is no plan, as the lines below dereference it.
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->sessionID, moveSession());
    EXPECT_EQ(plan->workerID, moveWorker());
    EXPECT_EQ(plan->source, u"mac-local"_s);
    EXPECT_EQ(plan->target, u"build-7"_s);
    EXPECT_EQ(plan->invokedBy, u" Mac-Window"_s);
    // Asks the workspace decision directly with the same lease, facts and target, so the plan must
    // hold that answer and not one of its own.
    EXPECT_EQ(plan->materialization,
              WorkspaceMaterialization::decide(facts.lease, facts.workspace, request.target).acceptedPlan());
    // The branch `topic` comes from the lease in openCase().
    EXPECT_EQ(plan->materialization.repo, RepoTransport::gitTransport(u"topic"_s, RepoTransport::CloneMethod::clone));
    EXPECT_EQ(plan->steps, MoveContract::steps());
    EXPECT_EQ(verdict, MoveVerdict::admitted(*plan));
}

TEST(MoveVerdict, RecordsCompareAndHashByEveryMember)
{
    // Each entry changes one member of the sample request, so a member left out of the comparison
    // shows up under its own name. For the target it is enough to drop the last capability, `git`.
    checkFieldChanges<MoveRequest>(requestTo(readyHost()),
                                   {
                                       {"sessionID", [](MoveRequest& r) { r.sessionID = WorkSessionID(sampleUuid(1)); }},
                                       {"workerID", [](MoveRequest& r) { r.workerID = WorkerID(sampleUuid(2)); }},
                                       {"source", [](MoveRequest& r) { r.source += u'x'; }},
                                       {"target", [](MoveRequest& r) { r.target.capabilities.removeLast(); }},
                                       {"invokedBy", [](MoveRequest& r) { r.invokedBy = u"client"_s; }},
                                   });
    // The last entry goes from unset to false. The two mean different things to the verdict, so
    // they must not compare equal.
    checkFieldChanges<MoveFacts>(openCase(),
                                 {
                                     {"sessionIsOpen", [](MoveFacts& f) { f.sessionIsOpen = false; }},
                                     {"targetReachable", [](MoveFacts& f) { f.targetReachable = false; }},
                                     {"runs", [](MoveFacts& f) { f.runs.append(run("r", ExecutorKind::agent, false)); }},
                                     {"lease", [](MoveFacts& f) { f.lease.branch = std::nullopt; }},
                                     {"workspace", [](MoveFacts& f) { f.workspace.hasBrief = false; }},
                                     {"queuedPromptCount", [](MoveFacts& f) { f.queuedPromptCount = 1; }},
                                     {"targetCanPublish absent to false", [](MoveFacts& f) { f.targetCanPublish = false; }},
                                 });
    // Case first, then payload.
    const QList<Precondition> distinct{
        Precondition::sessionNotOpen(),
        Precondition::targetUnreachable(),
        Precondition::targetIncompatible({u"node"_s}),
        Precondition::targetIncompatible({u"terminal"_s}),
        Precondition::sameHost(),
        Precondition::workInFlight({u"node"_s}),
        Precondition::workInFlight({}),
        Precondition::queuedPromptsPending(1),
        Precondition::queuedPromptsPending(2),
        Precondition::workspaceRefused(MaterializationRefusal::targetCannotGit),
        Precondition::workspaceRefused(MaterializationRefusal::notAGitWorkspace),
        Precondition::targetCannotPublish(),
    };
    // Twelve values give 144 ordered pairs, of which the 12 on the diagonal are equal. Each
    // unequal pair is met in both directions, so the comparison is checked for symmetry too.
    // `targetIncompatible` and `workInFlight` share the payload `node` and differ only in their
    // case.
    for (qsizetype i = 0; i < distinct.size(); ++i) {
        for (qsizetype j = 0; j < distinct.size(); ++j) {
            EXPECT_EQ(distinct[i] == distinct[j], i == j) << i << " against " << j;
            if (i != j) {
                // Stricter than hashing demands, since unequal values may share a hash. For these
                // few it shows that both the case and the payload go into it.
                EXPECT_NE(qHash(distinct[i]), qHash(distinct[j])) << i << " against " << j;
            }
        }
    }
    // A refused verdict with an empty list still has no plan, so an empty list of refusals does
    // not by itself mean that the move was admitted.
    EXPECT_NE(MoveVerdict::refused({}), MoveVerdict::refused({Precondition::sameHost()}));
    EXPECT_EQ(MoveVerdict::refused({}).plan(), std::nullopt);
}

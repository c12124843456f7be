/*
 * Runs the coroutine that asks for approval, starts the members one by one and reports who
 * started, against a dispatch that records each call and answers from a script. Scripts and
 * outcomes both name members by key, such as "tester#2", so a test can make one member refuse,
 * throw or hang and then find it in the outcome. The gates hold an approval or a start open while
 * a timer checks the state or cancels the run. Most tests compare the full list of calls, which
 * fixes the order of approval, starts and notes as well as their content.
 */
#include "QuillmarCore/Tasks/SquadRunner.h"

#include "QuillmarCore/Tasks/SquadBriefing.h"
#include "QuillmarCore/Tasks/SquadDispatch.h"
#include "QuillmarCore/Tasks/SquadPlanReview.h"

#include "QtPrinters.h"
#include "TaskWait.h"
#include "TestText.h"

#include <QObject>
#include <QTimer>

#include <gtest/gtest.h>

#include <coroutine>
#include <stdexcept>

namespace quillmar::tasks::tests {
namespace {
namespace QUILLMAR_UNITY_ID {

using SquadDelegation::Assignment;
using SquadDelegation::UnknownRole;
using SquadRunner::Outcome;
using quillmar::tests::q;
using quillmar::tests::runWithin;

// Holds a dispatch answer back until the test lets it go.
struct RunnerGate {
    // What a coroutine awaits; it refers to the gate, so a copy the promise makes still
    // leaves the handle with the gate.
    struct Wait {
        RunnerGate* gate;
        // Never ready, so a waiting coroutine suspends even if the gate was opened before. An
        // opening is not remembered.
        [[nodiscard]] bool await_ready() const { return false; }
        // There is room for one handle. A second wait before the gate opens would replace the
        // first, and that coroutine could no longer be resumed from here.
        void await_suspend(std::coroutine_handle<> handle) const { gate->waiter = handle; }
        void await_resume() const {}
    };

    std::coroutine_handle<> waiter;

    [[nodiscard]] Wait wait() { return Wait{this}; }
    [[nodiscard]] bool waiting() const { return bool(waiter); }
    void open()
    {
        // The handle is taken out before it is resumed, so the resumed coroutine may wait on the
        // same gate again. Opening a gate nobody waits at does nothing.
        if (std::coroutine_handle<> handle = std::exchange(waiter, {}))
            handle.resume();
    }
};

// A refusal is an ordinary answer of false, while a throw ends the start with an exception. A
// hanging start succeeds once its gate opens.
enum class Start { started, refused, throws, hangs };

// Records every call in order and answers as scripted: the approval, and each member's start
// by its key (started when not scripted).
class RecordingDispatch final : public SquadDispatch {
public:
    QCoro::Task<SquadApproval> requireSquadApproval(QString title, QString detail, RiskLevel risk,
                                                    WorkSessionID sessionID) override
    {
        // The call is recorded before the script is looked at, so an approval that throws or hangs
        // still shows up in the list.
        calls << q("approval");
        titles << title;
        details << detail;
        risks << risk;
        sessions << sessionID;
        if (approvalThrows)
            throw std::runtime_error("approvals are gone");
        // The answer is read after the gate opens, so a held approval ends with whatever is
        // scripted at that time.
        if (approvalHangs)
            co_await approvalGate.wait();
        co_return approval;
    }

    QCoro::Task<bool> spawnMember(SquadMemberLaunch launch) override
    {
        // The key is built by the same code that names members elsewhere, so the second tester is
        // "tester#2" both in the script and in the recorded calls.
        const QString key = Assignment(launch.role, launch.name, launch.assignment, launch.ordinal).memberKey();
        calls << q("start ") + key;
        launches << launch;
        switch (starts.value(key, Start::started)) {
        case Start::started:
            co_return true;
        case Start::refused:
            co_return false;
        case Start::throws:
            // Thrown inside a coroutine, this reaches the runner when it awaits the task, not when
            // it makes the call.
            throw std::runtime_error("no container");
        case Start::hangs:
            co_await startGate.wait();
            co_return true;
        }
        // Each listed case has already returned or thrown; this answers for a value outside the
        // list.
        co_return false;
    }

    QCoro::Task<void> log(QString message) override
    {
        calls << q("note ") + message;
        // This makes the function a coroutine. Without it, the body would have to build and return
        // a task itself.
        co_return;
    }

    SquadApproval approval = SquadApproval::approved;
    bool approvalThrows = false;
    bool approvalHangs = false;
    QHash<QString, Start> starts;
    // Waiting coroutines run on members of this object, so it has to outlive them. A test that
    // leaves one waiting opens the gate before the dispatch goes out of scope.
    RunnerGate approvalGate;
    RunnerGate startGate;

    QStringList calls;
    QStringList titles;
    QStringList details;
    QList<RiskLevel> risks;
    QList<WorkSessionID> sessions;
    QList<SquadMemberLaunch> launches;
};

Squad::Role runnerRole(const char* id, const char* name, bool plans = false)
{
    // The last argument marks a role that plans for itself, which decides the kind of brief its
    // member gets.
    return Squad::Role(q(id), q(name), q("Brief of ") + q(name), std::nullopt, {}, 2, plans);
}

const Squad::Role kReviewer = runnerRole("reviewer", "Reviewer");
const Squad::Role kTester = runnerRole("tester", "Tester");
const Squad::Role kArchitect = runnerRole("architect", "Architect", true);
const WorkSessionID kSession = WorkSessionID::random();

SquadRunner::Crew runnerCrew(QList<Assignment> start, QList<Assignment> queued = {}, QList<UnknownRole> unknown = {})
{
    SquadRunner::Crew crew;
    crew.verdict = SquadDelegation::Verdict{std::move(start), std::move(queued), std::move(unknown)};
    crew.squad = Squad(q("Small commits."), runnerRole("lead", "Lead"), {kReviewer, kTester, kArchitect});
    crew.goal = q("Ship the login page");
    crew.sessionID = kSession;
    // Zero is below the smallest bound the notes will state, so runs that keep this value report
    // "1-at-a-time".
    crew.atATime = 0;
    return crew;
}

// These lists copy the roles above, so they must stay below them: objects in one source file are
// initialised from top to bottom. The ordinals 1, 1 and 2 give the keys reviewer, tester and
// tester#2.
const QList<Assignment> kThree{Assignment(kReviewer, q("Review"), q("Read the diff"), 1),
                               Assignment(kTester, q("Unit"), q("Cover parsing"), 1),
                               Assignment(kTester, q("E2E"), std::nullopt, 2)};
const QList<Assignment> kQueuedTwo{Assignment(kReviewer, q("Style"), std::nullopt, 2),
                                   Assignment(kReviewer, q("Docs"), std::nullopt, 3)};
const QList<UnknownRole> kDesigner{UnknownRole{q("designer"), q("Mockups")}};

// The notes start with "note " because the dispatch puts it before each message it records.
const QString kDeclined = q("note No team started for “Ship the login page”. The plan is on the case as steps you can "
                            "run yourself.");
const QString kQueuedNote = q("note 2 member(s) waiting on the 1-at-a-time bound");
const QString kDesignerNote = q("note the lead named \"designer\", which is not on this job's roster — \"Mockups\" is "
                                "left as a step to run by hand");

TEST(SquadRunner, Runs)
{
    struct Case {
        const char* label;
        SquadRunner::Crew crew;
        SquadApproval approval;
        QHash<QString, Start> starts;
        Outcome expected;
        QStringList calls;
    };
    // Members due to start come first and the queued ones after them, the order in which a
    // declined run lists those it did not start.
    const QStringList every{q("reviewer"), q("tester"), q("tester#2"), q("reviewer#2"), q("reviewer#3")};
    // An outcome holds the started keys, the keys not started, and a flag that is true when the
    // answer was no or did not come in time. Queued members are listed as not started when the
    // plan is turned down, but not after approval, where a note counts them instead. With no known
    // member to start, no approval is asked. The notes about queued members and unknown roles come
    // after the last start, and a declined run leaves them out.
    const Case cases[] = {
        {"nothing to do: nothing asked", runnerCrew({}), SquadApproval::approved, {}, Outcome{}, {}},
        {"only unknown roles", runnerCrew({}, {}, kDesigner), SquadApproval::approved, {}, Outcome{},
         {q("note the lead named only roles this job doesn't have — their steps are on the case to run by hand")}},
        {"declined: queued members too are not started", runnerCrew(kThree, kQueuedTwo, kDesigner),
         SquadApproval::declined, {}, Outcome{{}, every, true}, {q("approval"), kDeclined}},
        {"timed out", runnerCrew(kThree, kQueuedTwo), SquadApproval::timedOut, {}, Outcome{{}, every, true},
         {q("approval"), q("note Nobody answered in time, so no team started for “Ship the login page”. The plan is on "
                           "the case as steps you can run yourself.")}},
        {"approved, the second refuses", runnerCrew(kThree, kQueuedTwo, kDesigner), SquadApproval::approved,
         {{q("tester"), Start::refused}}, Outcome{{q("reviewer"), q("tester#2")}, {q("tester")}, false},
         {q("approval"), q("start reviewer"), q("start tester"), q("start tester#2"), kQueuedNote, kDesignerNote}},
        {"a start that throws is not started and the run goes on", runnerCrew(kThree), SquadApproval::approved,
         {{q("reviewer"), Start::throws}}, Outcome{{q("tester"), q("tester#2")}, {q("reviewer")}, false},
         {q("approval"), q("start reviewer"), q("note crew: reviewer did not start: no container"), q("start tester"),
          q("start tester#2")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new dispatch for each case, since the recorded calls would otherwise run on into the
        // next one.
        RecordingDispatch dispatch;
        dispatch.approval = c.approval;
        dispatch.starts = c.starts;
        EXPECT_EQ(runWithin(SquadRunner::run(c.crew, dispatch)), c.expected);
        EXPECT_EQ(dispatch.calls, c.calls);
    }
}

TEST(SquadRunner, AsksOnceAndStartsEachMemberOnItsBrief)
{
    RecordingDispatch dispatch;
    // Unlike the plain crew, this one has a planning role, a bound and a depth of its own, so each
    // value must be seen to reach the approval text or a brief.
    SquadRunner::Crew crew = runnerCrew(
        {Assignment(kArchitect, q("Storage"), q("Design the storage"), 1), Assignment(kTester, q("Unit"), q("Cover it"), 2)},
        kQueuedTwo);
    crew.atATime = 2;
    crew.mode = MemberWorkspaceMode::isolatedWorktree;
    crew.authorDepth = 2;
    crew.bound = SquadCapacity::Bound{2, SquadCapacity::Limit::author()};
    EXPECT_EQ(runWithin(SquadRunner::run(crew, dispatch)), (Outcome{{q("architect"), q("tester#2")}, {}, false}));

    EXPECT_EQ(dispatch.titles, QStringList{q("Start a team for “Ship the login page”?")});
    // The expected text is built from the crew's own values, so this checks what the runner passes
    // on and leaves the wording to the tests of the card.
    EXPECT_EQ(dispatch.details, QStringList{SquadPlanReview::detail(crew.verdict.start, crew.verdict.queued, {},
                                                                    crew.bound, std::nullopt, crew.host, crew.cost)});
    EXPECT_EQ(dispatch.risks, QList<RiskLevel>{SquadPlanReview::riskLevel});
    EXPECT_EQ(dispatch.sessions, QList<WorkSessionID>{kSession});

    // Stops the test here if a launch is missing, because the lines below take entries 0 and 1
    // without checking.
    ASSERT_EQ(dispatch.launches.size(), 2);
    const SquadMemberLaunch& planner = dispatch.launches.at(0);
    // A role that plans leads its slice one level below its author.
    EXPECT_EQ(planner.brief, SquadBriefing::subLeadBrief(crew.squad, kArchitect, q("Design the storage"),
                                                         MemberWorkspaceMode::isolatedWorktree, 2, 3, 1)
                                 .text());
    EXPECT_EQ(planner.name, q("Storage"));
    EXPECT_EQ(planner.sessionID, kSession);
    const SquadMemberLaunch& tester = dispatch.launches.at(1);
    EXPECT_EQ(tester.brief,
              SquadBriefing::memberBrief(crew.squad, kTester, q("Cover it"), MemberWorkspaceMode::isolatedWorktree, 2).text());
    EXPECT_EQ(tester.ordinal, 2);
    EXPECT_EQ(dispatch.calls.last(), q("note 2 member(s) waiting on the 2-at-a-time bound"));

    // The lead's own plan: its sub-leads still plan at depth 2 at least.
    RecordingDispatch shallow;
    // One level below 0 would be 1, which is raised to 2. The queue is emptied as this part looks
    // at the brief alone.
    crew.authorDepth = 0;
    crew.verdict.queued.clear();
    runWithin(SquadRunner::run(crew, shallow));
    EXPECT_TRUE(shallow.launches.at(0).brief.contains(u"You are at planning depth 2 of this job's limit"));
}

TEST(SquadRunner, StartsMembersOneAfterAnother)
{
    RecordingDispatch dispatch;
    dispatch.starts = {{q("reviewer"), Start::hangs}};
    QObject context;
    // The task runs at once up to its first real wait, and the timer fires later from the event
    // loop. By then the run is held at the reviewer's start, so a second start in the list would
    // mean members are started side by side. The context object drops the timer if the test ends
    // first.
    QTimer::singleShot(0, &context, [&] {
        EXPECT_EQ(dispatch.calls, (QStringList{q("approval"), q("start reviewer")})) << "no second start while the first waits";
        dispatch.startGate.open();
    });
    EXPECT_EQ(runWithin(SquadRunner::run(runnerCrew(kThree), dispatch)),
              (Outcome{{q("reviewer"), q("tester"), q("tester#2")}, {}, false}));
}

TEST(SquadRunner, ACancelledRunStartsNobodyMore)
{
    // The approval never answers in time: the run ends on its token, and a late yes starts nobody.
    {
        RecordingDispatch dispatch;
        dispatch.approvalHangs = true;
        async::CancellationSource cancel;
        QObject context;
        QTimer::singleShot(0, &context, [&] { cancel.cancel(); });
        // All five are listed as not started because no approval had come, yet the flag stays
        // false: a cancelled run is not a declined one.
        EXPECT_EQ(runWithin(SquadRunner::run(runnerCrew(kThree, kQueuedTwo), dispatch, cancel.token())),
                  (Outcome{{}, {q("reviewer"), q("tester"), q("tester#2"), q("reviewer#2"), q("reviewer#3")}, false}));
        // The run has ended, but the approval it asked for is still suspended at the gate.
        ASSERT_TRUE(dispatch.approvalGate.waiting());
        // Lets the late answer through while the dispatch still exists, and the call list must not
        // grow from it.
        dispatch.approvalGate.open();
        EXPECT_EQ(dispatch.calls, QStringList{q("approval")});
    }
    // Cancelled while a member starts: that member and the rest are not started, even when
    // the pending start succeeds afterwards.
    {
        RecordingDispatch dispatch;
        dispatch.starts = {{q("tester"), Start::hangs}};
        async::CancellationSource cancel;
        QObject context;
        QTimer::singleShot(0, &context, [&] { cancel.cancel(); });
        // The approval had been given, so the queued members are not listed. The reviewer started
        // before the cancel and stays in the outcome.
        EXPECT_EQ(runWithin(SquadRunner::run(runnerCrew(kThree, kQueuedTwo), dispatch, cancel.token())),
                  (Outcome{{q("reviewer")}, {q("tester"), q("tester#2")}, false}));
        // The tester's start now returns true, but the outcome has already been handed back and
        // tester#2 must not follow.
        dispatch.startGate.open();
        EXPECT_EQ(dispatch.calls, (QStringList{q("approval"), q("start reviewer"), q("start tester")}));
    }
    // Cancelled before it began: nothing is asked.
    {
        RecordingDispatch dispatch;
        async::CancellationSource cancel;
        cancel.cancel();
        // The token is checked before the approval, so nobody is asked about a run that can't go
        // on.
        EXPECT_EQ(runWithin(SquadRunner::run(runnerCrew(kThree), dispatch, cancel.token())),
                  (Outcome{{}, {q("reviewer"), q("tester"), q("tester#2")}, false}));
        EXPECT_TRUE(dispatch.calls.isEmpty());
    }
}

TEST(SquadRunner, AFailedApprovalStartsNobody)
{
    RecordingDispatch dispatch;
    dispatch.approvalThrows = true;
    // A failed approval leaves the run as an exception, whereas a failed start is turned into a
    // note and the run goes on.
    EXPECT_THROW(runWithin(SquadRunner::run(runnerCrew(kThree), dispatch)), std::runtime_error);
    EXPECT_EQ(dispatch.calls, QStringList{q("approval")});
}

TEST(SquadRunner, Notes)
{
    // Bounds below 1 are stated as 1, so 0 and -3 give the same words.
    EXPECT_EQ(SquadRunner::queuedNote(2, 0), q("2 member(s) waiting on the 1-at-a-time bound"));
    EXPECT_EQ(SquadRunner::queuedNote(1, -3), q("1 member(s) waiting on the 1-at-a-time bound"));
    // The line feed becomes a space and the escape character is dropped. The quotation mark inside
    // the name is kept as it is.
    EXPECT_EQ(SquadRunner::unknownRoleNote(UnknownRole{q("de\"sig\nner"), q("Mock\x1bups")}),
              q("the lead named \"de\"sig ner\", which is not on this job's roster — \"Mockups\" is left as a step to "
                "run by hand"));
}

} // namespace QUILLMAR_UNITY_ID
} // namespace
} // namespace quillmar::tasks::tests

/*
 * Runs MoveRunner against a scripted set of move steps and compares what was called, in which
 * order, and how the move ended. The fake steps and the progress callback append to one shared
 * list, so a single comparison covers calls and reports interleaved. Expected aborts are built
 * from the rows of MoveContract::steps(), so those tests check that the runner passes a row on,
 * not how the row is worded. The order they pin is report, then call, with a confirmation between
 * materialize and the first step after it. The plans name build-1 as target, and a successful run
 * answers with that name.
 */
#include "QuillmarCore/Moves/MoveRunner.h"

#include "models/Foundation/Error.h"

#include "MoveSamples.h"
#include "TaskWait.h"

#include <gtest/gtest.h>

#include <qcoro/qcorotimer.h>

#include <QStringList>

#include <chrono>
#include <optional>
#include <ostream>

using namespace quillmar;
using namespace quillmar::moves;
using namespace quillmar::tests;
using namespace Qt::StringLiterals;

namespace quillmar::moves {

// GoogleTest finds this printer through the namespace of MoveOutcome, so it has to stay in
// quillmar::moves to be used in failure messages.
inline void PrintTo(const MoveOutcome& outcome, std::ostream* os)
{
    if (outcome.kind() == MoveOutcome::Kind::moved) {
        *os << "moved to " << outcome.host().toStdString();
        return;
    }
    // Dereferenced without a check: an outcome of kind moved has already returned above, and the
    // others carry an abort.
    const MoveAbort& abort = *outcome.abort();
    *os << "aborted at " << rawValue(abort.step).toStdString() << " (" << rawValue(abort.phase).toStdString()
        << (abort.restartableAtSource ? ", restartable" : ", not restartable") << "): reason \""
        << abort.reason.toStdString() << "\", leaves \"" << abort.leavesBehind.toStdString() << '"';
}

} // namespace quillmar::moves

namespace {

// The lease ID also ends the path, so `lease-built` lives at `/srv/leases/lease-built`. Two claims
// with different IDs therefore differ in both members.
WorkspaceClaim runnerClaim(const QString& leaseID)
{
    return WorkspaceClaim{u"/srv/leases/"_s + leaseID, leaseID, u"quillmar"_s, std::nullopt};
}

const WorkspaceClaim kBuiltClaim = runnerClaim(u"lease-built"_s);

// What each operation of the fake answers. Nothing fails unless the row says so.
struct RunnerScript {
    // Lines that prepare passes to its detail callback, in this order, before it throws or
    // answers.
    QStringList details;
    // A default Reason means the operation succeeded. A reason that is set means failure, even
    // when its text is empty.
    MoveSteps::Reason prepare;
    MoveSteps::Reason freeze;
    // Succeeds with the built claim by default, which is why a full run logs `lease-built` at
    // confirm, resume and release.
    MaterializeOutcome materialize = MaterializeOutcome::realized(kBuiltClaim);
    MoveSteps::Reason confirm;
    MoveSteps::Reason rebind;
    MoveSteps::Reason resume;
    MoveSteps::Reason release;
    // What returnClaim answers. The expected abort has it after the row's sentence, separated by a
    // space; unset, it adds nothing.
    std::optional<QString> returnNote;
    // What the steps say an abort at `freeze` leaves behind, in place of the row's sentence.
    std::optional<QString> freezeLeftBehind;
    // The operation that throws instead of answering.
    QString throwsIn;
    // `freeze` calls the detail callback `prepare` was given, after `prepare` ended.
    bool detailAfterPrepare = false;
};

// Makes a missing claim visible in the log: confirm without a materialize step before it is logged
// as `confirm none`.
QString claimText(const std::optional<WorkspaceClaim>& claim)
{
    return claim ? claim->leaseID : u"none"_s;
}

// Answers from the script after yielding to the event loop once, so the runner really
// suspends, and logs every call and every progress report in one list.
class RecordingMoveSteps final : public MoveSteps {
public:
    // The script is copied, so a test may change its own afterwards without touching these steps.
    // The log is held by reference and must outlive this object and the run that uses it.
    RecordingMoveSteps(RunnerScript script, QStringList& log) : m_script(std::move(script)), m_log(log) {}

    QCoro::Task<Reason> prepare(Detail detail) override
    {
        // Logged before the first suspension, so the entry marks the start of the operation and is
        // there even if the operation later throws.
        m_log.append(u"prepare"_s);
        // Kept past the end of prepare so that freeze can call it too late on purpose.
        m_detail = detail;
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        // Sent after the suspension and before the scripted failure, so the reports come through
        // even when prepare then fails.
        for (const QString& line : m_script.details)
            detail(line);
        throwIfScripted(u"prepare"_s);
        // A copy: co_return of a non-const lvalue moves from it.
        co_return std::as_const(m_script.prepare);
    }
    QCoro::Task<Reason> freeze() override
    {
        m_log.append(u"freeze"_s);
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        // By now prepare has answered, so the runner must drop this line. If it got through, an
        // extra report would follow `freeze` in the log.
        if (m_script.detailAfterPrepare && m_detail)
            m_detail(u"late line"_s);
        throwIfScripted(u"freeze"_s);
        co_return std::as_const(m_script.freeze);
    }
    // Answers either a realized claim or a failure that may carry a partial claim. The runner has
    // to treat the two claims differently: confirm the first, hand back the second.
    QCoro::Task<MaterializeOutcome> materialize() override
    {
        m_log.append(u"materialize"_s);
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        throwIfScripted(u"materialize"_s);
        co_return std::as_const(m_script.materialize);
    }
    // The claim is taken by value because a coroutine keeps its by-value parameters in its own
    // frame. A reference could dangle once the caller's object is gone while this is suspended.
    QCoro::Task<Reason> confirm(std::optional<WorkspaceClaim> claim) override
    {
        m_log.append(u"confirm "_s + claimText(claim));
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        throwIfScripted(u"confirm"_s);
        co_return std::as_const(m_script.confirm);
    }
    QCoro::Task<Reason> rebind() override
    {
        m_log.append(u"rebind"_s);
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        throwIfScripted(u"rebind"_s);
        co_return std::as_const(m_script.rebind);
    }
    QCoro::Task<Reason> resume(std::optional<WorkspaceClaim> claim) override
    {
        m_log.append(u"resume "_s + claimText(claim));
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        throwIfScripted(u"resume"_s);
        co_return std::as_const(m_script.resume);
    }
    QCoro::Task<Reason> release(std::optional<WorkspaceClaim> claim) override
    {
        m_log.append(u"release "_s + claimText(claim));
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        throwIfScripted(u"release"_s);
        co_return std::as_const(m_script.release);
    }
    // Takes a plain claim, not an optional one: there is nothing to hand back without one, so a
    // run that holds no claim must not get here.
    QCoro::Task<std::optional<QString>> returnClaim(WorkspaceClaim claim) override
    {
        m_log.append(u"returnClaim "_s + claim.leaseID);
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        throwIfScripted(u"returnClaim"_s);
        co_return std::as_const(m_script.returnNote);
    }

    // Speaks up for freeze alone. For the other steps it answers nothing, and the abort keeps the
    // sentence of the contract row.
    std::optional<QString> leftBehind(MoveStep step) const override
    {
        return step == MoveStep::freeze ? m_script.freezeLeftBehind : std::nullopt;
    }

private:
    void throwIfScripted(const QString& operation) const
    {
        // The default throwsIn matches no operation name, so a script throws only where it names
        // an operation. For `freeze` the error's text is `freeze lost the host`, which the rows
        // expect back as the abort reason or as the note.
        if (m_script.throwsIn == operation)
            throw Error(1, operation + u" lost the host"_s);
    }

    RunnerScript m_script;
    QStringList& m_log;
    Detail m_detail;
};

// Fills in what these tests look at and leaves the plan's other members at their defaults. Passing
// the steps in lets a row run a single step or none instead of the whole table.
MovePlan runnerPlan(QList<MoveStepSpec> steps)
{
    MovePlan plan;
    plan.sessionID = moveSession();
    plan.workerID = moveWorker();
    plan.source = u"mac-local"_s;
    plan.target = u"build-1"_s;
    plan.invokedBy = u"client"_s;
    plan.steps = std::move(steps);
    return plan;
}

// Looks the row up by step, not by position, so the expectations survive a reordering of the
// table. A step the table lacks gives a default row.
MoveStepSpec contractSpec(MoveStep step)
{
    for (const MoveStepSpec& spec : MoveContract::steps()) {
        if (spec.step == step)
            return spec;
    }
    return {};
}

// Builds the abort the runner should give from the contract row. With the note `X` the sentence
// becomes the row's own, a space and `X`; a null note, the default, leaves it unchanged.
MoveOutcome abortedAt(MoveStep step, const QString& reason, const QString& note = {})
{
    const MoveStepSpec spec = contractSpec(step);
    return MoveOutcome::aborted(MoveAbort{spec.step, spec.phase, reason,
                                          note.isNull() ? spec.onAbortLeavesBehind : spec.onAbortLeavesBehind + u' ' + note,
                                          spec.abortIsRestartableAtSource});
}

// For step 1 of 6 with the detail `pulling` this gives `report 1/6 `, the step's raw value and `:
// pulling`. Expected and actual lines both come from here, so the log does not cover title and
// phase; ReportsCarryTheStepsTitleAndPhase does.
QString runnerReport(int index, int total, MoveStep step, const std::optional<QString>& detail = std::nullopt)
{
    QString line = u"report %1/%2 "_s.arg(index).arg(total) + rawValue(step);
    if (detail)
        line += u": "_s + *detail;
    return line;
}

// The log of a run of the fixed table that goes through.
const QStringList kFullRunLog{
    runnerReport(1, 6, MoveStep::prepare), u"prepare"_s,
    runnerReport(2, 6, MoveStep::freeze), u"freeze"_s,
    runnerReport(3, 6, MoveStep::materialize), u"materialize"_s,
    u"confirm lease-built"_s,
    runnerReport(4, 6, MoveStep::rebind), u"rebind"_s,
    runnerReport(5, 6, MoveStep::resume), u"resume lease-built"_s,
    runnerReport(6, 6, MoveStep::release), u"release lease-built"_s,
};

// One case: the plan's steps, the script for the fake, and the exact log and outcome it must
// produce. The log is compared whole, so an extra call fails the row just as a missing one does.
struct RunnerRow {
    const char* name;
    QList<MoveStepSpec> steps;
    RunnerScript script;
    QStringList log;
    MoveOutcome outcome;
};

} // namespace

TEST(MoveRunner, EachScriptRunsItsStepsInOrderAndEndsAsTheStepsSay)
{
    const QList<MoveStepSpec>& fixed = MoveContract::steps();
    const QString materializeFailed = u"clone failed"_s;

    QList<RunnerRow> rows;
    // With no steps there is nothing to confirm either, hence the empty log. The outcome still
    // names the plan's target.
    rows.append({"an empty plan calls nothing", {}, {}, {}, MoveOutcome::moved(u"build-1"_s)});
    rows.append({"a full run", fixed, {}, kFullRunLog, MoveOutcome::moved(u"build-1"_s)});
    {
        RunnerScript script;
        // Expecting the unchanged full log is the check: the late line would show up in it as one
        // more entry.
        script.detailAfterPrepare = true;
        rows.append({"a detail line after prepare ended is dropped", fixed, script, kFullRunLog,
                     MoveOutcome::moved(u"build-1"_s)});
    }
    rows.append({"a post-confirmation first step is confirmed, with no claim, before any report",
                 {contractSpec(MoveStep::rebind)}, {},
                 {u"confirm none"_s, runnerReport(1, 1, MoveStep::rebind), u"rebind"_s}, MoveOutcome::moved(u"build-1"_s)});
    {
        RunnerScript script;
        // No claim was made, so the log ends at the confirmation with no returnClaim. The step's
        // report is missing too, because confirmation comes before it.
        script.confirm = u"not there"_s;
        rows.append({"without a materialize step a failed confirmation aborts at the step it came before",
                     {contractSpec(MoveStep::rebind)}, script, {u"confirm none"_s},
                     abortedAt(MoveStep::rebind, u"not there"_s)});
    }
    {
        RunnerScript script;
        // Both details repeat index 1 of 6; a detail does not advance the count. The run stops
        // after prepare, so freeze is neither reported nor called.
        script.details = {u"pulling"_s, u"layers 3/9"_s};
        script.prepare = u"no disk"_s;
        rows.append({"two detail lines are two more reports of step 1", fixed, script,
                     {runnerReport(1, 6, MoveStep::prepare), u"prepare"_s, runnerReport(1, 6, MoveStep::prepare, u"pulling"_s),
                      runnerReport(1, 6, MoveStep::prepare, u"layers 3/9"_s)},
                     abortedAt(MoveStep::prepare, u"no disk"_s)});
    }
    {
        RunnerScript script;
        // Tells a runner that asks whether a reason is set from one that asks whether it has text.
        // The second kind would carry on to materialize here.
        script.freeze = u""_s;
        rows.append({"an empty freeze reason is a failure", fixed, script,
                     {runnerReport(1, 6, MoveStep::prepare), u"prepare"_s, runnerReport(2, 6, MoveStep::freeze), u"freeze"_s},
                     abortedAt(MoveStep::freeze, u""_s)});
    }
    // The first six entries of a full run, ending just before the confirmation, for the rows that
    // fail around materialize.
    const QStringList upToMaterialize{runnerReport(1, 6, MoveStep::prepare), u"prepare"_s,
                                      runnerReport(2, 6, MoveStep::freeze),  u"freeze"_s,
                                      runnerReport(3, 6, MoveStep::materialize), u"materialize"_s};
    {
        RunnerScript script;
        // The partial claim has its own lease ID, so the log proves that this claim was handed
        // back and not the built one. There is no confirm entry, since a failed materialization
        // has nothing to confirm.
        script.materialize = MaterializeOutcome::failed(materializeFailed, runnerClaim(u"lease-partial"_s));
        script.returnNote = u"X"_s;
        rows.append({"a failed materialization hands its claim back and the note follows the sentence", fixed, script,
                     upToMaterialize + QStringList{u"returnClaim lease-partial"_s},
                     abortedAt(MoveStep::materialize, materializeFailed, u"X"_s)});
    }
    {
        RunnerScript script;
        script.materialize = MaterializeOutcome::failed(materializeFailed, runnerClaim(u"lease-partial"_s));
        rows.append({"a claim handed back without a note leaves the sentence as it is", fixed, script,
                     upToMaterialize + QStringList{u"returnClaim lease-partial"_s},
                     abortedAt(MoveStep::materialize, materializeFailed)});
    }
    {
        RunnerScript script;
        // Materialize itself succeeded here, yet the abort belongs to its row: the move is not
        // confirmed, so the new claim is given up and the rebind step is never reported.
        script.confirm = u"the worktree is missing"_s;
        rows.append({"a failed confirmation hands the built claim back and aborts at the materialize row", fixed,
                     script, upToMaterialize + QStringList{u"confirm lease-built"_s, u"returnClaim lease-built"_s},
                     abortedAt(MoveStep::materialize, u"the worktree is missing"_s)});
    }
    {
        RunnerScript script;
        // The first nine entries of the full log end with `rebind`. No returnClaim follows,
        // because the confirmed claim is no longer the runner's to give up.
        script.rebind = u"record locked"_s;
        rows.append({"after confirmation a failing rebind keeps the claim", fixed, script, kFullRunLog.mid(0, 9),
                     abortedAt(MoveStep::rebind, u"record locked"_s)});
    }
    {
        RunnerScript script;
        // Eleven entries end with `resume lease-built`; the report and call of release are absent.
        script.resume = u"agent did not start"_s;
        rows.append({"after confirmation a failing resume keeps the claim", fixed, script, kFullRunLog.mid(0, 11),
                     abortedAt(MoveStep::resume, u"agent did not start"_s)});
    }
    {
        RunnerScript script;
        // Release is the last call, so the log equals that of a successful run and only the
        // outcome differs. The restartable flag in the expected abort is copied from the contract
        // row.
        script.release = u"source unreachable"_s;
        rows.append({"a failing release is not restartable at the source", fixed, script, kFullRunLog,
                     abortedAt(MoveStep::release, u"source unreachable"_s)});
    }
    {
        RunnerScript script;
        // An exception is turned into an abort with the error's text as its reason. Nothing is
        // handed back, as no claim exists before materialize.
        script.throwsIn = u"freeze"_s;
        rows.append({"a step that throws aborts there with the error's sentence", fixed, script,
                     {runnerReport(1, 6, MoveStep::prepare), u"prepare"_s, runnerReport(2, 6, MoveStep::freeze), u"freeze"_s},
                     abortedAt(MoveStep::freeze, u"freeze lost the host"_s)});
    }
    {
        RunnerScript script;
        // Throwing has to end exactly like answering with a reason, including the hand-back of the
        // built claim.
        script.throwsIn = u"confirm"_s;
        rows.append({"a confirmation that throws aborts at the materialize row and hands the claim back", fixed,
                     script, upToMaterialize + QStringList{u"confirm lease-built"_s, u"returnClaim lease-built"_s},
                     abortedAt(MoveStep::materialize, u"confirm lost the host"_s)});
    }
    {
        RunnerScript script;
        // Two failures in one run: the first stays the reason, `clone failed`, and the error from
        // the hand-back lands in what is left behind.
        script.materialize = MaterializeOutcome::failed(materializeFailed, runnerClaim(u"lease-partial"_s));
        script.throwsIn = u"returnClaim"_s;
        rows.append({"a hand-back that throws only adds its sentence as the note", fixed, script,
                     upToMaterialize + QStringList{u"returnClaim lease-partial"_s},
                     abortedAt(MoveStep::materialize, materializeFailed, u"returnClaim lost the host"_s)});
    }

    for (const RunnerRow& row : rows) {
        SCOPED_TRACE(row.name);
        QStringList log;
        RecordingMoveSteps steps(row.script, log);
        // The callback writes to the same list as the steps, which is what makes the order of
        // reports and calls comparable. Steps and log are locals of this iteration, so the run has
        // to finish inside this statement.
        const MoveOutcome outcome = runWithin(MoveRunner::run(runnerPlan(row.steps), steps, [&log](const MoveProgress& p) {
            log.append(runnerReport(p.index, p.total, p.step, p.detail));
        }));
        EXPECT_EQ(log, row.log);
        EXPECT_EQ(outcome, row.outcome);
    }
}

// The steps know better than the row what a freeze that failed early leaves: their sentence
// stands in the abort, and the row's only where they say nothing.
TEST(MoveRunner, WhatTheStepsSayIsLeftBehindReplacesTheRowsSentence)
{
    QStringList log;
    RunnerScript script;
    script.freeze = u"no origin"_s;
    script.freezeLeftBehind = u"The worker is still running here."_s;
    RecordingMoveSteps steps(script, log);
    // A null progress callback is allowed: the run still goes through its steps, just without
    // reports.
    const MoveOutcome outcome = runWithin(MoveRunner::run(runnerPlan(MoveContract::steps()), steps, nullptr));
    ASSERT_TRUE(outcome.abort().has_value());
    EXPECT_EQ(outcome.abort()->reason, u"no origin"_s);
    EXPECT_EQ(outcome.abort()->leavesBehind, u"The worker is still running here."_s);

    // Only the script built below sees this change, because the earlier steps hold their own copy.
    // With no sentence from the steps, the abort must match the contract row again.
    script.freezeLeftBehind.reset();
    RecordingMoveSteps plain(script, log);
    EXPECT_EQ(runWithin(MoveRunner::run(runnerPlan(MoveContract::steps()), plain, nullptr)),
              abortedAt(MoveStep::freeze, u"no origin"_s));
}

TEST(MoveRunner, ReportsCarryTheStepsTitleAndPhase)
{
    QStringList log;
    RunnerScript script;
    script.details = {u"pulling"_s};
    RecordingMoveSteps steps(script, log);
    QList<MoveProgress> reports;
    const MoveOutcome outcome = runWithin(MoveRunner::run(runnerPlan(MoveContract::steps()), steps,
                                                          [&reports](const MoveProgress& p) { reports.append(p); }));

    ASSERT_EQ(outcome, MoveOutcome::moved(u"build-1"_s));
    // Six step reports and one for the detail `pulling`. Being an ASSERT, it also stops the test
    // before at(6) could run past the end.
    ASSERT_EQ(reports.size(), 7);
    // Index 0 is the plain report of prepare; index 1 is its detail, with the same title, phase
    // and count.
    EXPECT_EQ(reports.at(1), (MoveProgress{MoveStep::prepare, MovePhase::preConfirmation,
                                           u"Preparing the worker image on the host"_s, 1, 6, u"pulling"_s}));
    EXPECT_EQ(reports.at(6), (MoveProgress{MoveStep::release, MovePhase::postConfirmation,
                                           u"Releasing the old workspace"_s, 6, 6, std::nullopt}));
}

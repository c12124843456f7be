#include "QuillmarCore/Moves/MovePlan.h"

#include "CodingMatchers.h"
#include "MoveSamples.h"
#include "RecordChecks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::moves;
using namespace quillmar::tests;
using namespace Qt::StringLiterals;

namespace {

using Step = MoveStep;
using Phase = MovePhase;

MovePlan planWithSteps(QList<MoveStepSpec> steps)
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

} // namespace

TEST(MovePlan, TheFixedTableWordForWord)
{
    struct Row {
        Step step;
        Phase phase;
        bool restartable;
        QString title;
        QString leavesBehind;
    };
    const QList<Row> golden{
        {Step::prepare, Phase::preConfirmation, true, u"Preparing the worker image on the host"_s,
         u"Nothing has been stopped and nothing has been copied \u2014 the session is still running here, untouched. "
         u"The target may hold a partly built image and the layers it did finish, which Docker owns and reuses if you "
         u"move again."_s},
        {Step::freeze, Phase::preConfirmation, true, u"Freezing the worker and pushing its branch"_s,
         u"The execution instance is stopped and the lease branch may already be pushed. The source workspace and every "
         u"Quillmar record are untouched, and the session restarts where it was."_s},
        {Step::materialize, Phase::preConfirmation, true, u"Materializing the workspace on the host"_s,
         u"The target may hold a partial clone or an allocated worktree lease, which that host owns and prunes. Nothing "
         u"on this computer changed and the source realization is still held, so the session restarts where it was."_s},
        {Step::rebind, Phase::postConfirmation, true, u"Rebinding the worker to its new host"_s,
         u"The worker record still names the source host, so nothing the user sees has moved. The target's realization "
         u"is allocated but bound to no worker; it is released by its own lease TTL or the next reconcile."_s},
        {Step::resume, Phase::postConfirmation, true, u"Starting the worker there and resuming"_s,
         u"The worker is bound to the target and idle, and its run is unresumed \u2014 it surfaces the way any "
         u"unresumable run does, as something needing you. The source realization has NOT been released, so the "
         u"session can be moved back or restarted there."_s},
        {Step::release, Phase::postConfirmation, false, u"Releasing the old workspace"_s,
         u"The move already succeeded: the work is running on the target and the lease points there. The source "
         u"realization lingers until its TTL expires or the next reconcile prunes it, which costs disk and never "
         u"correctness."_s},
    };
    const QList<MoveStepSpec>& table = MoveContract::steps();
    ASSERT_EQ(table.size(), golden.size());
    for (qsizetype i = 0; i < golden.size(); ++i) {
        SCOPED_TRACE(rawValue(golden[i].step).toStdString());
        EXPECT_EQ(table[i], (MoveStepSpec{golden[i].step, golden[i].phase, golden[i].leavesBehind, golden[i].restartable}));
        EXPECT_EQ(title(golden[i].step), golden[i].title);
    }
    EXPECT_EQ(allCases<Step>(), QList<Step>({Step::prepare, Step::freeze, Step::materialize, Step::rebind, Step::resume,
                                             Step::release}));

    const MovePlan plan = planWithSteps(table);
    EXPECT_EQ(plan.preConfirmationSteps(), QList<Step>({Step::prepare, Step::freeze, Step::materialize}));
    EXPECT_EQ(plan.postConfirmationSteps(), QList<Step>({Step::rebind, Step::resume, Step::release}));
}

TEST(MovePlan, SpecsAndPhasesOfOddPlans)
{
    const MoveStepSpec early{Step::freeze, Phase::preConfirmation, u"first"_s, true};
    const MoveStepSpec late{Step::freeze, Phase::postConfirmation, u"second"_s, false};
    const MoveStepSpec rebind{Step::rebind, Phase::postConfirmation, u"rebind"_s, true};
    const MovePlan repeated = planWithSteps({rebind, early, late});
    EXPECT_EQ(repeated.spec(Step::freeze), early);
    EXPECT_EQ(repeated.spec(Step::release), std::nullopt);
    EXPECT_EQ(repeated.preConfirmationSteps(), QList<Step>({Step::freeze}));
    EXPECT_EQ(repeated.postConfirmationSteps(), QList<Step>({Step::rebind, Step::freeze}));

    const MovePlan empty = planWithSteps({});
    EXPECT_TRUE(empty.preConfirmationSteps().isEmpty());
    EXPECT_TRUE(empty.postConfirmationSteps().isEmpty());
    for (const Step step : allCases<Step>())
        EXPECT_EQ(empty.spec(step), std::nullopt);
}

TEST(MovePlan, StepsAndPhasesCodeAsTheirCaseNames)
{
    EXPECT_EQ(encodeJson(Step::materialize), QByteArray(R"("materialize")"));
    EXPECT_EQ(encodeJson(Phase::postConfirmation), QByteArray(R"("postConfirmation")"));
    EXPECT_EQ(decodeJson<Step>(R"("prepare")"), Step::prepare);
    EXPECT_EQ(decodeJson<Phase>(R"("preConfirmation")"), Phase::preConfirmation);
    for (const char* text : {R"("Prepare")", R"("")", R"("prepare ")", R"("PRECONFIRMATION")"}) {
        SCOPED_TRACE(text);
        EXPECT_THAT([&] { (void)decodeJson<Step>(text); }, ThrowsDecodingError(DecodingErrorKind::dataCorrupted))
            << "step";
        EXPECT_THAT([&] { (void)decodeJson<Phase>(text); }, ThrowsDecodingError(DecodingErrorKind::dataCorrupted))
            << "phase";
    }
    EXPECT_EQ(enumFromRawValue<Step>(u"Prepare"), std::nullopt);
    EXPECT_EQ(enumFromRawValue<Phase>(u"preConfirmation "), std::nullopt);
}

TEST(MovePlan, AuditFieldsAndSummary)
{
    const MovePlan plan = planWithSteps(MoveContract::steps());
    EXPECT_EQ(plan.auditFields(), (StringMap{
                                      {u"action"_s, u"session.move"_s},
                                      {u"sessionID"_s, u"0F0E0D0C-0B0A-4908-8706-0504030201AA"_s},
                                      {u"workerID"_s, u"C0FFEE00-1234-4ABC-9DEF-00000000BEEF"_s},
                                      {u"from"_s, u"mac-local"_s},
                                      {u"to"_s, u"build-1"_s},
                                      {u"invokedBy"_s, u"client"_s},
                                  }));
    EXPECT_EQ(MovePlan::movedSummary(u"mac-local"_s, u"build-1"_s).toUtf8(), QByteArray("moved: mac-local \xE2\x86\x92 build-1"));
}

TEST(MovePlan, RecordsCompareAndHashByEveryMember)
{
    checkFieldChanges<MoveStepSpec>(MoveContract::steps().first(),
                                    {
                                        {"step", [](MoveStepSpec& s) { s.step = Step::freeze; }},
                                        {"phase", [](MoveStepSpec& s) { s.phase = Phase::postConfirmation; }},
                                        {"onAbortLeavesBehind", [](MoveStepSpec& s) { s.onAbortLeavesBehind += u'x'; }},
                                        {"abortIsRestartableAtSource", [](MoveStepSpec& s) { s.abortIsRestartableAtSource = false; }},
                                    });
    checkFieldChanges<MovePlan>(planWithSteps(MoveContract::steps()),
                                {
                                    {"sessionID", [](MovePlan& p) { p.sessionID = WorkSessionID(sampleUuid(1)); }},
                                    {"workerID", [](MovePlan& p) { p.workerID = WorkerID(sampleUuid(2)); }},
                                    {"source", [](MovePlan& p) { p.source += u'x'; }},
                                    {"target", [](MovePlan& p) { p.target += u'x'; }},
                                    {"invokedBy", [](MovePlan& p) { p.invokedBy = u"mac-window"_s; }},
                                    {"materialization", [](MovePlan& p) { p.materialization.targetHost = u"x"_s; }},
                                    {"steps", [](MovePlan& p) { p.steps.removeLast(); }},
                                });
}

/*
 * Checks how a workflow run is shown as tasks, and how changes to those tasks come back as
 * answers. Most plan tests feed a list of journal entries and a run phase to `P::plan` on the
 * catalog's invoice machine, then compare the status of the run and of each node. The helpers
 * build short journal entries and flatten a plan into sorted strings. The other tests pin the task
 * identifiers, the metadata, the display names and the mapping from a task status to an answer and
 * its event.
 */
#include "QuillmarCore/Workflow/WorkflowTaskProjection.h"

#include "models/Coding/Uuid.h"
#include "models/Workflow/WorkflowMachineCatalog.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace quillmar;
using namespace quillmar::workflow;
namespace P = quillmar::workflow::WorkflowTaskProjection;

namespace {

using E = WorkflowEvent;
using S = WorkTaskStatus;

QString t(const char* utf8) { return QString::fromUtf8(utf8); }

// Sets only the event and the artifact count and leaves the other fields at their defaults. The
// count matters at validation: a second `stepDone` with 0 artifacts leads to "needs_human", one
// with 1 leads to "approval".
WorkflowJournalEntry entry(E event, qint64 artifacts = 0)
{
    WorkflowJournalEntry out;
    out.event = event;
    out.facts.artifactCount = artifacts;
    return out;
}

// "state=status" per node, sorted.
QStringList statuses(const WorkflowTaskPlan& plan)
{
    QStringList out;
    for (const WorkflowTaskPlan::Node& node : plan.nodes)
        out << node.stateID + u'=' + rawValue(node.status);
    // Sorting takes node order out of the comparison; the order is checked on its own in the plan
    // test.
    out.sort();
    return out;
}

// Returns a reference into `plan`, so the plan must outlive its use. A state the plan lacks
// throws, which fails the test at once instead of comparing some default node.
const WorkflowTaskPlan::Node& node(const WorkflowTaskPlan& plan, const char* stateID)
{
    for (const WorkflowTaskPlan::Node& candidate : plan.nodes) {
        if (candidate.stateID == QString::fromUtf8(stateID))
            return candidate;
    }
    throw std::out_of_range(stateID);
}

TEST(WorkflowTaskProjection, TaskIDsAreNameBased)
{
    // An absent state and a null one both stand for the run as a whole and must give the same
    // identifier.
    const WorkTaskID run = P::taskID(t("RUN-1"), std::nullopt);
    EXPECT_EQ(run, P::taskID(t("RUN-1"), QString()));
    // The literal values pin the derivation: the same run and state must give the same identifier
    // every time, so a change in how names are hashed or formatted fails here.
    EXPECT_EQ(run.rawValue(), *parseUuid(u"FA775AB5-FFBD-4BF1-A8EC-8A6D04C13E7D"));
    EXPECT_EQ(P::taskID(t("RUN-1"), t("validate")).rawValue(), *parseUuid(u"4A9744B8-995B-437E-BA83-A340643B74CA"));
    // Though derived from names, the identifiers must carry the version and variant bits of a
    // random UUID.
    for (const WorkTaskID& id : {run, P::taskID(t("RUN-1"), t("extract")), P::taskID(t("RUN-2"), t("extract"))}) {
        EXPECT_EQ(id.rawValue().version(), QUuid::Random);
        EXPECT_EQ(id.rawValue().variant(), QUuid::DCE);
    }
    // The run takes part in the name, so the same state in two runs gives two tasks.
    EXPECT_NE(P::taskID(t("RUN-1"), t("extract")), P::taskID(t("RUN-2"), t("extract")));

    // The whole map is compared, which shows that "machineState" is left out when no state is
    // given.
    EXPECT_EQ(P::taskMetadata(t("RUN-1"), t("m"), std::nullopt),
              (QMap<QString, QString>{{t("machineRunID"), t("RUN-1")}, {t("machineID"), t("m")}}));
    EXPECT_EQ(P::taskMetadata(t("RUN-1"), t("m"), t("a")).value(t("machineState")), t("a"));
}

TEST(WorkflowTaskProjection, StateNames)
{
    // "_" and "-" become spaces, the ends are trimmed and the first character is capitalised, so
    // "_draft-2" gives "Draft 2". When nothing would be left, as for "_-_ ", the identifier is
    // returned unchanged. Capitalising can lengthen the text (sharp s becomes "SS") and must treat
    // a surrogate pair as one character, as the last case checks. A line break inside the name
    // stays.
    const std::pair<const char*, const char*> cases[] = {
        {"needs_human", "Needs human"}, {"validate", "Validate"}, {"_draft-2", "Draft 2"},
        {"_-_ ", "_-_ "},               {"", ""},               {"\u00dfig", "SSig"},
        {"\tx\u3000", "X"},             {"a\nb", "A\nb"},       {"\U00010428x", "\U00010400x"},
    };
    for (const auto& [id, name] : cases)
        EXPECT_EQ(P::stateName(t(id)), t(name)) << id;
}

TEST(WorkflowTaskProjection, PlanFollowsTheJournal)
{
    const WorkflowMachine& invoice = WorkflowMachineCatalog::invoice();
    struct Case {
        const char* name;
        QList<WorkflowJournalEntry> journal;
        WorkflowRunPhase phase;
        S runStatus;
        QStringList nodes;
    };
    // Each journal is replayed from the initial state. In "validated without artifact" the first
    // `stepDone` moves "extract" to "validate" and the second moves on to "needs_human", so the
    // run waits. Once the phase is finished, nodes not reached turn from queued to cancelled. In
    // "failed where it stood" the journal stops at "validate", so that node and the run are failed
    // while "extract" stays done. A declined approval shows as cancelled, an approved one as done.
    const QList<Case> cases{
        {"fresh", {}, WorkflowRunPhase::live(), S::running,
         {t("extract=running"), t("needs_human=queued"), t("validate=queued"), t("approval=queued"),
          t("cancelled=queued"), t("deliver=queued"), t("done=queued")}},
        // The second "step.done" at validation has no artifact: a person is asked.
        {"validated without artifact", {entry(E::stepDone), entry(E::stepDone)}, WorkflowRunPhase::live(), S::waiting,
         {t("extract=done"), t("needs_human=waiting"), t("validate=done"), t("approval=queued"),
          t("cancelled=queued"), t("deliver=queued"), t("done=queued")}},
        // An unhandled event changes nothing; the current status wins over an earlier leave.
        {"retried", {entry(E::stepError), entry(E::stepError), entry(E::timerFired), entry(E::humanResolved)},
         WorkflowRunPhase::live(), S::running,
         {t("extract=running"), t("needs_human=done"), t("validate=queued"), t("approval=queued"),
          t("cancelled=queued"), t("deliver=queued"), t("done=queued")}},
        {"declined", {entry(E::stepDone), entry(E::stepDone, 1), entry(E::approvalDeclined)},
         WorkflowRunPhase::finished(WorkflowOutcome::done), S::done,
         {t("extract=done"), t("needs_human=cancelled"), t("validate=done"), t("approval=cancelled"),
          t("cancelled=cancelled"), t("deliver=cancelled"), t("done=cancelled")}},
        {"failed where it stood", {entry(E::stepDone)}, WorkflowRunPhase::finished(WorkflowOutcome::cancelled, t("x")),
         S::failed,
         {t("extract=done"), t("needs_human=cancelled"), t("validate=failed"), t("approval=cancelled"),
          t("cancelled=cancelled"), t("deliver=cancelled"), t("done=cancelled")}},
        {"finished done", {entry(E::stepDone), entry(E::stepDone, 1), entry(E::approvalApproved), entry(E::stepDone)},
         WorkflowRunPhase::finished(WorkflowOutcome::done), S::done,
         {t("extract=done"), t("needs_human=cancelled"), t("validate=done"), t("approval=done"),
          t("cancelled=cancelled"), t("deliver=done"), t("done=done")}},
    };
    for (const Case& c : cases) {
        const WorkflowTaskPlan plan = P::plan(invoice, c.journal, c.phase);
        EXPECT_EQ(plan.runStatus, c.runStatus) << c.name;
        // Sorted like the output of `statuses`, so the cases can list their nodes in reading
        // order.
        QStringList expected = c.nodes;
        expected.sort();
        EXPECT_EQ(statuses(plan), expected) << c.name;
    }

    // Covers what the status strings leave out: the nodes follow the machine's own state order, an
    // agent state names its executor, a state that waits for a person has none, and only the
    // approval is flagged as one.
    const WorkflowTaskPlan fresh = P::plan(invoice, {}, WorkflowRunPhase::live());
    QStringList order;
    for (const WorkflowTaskPlan::Node& n : fresh.nodes)
        order << n.stateID;
    EXPECT_EQ(order, invoice.stateOrder());
    EXPECT_EQ(node(fresh, "needs_human").name, t("Needs human"));
    EXPECT_EQ(node(fresh, "extract").executor, JobExecutor::agent());
    EXPECT_FALSE(node(fresh, "needs_human").executor);
    EXPECT_TRUE(node(fresh, "approval").isApproval);
    EXPECT_FALSE(node(fresh, "needs_human").isApproval);

    using Phase = WorkflowRunPhase;
    // The error text takes part in equality, so a finished phase with an error differs from one
    // without, even for the same outcome.
    EXPECT_EQ(Phase::live(), Phase::live());
    EXPECT_EQ(Phase::finished(WorkflowOutcome::done), Phase::finished(WorkflowOutcome::done, std::nullopt));
    EXPECT_NE(Phase::finished(WorkflowOutcome::done), Phase::finished(WorkflowOutcome::done, t("x")));
    EXPECT_NE(Phase::finished(WorkflowOutcome::done), Phase::finished(WorkflowOutcome::cancelled));
    EXPECT_NE(Phase::live(), Phase::finished(WorkflowOutcome::done));

    // An initial state the machine lacks: every node queued, the run waiting.
    WorkflowMachine lost = invoice;
    // Only the copy is changed; `invoice` refers to the catalog's own machine.
    lost.initial = t("nowhere");
    const WorkflowTaskPlan lostPlan = P::plan(lost, {}, WorkflowRunPhase::live());
    EXPECT_EQ(lostPlan.runStatus, S::waiting);
    for (const WorkflowTaskPlan::Node& node : lostPlan.nodes)
        EXPECT_EQ(node.status, S::queued) << node.stateID.toStdString();
}

TEST(WorkflowTaskProjection, Answers)
{
    const WorkflowMachine& invoice = WorkflowMachineCatalog::invoice();
    using A = std::optional<WorkflowRunAnswer>;
    struct Case {
        const char* state;
        S status;
        A answer;
    };
    // Only "needs_human" takes an answer from its node: done resolves it, failed and cancelled
    // both cancel it, and statuses that settle nothing give none. The approval gives none even
    // when done, and an unknown state gives none instead of throwing.
    const Case cases[] = {
        {"needs_human", S::done, WorkflowRunAnswer::humanResolved},
        {"needs_human", S::failed, WorkflowRunAnswer::humanCancelled},
        {"needs_human", S::cancelled, WorkflowRunAnswer::humanCancelled},
        {"needs_human", S::running, std::nullopt},
        {"needs_human", S::queued, std::nullopt},
        {"extract", S::done, std::nullopt},
        {"approval", S::done, std::nullopt},
        {"done", S::cancelled, std::nullopt},
        {"nowhere", S::done, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(P::nodeAnswer(invoice, t(c.state), c.status), c.answer) << c.state << ' ' << rawValue(c.status).toStdString();

    // Walks every status, so one added to the enumeration later is checked too: cancelling the
    // run's task is the only change that answers for the run.
    for (const S status : allCases<S>())
        EXPECT_EQ(P::runAnswer(status), status == S::cancelled ? A(WorkflowRunAnswer::cancelRun) : A()) << rawValue(status).toStdString();
    EXPECT_EQ(P::event(WorkflowRunAnswer::humanResolved), E::humanResolved);
    EXPECT_EQ(P::event(WorkflowRunAnswer::humanCancelled), E::humanCancelled);
    EXPECT_EQ(P::event(WorkflowRunAnswer::cancelRun), E::runCancelled);
}

} // namespace

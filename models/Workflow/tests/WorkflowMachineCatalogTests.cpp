/*
 * Pins the built-in invoice machine from three sides: its state order and written JSON, its lookup
 * by id, and the states that journals of events lead it to. The replay cases exercise the edges
 * and guards that the JSON cases spell out, so a change to the machine's retries or targets tends
 * to show up in both. Each replay starts from a new run state, and the tests share nothing but the
 * catalog.
 */
#include "models/Workflow/WorkflowMachineCatalog.h"

#include "models/Workflow/WorkflowMachineValidator.h"
#include "models/Workflow/WorkflowRunState.h"

#include "WorkflowTestSupport.h"

#include <gtest/gtest.h>

using namespace quillmar;

namespace {

using E = WorkflowEvent;

WorkflowRunState replay(const QList<WorkflowJournalEntry>& journal)
{
    return WorkflowRunState::replay(journal, WorkflowMachineCatalog::invoice());
}

} // namespace

TEST(WorkflowMachineCatalog, InvoiceMachine)
{
    const WorkflowMachine& invoice = WorkflowMachineCatalog::invoice();
    // The order comes from walking the edges by event name: "runtime.unavailable" sorts before
    // "step.done", so "needs_human" stands before "validate". Moving an edge can therefore change
    // this list.
    EXPECT_EQ(invoice.stateOrder(), (QStringList{q("extract"), q("needs_human"), q("validate"), q("cancelled"),
                                                 q("approval"), q("deliver"), q("done")}));
    EXPECT_EQ(invoice.cancelState(), q("cancelled"));
    EXPECT_EQ(WorkflowMachineValidator::validate(invoice), QList<WorkflowMachineIssue>{});

    const QJsonObject json = toJson(invoice).toObject();
    EXPECT_EQ(canonicalJson(json.value(u"context")), QByteArray(R"({"maxRetries":2})"));
    const QJsonObject states = json.value(u"states").toObject();
    // The guarded edge has to stand before the unguarded one: the first edge that matches wins, so
    // the other way round the retry would never be taken. The j delimiter is needed because the
    // guard's closing parenthesis and quote would end a plain raw string.
    EXPECT_EQ(canonicalJson(states.value(u"extract")),
              QByteArray(R"j({"after":{"900":"needs_human"},"invoke":{"executor":{"type":"agent"},)j"
                         R"j("promptTemplate":"Extract the invoice fields from {{attachments[0].name}} and write them to invoice.json."},)j"
                         R"j("on":{"runtime.unavailable":[{"guard":"attemptsBelow(maxRetries)","target":"extract"},{"target":"needs_human"}],)j"
                         R"j("step.done":[{"target":"validate"}],)j"
                         R"j("step.error":[{"guard":"attemptsBelow(maxRetries)","target":"extract"},{"target":"needs_human"}]}})j"));
    // Unlike "extract", this step has no guarded retry: a failed delivery goes straight to a
    // person.
    EXPECT_EQ(canonicalJson(states.value(u"deliver")),
              QByteArray(R"({"invoke":{"executor":{"args":["send","{out}"],"command":"qm-mail","type":"deterministic"}},)"
                         R"("on":{"runtime.unavailable":[{"target":"needs_human"}],"step.done":[{"target":"done"}],)"
                         R"("step.error":[{"target":"needs_human"}]}})"));
    EXPECT_EQ(canonicalJson(states.value(u"approval")),
              QByteArray(R"({"invoke":{"kind":"human","promptTemplate":"Send the invoice report?"},)"
                         R"("on":{"approval.approved":[{"target":"deliver"}],"approval.declined":[{"target":"cancelled"}],)"
                         R"("approval.expired":[{"target":"cancelled"}]}})"));
    EXPECT_EQ(canonicalJson(states.value(u"cancelled")), QByteArray(R"({"outcome":"cancelled","type":"final"})"));
    // No outcome is written here, yet a run ending in "done" reports WorkflowOutcome::done below,
    // so a final state without an outcome counts as done.
    EXPECT_EQ(canonicalJson(states.value(u"done")), QByteArray(R"({"type":"final"})"));
    EXPECT_EQ(readMachine(encodeJson(invoice)), invoice);
}

TEST(WorkflowMachineCatalog, LookupIsExact)
{
    EXPECT_EQ(WorkflowMachineCatalog::builtIn(), QList<WorkflowMachine>{WorkflowMachineCatalog::invoice()});
    EXPECT_EQ(WorkflowMachineCatalog::machine(u"qm.machine.invoice.v1"), WorkflowMachineCatalog::invoice());
    // Neither letter case nor surrounding spaces are forgiven, and an unmatched id gives an empty
    // optional, not a default machine.
    for (const char16_t* other : {u"QM.machine.invoice.v1", u" qm.machine.invoice.v1", u"qm.machine.invoice.v1 ", u""})
        EXPECT_EQ(WorkflowMachineCatalog::machine(other), std::nullopt) << QString::fromUtf16(other).toStdString();
}

TEST(WorkflowMachineCatalog, InvoiceReplays)
{
    // Two failed extractions call a person; the count keeps counting after the person resolves.
    const auto twice = replay({entry(E::stepError), entry(E::stepError)});
    // Starting the run is entry 1 of "extract". The first error finds 1 < 2 and enters it again;
    // the second finds 2 < 2 false and falls through to the unguarded edge.
    EXPECT_EQ(twice.value, q("needs_human"));
    EXPECT_EQ(twice.entryCount.value(q("extract")), 2);
    const auto again = replay({entry(E::stepError), entry(E::stepError), entry(E::humanResolved), entry(E::stepError)});
    EXPECT_EQ(again.value, q("needs_human"));
    // Resolving enters "extract" a third time, so the next error finds 3 < 2 false and gets no
    // retry of its own.
    EXPECT_EQ(again.entryCount.value(q("extract")), 3);
    EXPECT_EQ(replay({entry(E::runtimeUnavailable), entry(E::runtimeUnavailable)}).value, q("needs_human"));

    // Validation needs an artifact to go on to approval.
    EXPECT_EQ(replay({entry(E::stepDone)}).value, q("validate"));
    EXPECT_EQ(replay({entry(E::stepDone), entry(E::stepDone, artifacts(0))}).value, q("needs_human"));
    // The four events go extract, validate, approval, deliver, done; the one artifact on the
    // second event is what opens the way to approval.
    const auto delivered = replay({entry(E::stepDone), entry(E::stepDone, artifacts(1)), entry(E::approvalApproved), entry(E::stepDone)});
    EXPECT_EQ(delivered.visited, (QStringList{q("extract"), q("validate"), q("approval"), q("deliver"), q("done")}));
    EXPECT_TRUE(delivered.isFinal);
    EXPECT_EQ(delivered.outcome, WorkflowOutcome::done);

    // An approval that expires ends the run just as a declined one does.
    const auto declined = replay({entry(E::stepDone), entry(E::stepDone, artifacts(1)), entry(E::approvalExpired)});
    EXPECT_EQ(declined.value, q("cancelled"));
    EXPECT_EQ(declined.outcome, WorkflowOutcome::cancelled);

    // Only "extract" has a timer.
    const auto timerInValidate = replay({entry(E::stepDone), entry(E::timerFired)});
    EXPECT_EQ(timerInValidate.value, q("validate"));
    // An event without an edge leaves the state as it is and is recorded as unhandled; it is not
    // an error.
    EXPECT_EQ(timerInValidate.unhandled, QList<WorkflowEvent>{E::timerFired});
    EXPECT_EQ(replay({entry(E::timerFired)}).value, q("needs_human"));

    // Cancelling from any live state ends in "cancelled".
    for (const QList<WorkflowJournalEntry>& before :
         {QList<WorkflowJournalEntry>{}, {entry(E::stepDone)}, {entry(E::stepDone), entry(E::stepDone, artifacts(1))},
          {entry(E::stepError), entry(E::stepError)}}) {
        // The four journals stop in "extract", "validate", "approval" and "needs_human". No edge
        // written for "extract" leads to "cancelled", so the cancel does not depend on one.
        const auto cancelled = replay(before + QList<WorkflowJournalEntry>{entry(E::runCancelled)});
        EXPECT_EQ(cancelled.value, q("cancelled"));
        EXPECT_EQ(cancelled.outcome, WorkflowOutcome::cancelled);
    }
}

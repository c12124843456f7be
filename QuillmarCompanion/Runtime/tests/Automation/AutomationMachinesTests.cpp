// The automation gates on a manual clock with a recording presenter, the workflow machine
// index over a scripted catalog, and the job dispatch with real command steps (small scripts
// on the test's PATH) run alone and through the real engine, runner and run store.

#include "QuillmarCompanion/Runtime/Automation/AutomationGates.h"
#include "QuillmarCompanion/Runtime/Automation/JobDispatcher.h"
#include "QuillmarCompanion/Runtime/Automation/WorkflowMachineIndex.h"
#include "QuillmarCompanion/Runtime/Ports/ICatalogMirrorFactory.h"

#include "QuillmarCore/Automation/AutomationEngine.h"
#include "QuillmarCore/Automation/AutomationResultHandling.h"
#include "QuillmarCore/Automation/AutomationRunStore.h"
#include "QuillmarCore/AutomationKit/AutomationClock.h"
#include "QuillmarCore/AutomationKit/AutomationEngineError.h"
#include "QuillmarCore/Workflow/WorkflowMachineRunner.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/Paths.h"
#include "models/Foundation/UserDefaults.h"
#include "models/Workflow/WorkflowMachineCatalog.h"
#include "models/Workflow/WorkflowMachineValidator.h"

#include "EventWait.h"
#include "QtPrinters.h"
#include "TaskWait.h"
#include "support/RecordingCatalogMirror.h"
#include "support/RecordingGatePresenter.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <deque>
#include <stdexcept>
#include <sys/stat.h>

namespace quillmar::runtime {
namespace {

using automation::AutomationEngine;
using automationkit::RuntimeAvailability;
using Verdict = ApprovalDecision::Verdict;
using State = WorkflowMachine::State;
using Invoke = WorkflowMachine::Invoke;
using Transition = WorkflowMachine::Transition;

// The case tables below keep their texts as plain const char* and convert them here, at the point
// of comparison, so a row stays readable as a literal.
QString str(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// Runs twenty passes, because what one pass handles may post events that only a later pass picks
// up. It never sleeps, so it settles work that is already queued but does not wait for a child
// process; tests with real command steps poll with waitUntil instead.
void spin()
{
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// The device the recording presenter is built with, and so the one whose decisions the gates
// accept. It is random per test process, which means a test can only refer to it by this name.
const DeviceID kPhone = DeviceID::random();

// Decides as kPhone unless told otherwise. A test that wants a decision from a device the request
// was not shown on has to pass that device itself.
ApprovalDecision decision(const QUuid& id, Verdict verdict, DeviceID by = kPhone)
{
    ApprovalDecision d;
    d.requestID = id;
    d.verdict = verdict;
    d.decidedBy = by;
    return d;
}

// The id is derived from the name by lower-casing it and turning spaces into hyphens, so "Road
// trip" becomes "road-trip". Two automations made with the same name therefore share an id.
// Without a machineID the automation is a plain job rather than a machine run.
Automation automationNamed(const char* name, std::optional<QString> machineID = std::nullopt)
{
    Automation a;
    a.id = str(name).toLower().replace(u' ', u'-');
    a.name = str(name);
    a.trigger = Trigger(str("mail.received"), std::nullopt, std::nullopt);
    a.concurrency = Concurrency::serialize();
    a.action.machineID = std::move(machineID);
    return a;
}

// Each call makes a new record id, so gates opened one after the other for the same automation
// still belong to different runs.
ExecutionRecord recordOf(std::optional<WorkerID> worker)
{
    ExecutionRecord record;
    record.id = uuidText(randomUuid());
    record.workerID = worker;
    return record;
}

// The result is always a success, so a gate that answers false in these tests does so because of
// the decision or the expiry, not because the job had failed.
JobResult resultOf(QString summary, std::optional<JSONValue> output = std::nullopt)
{
    JobResult result;
    result.success = true;
    result.summary = std::move(summary);
    result.output = std::move(output);
    return result;
}

// Members are destroyed in reverse order, so the clock, declared first, outlives the gates that
// are built on it. The presenter is shared, which lets a test go on reading what was recorded
// after it has destroyed the gates.
class GatesTest : public ::testing::Test {
protected:
    ManualClock clock;
    std::shared_ptr<tests::RecordingGatePresenter> presenter = std::make_shared<tests::RecordingGatePresenter>(kPhone);
    std::unique_ptr<AutomationGates> gates = std::make_unique<AutomationGates>(clock);

    void SetUp() override { gates->setPresenter(presenter); }

    // Takes the answer of a gate that should already be settled. The events are run first and
    // readiness is checked before runTask, so a gate that needs more than the queued work fails
    // here. EXPECT does not return, hence the limit of 1000 ms on fetching the value.
    template <typename T>
    T ended(QCoro::Task<T>& task)
    {
        spin();
        EXPECT_TRUE(task.isReady());
        return quillmar::tests::runTask(task, std::chrono::milliseconds(1000));
    }
};

// Opens three gates side by side and ends them in different ways: the first two are approved, the
// third is left alone until its time to live has passed. This shows that settling one gate leaves
// the others and their time-outs untouched.
TEST_F(GatesTest, RequestsCarryTheTablesFieldsAndAnApprovalResumesOnce)
{
    const WorkerID worker = WorkerID::random();
    // None of the three calls is awaited. A QCoro task starts at once and runs to its first
    // suspension, so all requests have reached the presenter when they are counted, without a spin
    // in between.
    auto result = gates->requireApproval(automationNamed("Invoices"), recordOf(worker), resultOf(str("Done")));
    auto machine = gates->machineApproval(automationNamed("Invoices"), recordOf(std::nullopt), str("review"),
                                          std::nullopt);
    auto prompted = gates->machineApproval(automationNamed("Invoices"), recordOf(worker), str("review"),
                                           str("Send the report?"));
    ASSERT_EQ(presenter->shown.size(), 3);
    const ApprovalRequest& resultGate = presenter->shown.at(0);
    EXPECT_EQ(resultGate.workerID, worker);
    EXPECT_EQ(resultGate.title, str("Automation gate: Invoices"));
    EXPECT_EQ(resultGate.detail, str("Done"));
    const ApprovalRequest& machineGate = presenter->shown.at(1);
    EXPECT_NE(machineGate.workerID, worker);
    EXPECT_EQ(machineGate.title, str("Approval: Invoices"));
    // Without a prompt the detail is put together from the automation's name and the state's id.
    // The third gate has a prompt, and there the prompt is the whole detail.
    EXPECT_EQ(machineGate.detail, str("'Invoices' is waiting at 'review'."));
    EXPECT_EQ(presenter->shown.at(2).detail, str("Send the report?"));
    for (const ApprovalRequest& request : presenter->shown) {
        EXPECT_EQ(request.risk, RiskLevel::critical);
        EXPECT_FALSE(request.requiresBiometrics);
        EXPECT_EQ(request.taskID, std::nullopt);
        // The request itself carries no expiry although the gate does expire. The time limit is
        // kept by the gates, where gateTimeouts shows it.
        EXPECT_EQ(request.expiresAt, std::nullopt);
        EXPECT_EQ(request.concern, std::nullopt);
        EXPECT_EQ(request.createdAt, clock.now());
    }
    EXPECT_NE(resultGate.id, machineGate.id);
    // Result gates and machine gates are listed apart, while the time-outs of both kinds are
    // counted together: one result gate and two machine gates make three time-outs.
    EXPECT_EQ(gates->pendingGates(), QList<QUuid>{resultGate.id});
    EXPECT_EQ(gates->pendingMachineGates().size(), 2);
    EXPECT_EQ(gates->gateTimeouts().size(), 3);

    EXPECT_TRUE(quillmar::tests::runWithin(gates->resolveApproval(decision(resultGate.id, Verdict::approve))));
    EXPECT_TRUE(ended(result));
    EXPECT_TRUE(quillmar::tests::runWithin(gates->resolveApproval(decision(machineGate.id, Verdict::approve))));
    EXPECT_EQ(ended(machine), WorkflowEvent::approvalApproved);
    // Requests are withdrawn in the order in which they were decided, one withdrawal for each.
    EXPECT_EQ(presenter->cleared, (QList<QUuid>{resultGate.id, machineGate.id}));
    ASSERT_EQ(presenter->recorded.size(), 2);
    EXPECT_EQ(presenter->recorded.at(0).requestID, resultGate.id);
    EXPECT_EQ(presenter->recorded.at(1).requestID, machineGate.id);

    // A second decision finds no gate and is left to the next handler; the time-outs are gone
    // with their gates, so moving past the time-to-live changes nothing.
    EXPECT_FALSE(quillmar::tests::runWithin(gates->resolveApproval(decision(resultGate.id, Verdict::reject))));
    EXPECT_EQ(gates->gateTimeouts().size(), 1);
    // The manual clock moves by the whole default time to live in one step. Only the prompted gate
    // is still open to notice it, so the count of withdrawn requests goes from two to three.
    clock.advanceSeconds(AutomationGates::kDefaultTTLSeconds);
    EXPECT_EQ(ended(prompted), WorkflowEvent::approvalExpired);
    EXPECT_EQ(presenter->cleared.size(), 3);
}

// Puts each verdict to both kinds of gate. A result gate can only answer yes or no, while a
// machine gate answers with the event that moves the machine on, so every row holds the expected
// value of each.
TEST_F(GatesTest, EveryVerdictButApproveDeclines)
{
    const struct {
        Verdict verdict;
        bool approved;
        WorkflowEvent event;
    } cases[] = {
        {Verdict::approve, true, WorkflowEvent::approvalApproved},
        {Verdict::reject, false, WorkflowEvent::approvalDeclined},
        {Verdict::later, false, WorkflowEvent::approvalDeclined},
        {Verdict::askWhy, false, WorkflowEvent::approvalDeclined},
        {Verdict::pauseWorker, false, WorkflowEvent::approvalDeclined},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(rawValue(c.verdict).toStdString());
        auto result = gates->requireApproval(automationNamed("A"), recordOf(std::nullopt), resultOf(str("s")));
        auto machine = gates->machineApproval(automationNamed("A"), recordOf(std::nullopt), str("s"), std::nullopt);
        // The presenter's list keeps growing over the loop, two requests a round, so the current
        // pair is found from the end. In the third round there are six entries, and the result
        // gate's request is at 6 - 2 = 4, the machine gate's at 5.
        const QUuid resultID = presenter->shown.at(presenter->shown.size() - 2).id;
        const QUuid machineID = presenter->shown.constLast().id;
        EXPECT_TRUE(quillmar::tests::runWithin(gates->resolveApproval(decision(resultID, c.verdict))));
        EXPECT_TRUE(quillmar::tests::runWithin(gates->resolveApproval(decision(machineID, c.verdict))));
        EXPECT_EQ(ended(result), c.approved);
        EXPECT_EQ(ended(machine), c.event);
    }
    // Ten gates were opened and decided by now. A time-out left behind by one of them would show
    // here.
    EXPECT_TRUE(gates->gateTimeouts().isEmpty());
}

// The decision is on record before it takes effect: an approval that could not be written
// leaves as a refusal.
TEST_F(GatesTest, AnApprovalThatWasNotRecordedCountsAsARefusal)
{
    // From here on the presenter fails to record decisions. resolveApproval still returns true
    // below, because the decision did belong to these gates; only its effect changes from approval
    // to refusal.
    presenter->recordFails = true;
    auto result = gates->requireApproval(automationNamed("A"), recordOf(std::nullopt), resultOf(str("s")));
    auto machine = gates->machineApproval(automationNamed("A"), recordOf(std::nullopt), str("s"), std::nullopt);
    const QUuid resultID = presenter->shown.at(0).id;
    const QUuid machineID = presenter->shown.at(1).id;
    EXPECT_TRUE(quillmar::tests::runWithin(gates->resolveApproval(decision(resultID, Verdict::approve))));
    EXPECT_TRUE(quillmar::tests::runWithin(gates->resolveApproval(decision(machineID, Verdict::approve))));
    EXPECT_FALSE(ended(result));
    EXPECT_EQ(ended(machine), WorkflowEvent::approvalDeclined);
    EXPECT_TRUE(gates->gateTimeouts().isEmpty());
    // A refusal for want of a record still withdraws the request, so no device goes on showing a
    // question that has been settled.
    EXPECT_EQ(presenter->cleared, (QList<QUuid>{resultID, machineID}));
}

// Separates two things that resolveApproval's result could be mistaken for. False means that the
// id belongs to no gate here and another handler may try; true means only that the id is the
// gates' own, not that the decision was accepted.
TEST_F(GatesTest, DecisionsThatAreNotTheGatesResumeNothing)
{
    auto result = gates->requireApproval(automationNamed("A"), recordOf(std::nullopt), resultOf(str("s")));
    const QUuid id = presenter->shown.constLast().id;

    // Not a gate: false, for the next handler.
    EXPECT_FALSE(quillmar::tests::runWithin(gates->resolveApproval(decision(randomUuid(), Verdict::approve))));
    // A device the request was not shown on may not decide it.
    EXPECT_TRUE(quillmar::tests::runWithin(gates->resolveApproval(decision(id, Verdict::approve, DeviceID::random()))));
    spin();
    // The wrong device's approval was taken in with true, yet the gate is as open as before: the
    // task waits, the id is pending and the request has not been withdrawn. The right device can
    // therefore still decide it below.
    EXPECT_FALSE(result.isReady());
    EXPECT_EQ(gates->pendingGates(), QList<QUuid>{id});
    EXPECT_TRUE(presenter->cleared.isEmpty());

    EXPECT_TRUE(quillmar::tests::runWithin(gates->resolveApproval(decision(id, Verdict::reject))));
    EXPECT_FALSE(ended(result));
}

// The set of devices that may decide a request is known only once the presenter has finished
// showing it. Until then a decision is taken in with true but ignored, even when it comes from the
// device that will turn out to be the right one.
TEST_F(GatesTest, ANeverShownRequestCannotBeDecidedYet)
{
    presenter->hold = true;
    auto result = gates->requireApproval(automationNamed("A"), recordOf(std::nullopt), resultOf(str("s")));
    const QUuid id = presenter->shown.constLast().id;
    EXPECT_TRUE(quillmar::tests::runWithin(gates->resolveApproval(decision(id, Verdict::approve))));
    spin();
    EXPECT_FALSE(result.isReady());

    // Ends the held presentation. The very same decision as before now counts, so the earlier one
    // was neither remembered nor did it use up the gate.
    presenter->release.resume(true);
    EXPECT_TRUE(quillmar::tests::runWithin(gates->resolveApproval(decision(id, Verdict::approve))));
    EXPECT_TRUE(ended(result));
}

TEST_F(GatesTest, AnUnansweredGateExpiresAtTheTimeToLiveItOpenedWith)
{
    gates->setGateTTLSeconds(60);
    auto result = gates->requireApproval(automationNamed("A"), recordOf(std::nullopt), resultOf(str("s")));
    auto machine = gates->machineApproval(automationNamed("A"), recordOf(std::nullopt), str("s"), std::nullopt);
    // Shortened while both gates are already open. If a gate looked the setting up again later, it
    // would end after 1 second and the checks at 59 seconds would fail; the gates keep the 60 they
    // were opened with.
    gates->setGateTTLSeconds(1);
    clock.advanceSeconds(59);
    spin();
    EXPECT_FALSE(result.isReady());
    EXPECT_FALSE(machine.isReady());

    // 59 + 1 = 60 seconds, so the gate ends on reaching its time to live and not only after
    // passing it.
    clock.advanceSeconds(1);
    // An expired result gate looks the same as a refused one, since its answer is a bool. The
    // machine gate has an event of its own for it, so a machine can route expiry and refusal
    // differently.
    EXPECT_FALSE(ended(result));
    EXPECT_EQ(ended(machine), WorkflowEvent::approvalExpired);
    const QList<QUuid> ids{presenter->shown.at(0).id, presenter->shown.at(1).id};
    EXPECT_EQ(presenter->cleared, ids);
    EXPECT_TRUE(gates->pendingGates().isEmpty());
    EXPECT_TRUE(gates->pendingMachineGates().isEmpty());
    EXPECT_TRUE(gates->gateTimeouts().isEmpty());

    // A decision after the expiry is no longer the gates'.
    EXPECT_FALSE(quillmar::tests::runWithin(gates->resolveApproval(decision(ids.at(0), Verdict::approve))));
    EXPECT_EQ(presenter->cleared, ids);
}

// Zero and negative limits must end the gate without any movement of the clock. The difficult part
// is the order: the gate is over before the presenter has finished showing its request.
TEST_F(GatesTest, ATimeToLiveOfZeroExpiresWhileThePresenterIsStillShowingIt)
{
    for (const double ttl : {0.0, -5.0}) {
        presenter->hold = true;
        // A new release for each round, because the one from the round before has been resumed
        // already. The list of withdrawn requests is emptied for the same reason, so that each
        // round counts only its own.
        presenter->release = {};
        presenter->cleared.clear();
        gates->setGateTTLSeconds(ttl);
        auto machine = gates->machineApproval(automationNamed("A"), recordOf(std::nullopt), str("s"), std::nullopt);
        const QUuid id = presenter->shown.constLast().id;
        EXPECT_EQ(ended(machine), WorkflowEvent::approvalExpired);
        EXPECT_EQ(presenter->cleared, QList<QUuid>{id});
        // The presentation that ends after the gate is withdrawn too.
        presenter->release.resume(true);
        spin();
        // The same id appears twice: once when the gate expired and once when the late
        // presentation ended. With the first withdrawal alone, a request that reached the devices
        // after it would stay there with no gate behind it.
        EXPECT_EQ(presenter->cleared, (QList<QUuid>{id, id}));
    }
}

// A gate nobody can be shown must not wait for its time-out. Both tasks are finished as soon as
// the calls return, which is why readiness is checked without a spin, and no time-out has been set
// up.
TEST_F(GatesTest, WithoutAPresenterGatesFailClosedAtOnce)
{
    AutomationGates bare(clock);
    auto result = bare.requireApproval(automationNamed("A"), recordOf(std::nullopt), resultOf(str("s")));
    auto machine = bare.machineApproval(automationNamed("A"), recordOf(std::nullopt), str("s"), std::nullopt);
    EXPECT_TRUE(result.isReady());
    EXPECT_FALSE(quillmar::tests::runTask(result));
    EXPECT_EQ(quillmar::tests::runTask(machine), WorkflowEvent::approvalExpired);
    EXPECT_TRUE(bare.gateTimeouts().isEmpty());
}

// The waiting tasks are held by the test and outlive the gates. Destroying the gates has to answer
// them, or whoever awaits them would wait for ever; the answers are the same as for an expiry.
TEST_F(GatesTest, GatesStillWaitingWhenTheGatesGoFailClosed)
{
    auto result = gates->requireApproval(automationNamed("A"), recordOf(std::nullopt), resultOf(str("s")));
    auto machine = gates->machineApproval(automationNamed("A"), recordOf(std::nullopt), str("s"), std::nullopt);
    gates.reset();
    EXPECT_FALSE(ended(result));
    EXPECT_EQ(ended(machine), WorkflowEvent::approvalExpired);
}

// gateDetail builds the text a person reads before deciding. It has two forms: the summary
// followed by one line for each scalar member, or, when the output has a string member "schema",
// the output alone as indented JSON.
TEST(GateDetail, SummaryAndScalarMembersOrSchemaJSON)
{
    // Written in the order total, paid, note and shown as note, paid, total. The array and the
    // null are left out, so five members give three lines after the summary.
    const JSONValue::Object invoice{{str("total"), JSONValue(12.0)},
                                    {str("paid"), JSONValue(true)},
                                    {str("note"), JSONValue(u"ok")},
                                    {str("items"), JSONValue(JSONValue::Array{JSONValue(1.0)})},
                                    {str("none"), JSONValue::null()}};
    // The summary is dropped for this one, and the slash in "a/b" must come out unescaped. The
    // last case of the table has a number under "schema" and so is treated like any other object.
    const JSONValue::Object schema{{str("schema"), JSONValue(u"invoice@1")}, {str("url"), JSONValue(u"a/b")}};
    const struct {
        const char* name;
        std::optional<JSONValue> output;
        const char* detail;
    } cases[] = {
        {"scalars in key order", JSONValue(invoice), "Done\nnote: ok\npaid: true\ntotal: 12"},
        {"schema object as JSON", JSONValue(schema), "{\n    \"schema\": \"invoice@1\",\n    \"url\": \"a/b\"\n}"},
        {"no output", std::nullopt, "Done"},
        {"not an object", JSONValue(u"text"), "Done"},
        {"fraction", JSONValue(JSONValue::Object{{str("x"), JSONValue(12.5)}}), "Done\nx: 12.5"},
        {"ten to the fifteenth", JSONValue(JSONValue::Object{{str("x"), JSONValue(1e15)}}), "Done\nx: 1e+15"},
        {"schema that is no string", JSONValue(JSONValue::Object{{str("schema"), JSONValue(1.0)}}),
         "Done\nschema: 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AutomationGates::gateDetail(str("Done"), c.output), str(c.detail));
    }
}

// -- The machine index

WorkflowMachine commandMachine(const char* id, const char* name, const QString& checkCommand,
                               const QStringList& checkArgs = {}, const char* prompt = "Send the report?")
{
    // The states below form the path check, approval, deliver, done. A failed step or a missing
    // runtime leads to needs_human, and a refusal or an expiry leads to cancelled.
    const auto to = [](const char* target) { return Transition{str(target), std::nullopt}; };
    // Transitions are looked up by the event's raw text. Taking the text from the enum keeps these
    // keys equal to what the engine sends.
    const QString stepDone = rawValue(WorkflowEvent::stepDone);
    const QString stepError = rawValue(WorkflowEvent::stepError);
    const QString unavailable = rawValue(WorkflowEvent::runtimeUnavailable);
    QMap<QString, State> states;
    // Only this state's command varies between tests. The command and its arguments are part of
    // the machine's definition, so a step dispatched for this state has to name exactly the same
    // ones or it is refused.
    states.insert(str("check"),
                  State{Invoke{JobExecutor::deterministic(checkCommand, checkArgs), std::nullopt, std::nullopt},
                        {{stepDone, {to("approval")}}, {stepError, {to("needs_human")}}, {unavailable, {to("needs_human")}}},
                        {},
                        false,
                        std::nullopt});
    // The prompt is part of the definition too. Two machines that differ in nothing else have
    // different content hashes, and so need separate approval of their commands.
    states.insert(str("approval"),
                  State{Invoke{std::nullopt, str(prompt), std::nullopt},
                        {{rawValue(WorkflowEvent::approvalApproved), {to("deliver")}},
                         {rawValue(WorkflowEvent::approvalDeclined), {to("cancelled")}},
                         {rawValue(WorkflowEvent::approvalExpired), {to("cancelled")}}},
                        {},
                        false,
                        std::nullopt});
    // "{out}" and "{subject}" are filled when the step is dispatched, with the run's folder and
    // the event's subject. The approval request shows them unfilled, as they are written here.
    states.insert(str("deliver"),
                  State{Invoke{JobExecutor::deterministic(str("qm-mail"), {str("send"), str("{out}"), str("{subject}")}),
                               std::nullopt, std::nullopt},
                        {{stepDone, {to("done")}}, {stepError, {to("needs_human")}}, {unavailable, {to("needs_human")}}},
                        {},
                        false,
                        std::nullopt});
    // Not an end: once a person has resolved the problem, the machine goes back to check and runs
    // its command again.
    states.insert(str("needs_human"),
                  State{Invoke{std::nullopt, str("Have a look."), std::nullopt},
                        {{rawValue(WorkflowEvent::humanResolved), {to("check")}},
                         {rawValue(WorkflowEvent::humanCancelled), {to("cancelled")}}},
                        {},
                        false,
                        std::nullopt});
    // Neither of these has a step or a way out. Reaching done leaves the outcome unset and counts
    // as success, while cancelled has to name its outcome.
    states.insert(str("done"), State{std::nullopt, {}, {}, true, std::nullopt});
    states.insert(str("cancelled"), State{std::nullopt, {}, {}, true, WorkflowOutcome::cancelled});
    return WorkflowMachine(str(id), str(name), str("check"), std::move(states));
}

TEST(WorkflowMachineIndex, ReplacesWholeKeepsContentOnNothingAndFallsBackToBuiltIns)
{
    // The first two share an id on purpose, to show which of them wins when both come in one list.
    const WorkflowMachine first = commandMachine("qm.test.a", "First", str("true"));
    const WorkflowMachine later = commandMachine("qm.test.a", "Later", str("true"));
    const WorkflowMachine other = commandMachine("qm.test.b", "Other", str("true"));
    WorkflowMachine broken = commandMachine("qm.test.c", "Broken", str("true"));
    // The initial state names no state of the machine. The two assertions below make sure that the
    // validator tells this machine from a good one; without them, its absence from the index would
    // prove little.
    broken.initial = str("nowhere");
    ASSERT_TRUE(WorkflowMachineValidator::errors(first).isEmpty());
    ASSERT_FALSE(WorkflowMachineValidator::errors(broken).isEmpty());

    WorkflowMachineIndex index;
    EXPECT_EQ(index.machine(str("qm.test.a")), std::nullopt);
    // Four machines go in and two stay: the later of the two with the same id, and the other one.
    // The invalid one is skipped without spoiling the rest of the list.
    index.replace({first, other, later, broken});
    EXPECT_EQ(index.machine(str("qm.test.a"))->name, str("Later"));
    EXPECT_TRUE(index.machine(str("qm.test.b")));
    EXPECT_EQ(index.machine(str("qm.test.c")), std::nullopt);

    // Neither call brings a usable machine, the first being empty and the second holding only an
    // invalid one. Both must leave the index as it was, so that a bad answer from the catalog
    // cannot take away machines that are in use.
    index.replace({});
    index.replace({broken});
    EXPECT_TRUE(index.machine(str("qm.test.b")));

    const QString invoice = WorkflowMachineCatalog::invoice().id;
    // machine looks only at what replace has put in. lookupMachine asks the built-in catalog as
    // well when that finds nothing, and it is the one the runner is given further down.
    EXPECT_EQ(index.machine(invoice), std::nullopt);
    EXPECT_EQ(index.lookupMachine(invoice), WorkflowMachineCatalog::invoice());
    EXPECT_EQ(index.lookupMachine(str("qm.test.none")), std::nullopt);

    // One valid machine is enough to replace the whole content. It is not a merge, so the machine
    // missing from the new list is gone.
    index.replace({first});
    EXPECT_EQ(index.machine(str("qm.test.b")), std::nullopt);
}

TEST(WorkflowMachineIndex, RefreshesEveryThirtySecondsAndKeepsMachinesWhenTheCatalogGivesNothing)
{
    ManualClock clock;
    const auto catalog = std::make_shared<tests::RecordingCatalogMirror>();
    catalog->cachedMachines = {commandMachine("qm.test.a", "Cached", str("true"))};
    // One answer is used up by each refresh, in this order: a new version, an empty list, a
    // failure, and a list with another machine.
    catalog->machineAnswers = {QList<WorkflowMachine>{commandMachine("qm.test.a", "Fresh", str("true"))},
                        QList<WorkflowMachine>{}, std::nullopt,
                        QList<WorkflowMachine>{commandMachine("qm.test.b", "Next", str("true"))}};
    auto index = std::make_shared<WorkflowMachineIndex>();
    // Filling from the cache gives the index something to answer with before the loop has made its
    // first request.
    index->fillFromCache(*catalog);
    EXPECT_EQ(index->machine(str("qm.test.a"))->name, str("Cached"));

    async::CancellationSource stop;
    // The loop asks once straight away and then waits on the manual clock, so the first refresh is
    // counted before any time has passed.
    auto loop = WorkflowMachineIndex::refreshLoop(index, catalog, clock, stop.token());
    spin();
    EXPECT_EQ(catalog->machineRefreshes, 1);
    EXPECT_EQ(index->machine(str("qm.test.a"))->name, str("Fresh"));

    // 29 seconds are one too few; the next single second completes the thirty and brings the
    // second refresh.
    clock.advanceSeconds(29);
    spin();
    EXPECT_EQ(catalog->machineRefreshes, 1);
    // An empty answer, then a failure: the machines stay.
    clock.advanceSeconds(1);
    spin();
    EXPECT_EQ(catalog->machineRefreshes, 2);
    EXPECT_EQ(index->machine(str("qm.test.a"))->name, str("Fresh"));
    clock.advanceSeconds(30);
    spin();
    EXPECT_EQ(catalog->machineRefreshes, 3);
    EXPECT_EQ(index->machine(str("qm.test.a"))->name, str("Fresh"));
    clock.advanceSeconds(30);
    spin();
    EXPECT_EQ(catalog->machineRefreshes, 4);
    // The fourth answer no longer lists this machine, so it goes. Empty answers and failures are
    // ignored, but a real list is taken as the full truth.
    EXPECT_EQ(index->machine(str("qm.test.a")), std::nullopt);
    EXPECT_TRUE(index->machine(str("qm.test.b")));

    // The loop is in the middle of its thirty-second wait here and the clock does not move again.
    // Cancelling has to end that wait itself.
    stop.cancel();
    spin();
    EXPECT_TRUE(loop.isReady());
}

// -- Job dispatch

// A private temporary folder, a PATH with the test's scripts in front, a defaults file, the
// gates and the centre with its dispatcher; every finish reported is recorded.
class DispatchTest : public ::testing::Test {
protected:
    // Declared first and so destroyed last, after everything that may still hold files open in it.
    QTemporaryDir temp;
    // Both variables are read while the fixture is being constructed, before SetUp changes them,
    // and put back in TearDown. They belong to the whole process, so a change left behind would
    // reach the tests that follow.
    QByteArray oldPath = qgetenv("PATH");
    QByteArray oldTmp = qgetenv("TMPDIR");
    QString bin;
    ManualClock clock;
    std::unique_ptr<UserDefaults> defaults;
    std::shared_ptr<tests::RecordingGatePresenter> presenter = std::make_shared<tests::RecordingGatePresenter>(kPhone);
    std::unique_ptr<AutomationGates> gates;
    std::shared_ptr<WorkflowMachineIndex> index = std::make_shared<WorkflowMachineIndex>();
    std::shared_ptr<JobDispatchCentre> centre;
    std::shared_ptr<JobDispatcher> dispatcher;
    // Filled by the callback that makeCentre installs, in the order in which the steps end.
    // finishOf searches it by worker.
    QList<std::pair<WorkerID, AutomationEngine::WorkerOutcome>> finishes;

    void SetUp() override
    {
        ASSERT_TRUE(temp.isValid());
        bin = temp.filePath(str("bin"));
        ASSERT_TRUE(QDir().mkpath(bin));
        ASSERT_TRUE(QDir().mkpath(temp.filePath(str("tmp"))));
        // The scripts' folder comes first so that a test's own qm-mail is found before any other,
        // and the old path stays behind it because the steps also use ordinary programs such as
        // env, true and sleep.
        qputenv("PATH", QFile::encodeName(bin) + ':' + oldPath);
        // Puts the private temporary folder, and with it all run folders, inside this test's own
        // folder, where QTemporaryDir removes them.
        qputenv("TMPDIR", QFile::encodeName(temp.filePath(str("tmp"))));
        // A marker in the test process's environment. The environment test checks that no command
        // step gets to see it.
        qputenv("QUILLMAR_TEST_SECRET", "hunter2");
        defaults = std::make_unique<UserDefaults>(temp.filePath(str("defaults.ini")));
        gates = std::make_unique<AutomationGates>(clock);
        gates->setPresenter(presenter);
        makeCentre();
    }

    void TearDown() override
    {
        // The centre goes first, and events are run once more, while PATH and TMPDIR still point
        // into the test's folder. Only then is the environment restored.
        centre.reset();
        spin();
        qputenv("PATH", oldPath);
        // qgetenv gives the same empty value for a variable that is not set. Removing it again is
        // closer to the start than leaving it set to nothing.
        if (oldTmp.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", oldTmp);
        qunsetenv("QUILLMAR_TEST_SECRET");
    }

    // May be called again after SetUp to get a centre with another time limit. The dispatcher has
    // to be made anew with it, because a dispatcher keeps to the centre it was given and does not
    // keep that centre alive.
    void makeCentre(double timeLimit = JobDispatchCentre::kStepTimeLimitSeconds)
    {
        centre = std::make_shared<JobDispatchCentre>(JobDispatchCentre::Deps{
            *defaults, index, *gates, &paths::privateTemporaryFolder, timeLimit});
        centre->setWorkerFinished([this](WorkerID worker, AutomationEngine::WorkerOutcome outcome) {
            finishes.append({worker, outcome});
            // The inner lambda is a coroutine that is called on the spot and captures nothing,
            // since its closure object is gone as soon as the statement ends. It stands for a
            // listener that has finished at once.
            return QCoro::Task<void>([]() -> QCoro::Task<void> { co_return; }());
        });
        dispatcher = std::make_shared<JobDispatcher>(centre);
    }

    // Writes an executable shell script into the folder at the front of PATH, so steps can call it
    // by its bare name. The file is closed before anything runs it, so its whole content has been
    // written by then.
    QString script(const char* name, const QString& body)
    {
        const QString path = bin + u'/' + str(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n" + body.toUtf8() + '\n');
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return path;
    }

    // Where the centre is expected to put a run's files: one folder for each run id, below a
    // folder shared by all runs. The base is asked for on every call and so follows the TMPDIR set
    // in SetUp.
    QString runFolder(const QString& runID) const
    {
        return paths::privateTemporaryFolder() + u"/quillmar-machine-runs/" + runID;
    }

    static AutomationEvent eventWith(const char* subject)
    {
        AutomationEvent e;
        e.id = uuidText(randomUuid());
        e.source = str("imap://inbox");
        e.type = str("mail.received");
        e.subject = str(subject);
        e.data = JSONValue(JSONValue::Object{});
        return e;
    }

    // Dispatches one command step of a catalog machine whose commands were approved already.
    WorkerID dispatchApproved(const QString& runID, const QString& command, const QStringList& args = {})
    {
        // The machine holds the very command the step will name, because a command that the
        // machine does not hold is refused. replace swaps the whole index, so only the machine of
        // the latest call can be found.
        const WorkflowMachine machine = commandMachine("qm.test.step", "Step", command, args);
        index->replace({machine});
        // Approval is remembered by the hash of the definition. Writing it in advance means that
        // no gate opens and the step starts without a decision. The list is overwritten, so
        // earlier approvals are forgotten.
        defaults->setStringList(JobDispatchCentre::kApprovedMachinesKey.toString(), {machine.contentHash()});
        const WorkflowStep step{runID, str("check"), JobExecutor::deterministic(command, args), 1};
        // Returns as soon as the step has been given its worker, not when the command is done. The
        // result has to be fetched with finishOf.
        return quillmar::tests::runWithin(dispatcher->dispatchWorkflowStep(
            automationNamed("Step", machine.id), eventWith("Invoice 7"), step, str(""),
            automationkit::SelectedRuntime::mac()));
    }

    AutomationEngine::WorkerOutcome finishOf(const WorkerID& worker, int milliseconds = 10000)
    {
        // Searches afresh each time, because finishes may grow between two looks and an iterator
        // kept from before would no longer be valid.
        const auto found = [&] {
            return std::find_if(finishes.cbegin(), finishes.cend(), [&](const auto& f) { return f.first == worker; });
        };
        EXPECT_TRUE(quillmar::tests::waitUntil([&] { return found() != finishes.cend(); }, milliseconds));
        // When the wait runs out, the failure has already been noted and an empty outcome is
        // returned, so the end iterator is never dereferenced and the test can go on to its other
        // checks.
        return found() == finishes.cend() ? AutomationEngine::WorkerOutcome{} : found()->second;
    }
};

TEST_F(DispatchTest, ACommandStepRunsInItsPrivateRunFolderWithOnlyTheMinimalEnvironment)
{
    const QString runID = uuidText(randomUuid());
    const WorkerID worker = dispatchApproved(runID, str("env"));
    // The worker counts as in flight from the moment dispatch returns until its finish has been
    // reported. No finish has been reported yet at this point.
    EXPECT_TRUE(centre->inFlightAutomationWorkers().contains(worker));
    EXPECT_TRUE(finishes.isEmpty());
    const AutomationEngine::WorkerOutcome outcome = finishOf(worker);
    EXPECT_TRUE(outcome.success) << outcome.summary.toStdString();
    EXPECT_FALSE(centre->inFlightAutomationWorkers().contains(worker));

    const QString folder = runFolder(runID);
    QStringList names;
    // The step is the program env, whose output becomes the summary. Each line is cut at its first
    // "=", which leaves the bare names.
    for (const QString& line : outcome.summary.split(u'\n', Qt::SkipEmptyParts))
        names << line.section(u'=', 0, 0);
    names.sort();
    // Exactly these four. The comparison is of the whole list, so one more variable let through
    // from the test process, TMPDIR for instance, would fail it.
    EXPECT_EQ(names, (QStringList{str("HOME"), str("LANG"), str("PATH"), str("QUILLMAR_RUN_FOLDER")}));
    EXPECT_TRUE(outcome.summary.contains(u"QUILLMAR_RUN_FOLDER=" + folder));
    EXPECT_FALSE(outcome.summary.contains(u"hunter2"));

    EXPECT_TRUE(folder.startsWith(temp.filePath(str("tmp/quillmar-"))));
    struct stat info {};
    // lstat does not follow a link, so a link to a directory would not pass as the run folder
    // here.
    ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The mask keeps only the permission bits. 0700 leaves the folder to its owner alone, which
    // matters because it holds the files that the steps of a run hand to each other.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(DispatchTest, OutcomesOfCommandSteps)
{
    script("qm-three", str("touch a b c"));
    script("qm-fail", str("echo broken >&2; exit 2"));
    // Prints 300 times ten digits and then END, 3003 characters in all, to go past the length the
    // summary keeps.
    script("qm-long", str("i=0; while [ $i -lt 300 ]; do printf '0123456789'; i=$((i+1)); done; printf END"));
    // The artifact count is the number of names that are new in the run folder. qm-three touches
    // a, b and c; with a and b already there, only c counts and the output says 1. When nothing is
    // new there is no output at all, rather than a count of 0.
    const struct {
        const char* name;
        const char* command;
        QStringList existing;
        bool success;
        std::optional<JSONValue> output;
        const char* summary;
    } cases[] = {
        {"three new files", "qm-three", {}, true, JSONValue(JSONValue::Object{{str("artifactCount"), JSONValue(3.0)}}),
         ""},
        {"files there before do not count", "qm-three", {str("a"), str("b")}, true,
         JSONValue(JSONValue::Object{{str("artifactCount"), JSONValue(1.0)}}), ""},
        {"nothing written", "true", {}, true, std::nullopt, ""},
        {"exit code 2", "qm-fail", {}, false, std::nullopt, "Process exited with code 2: broken\n"},
        {"missing program", "qm-nowhere", {}, false, std::nullopt, "Executable not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString runID = uuidText(randomUuid());
        // The folder is made before the dispatch so that files can lie in it already. The step has
        // to accept a run folder that exists, as the later steps of a run always find one.
        QDir().mkpath(runFolder(runID));
        for (const QString& name : c.existing)
            QFile(runFolder(runID) + u'/' + name).open(QIODevice::WriteOnly);
        const AutomationEngine::WorkerOutcome outcome = finishOf(dispatchApproved(runID, str(c.command)));
        EXPECT_EQ(outcome.success, c.success);
        EXPECT_EQ(outcome.output, c.output);
        EXPECT_EQ(outcome.summary, str(c.summary));
        EXPECT_EQ(outcome.costUSD, std::nullopt);
        EXPECT_EQ(outcome.retryable, std::nullopt);
        // Stays false even for the rows where the command wrote and printed nothing; a command
        // step is judged by its exit code alone.
        EXPECT_FALSE(outcome.producedNothing);
    }

    const AutomationEngine::WorkerOutcome longOne = finishOf(dispatchApproved(uuidText(randomUuid()), str("qm-long")));
    // The end of the output is kept, not its start. Of 3003 characters the first 1003 are dropped:
    // a hundred full groups of ten and three digits more, so the rest begins at 3 and still ends
    // with END.
    EXPECT_EQ(longOne.summary.size(), 2000);
    EXPECT_TRUE(longOne.summary.endsWith(u"789END"));
    EXPECT_TRUE(longOne.summary.startsWith(u"3456789"));
}

TEST_F(DispatchTest, AStepPastItsTimeLimitFailsWithTheRunnersWords)
{
    // Replaces the centre from SetUp by one with a limit of a single second. The manual clock is
    // never moved in this test, so the limit runs in real time, well within the 10 seconds
    // finishOf waits and the 30 the script would sleep.
    makeCentre(1.0);
    script("qm-slow", str("sleep 30"));
    const AutomationEngine::WorkerOutcome outcome = finishOf(dispatchApproved(uuidText(randomUuid()), str("qm-slow")));
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.summary, str("Process timed out after 1 seconds"));
}

TEST_F(DispatchTest, ARunFolderThatCannotBeMadeStillStartsTheStep)
{
    const QString runs = paths::privateTemporaryFolder() + u"/quillmar-machine-runs";
    const QString elsewhere = temp.filePath(str("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    // The link takes the place of the folder shared by all runs. The run folder cannot be made
    // below it without following the link, and that is what must not happen.
    ASSERT_TRUE(QFile::link(elsewhere, runs));
    const QString runID = uuidText(randomUuid());
    const AutomationEngine::WorkerOutcome outcome = finishOf(dispatchApproved(runID, str("true")));
    // The dispatch itself does not throw. The step gets its worker and then fails in the ordinary
    // way, so the run hears of it through the same finish report as any other failure.
    EXPECT_FALSE(outcome.success);
    EXPECT_TRUE(outcome.summary.startsWith(u"Execution failed: ")) << outcome.summary.toStdString();
    // Nothing was made through the link.
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
}

// An ended run's folder goes after its last running step, and never through a link: a link
// inside goes without what it points at, and a folder reached through a link stays.
TEST_F(DispatchTest, AnEndedRunsFolderGoesAfterItsStepsWithoutFollowingLinks)
{
    const QString outside = temp.filePath(str("outside"));
    ASSERT_TRUE(QDir().mkpath(outside));
    QFile(outside + u"/keep.txt").open(QIODevice::WriteOnly);
    // The pause gives the test time to plant its link and to end the run while the step is still
    // going. The nested folders made afterwards mean that the removal has to go down several
    // levels.
    script("qm-slow", str("sleep 1; mkdir -p nested/deeper; touch nested/deeper/file"));

    const QString runID = uuidText(randomUuid());
    const WorkerID worker = dispatchApproved(runID, str("qm-slow"));
    // The folder is made in the course of the dispatch, and the link can only be put into it once
    // it exists.
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return QFileInfo(runFolder(runID)).isDir(); }));
    ASSERT_TRUE(QFile::link(outside, runFolder(runID) + u"/link"));
    EXPECT_EQ(centre->runFolderNames(), QStringList{runID});
    // Still running: the folder waits for the step.
    centre->runEnded(runID);
    EXPECT_TRUE(QFileInfo(runFolder(runID)).isDir());
    // The request to remove the folder was remembered while the step ran. It is carried out with
    // the step's finish, so the folder is gone as soon as the outcome is known.
    EXPECT_TRUE(finishOf(worker).success);
    EXPECT_FALSE(QFileInfo::exists(runFolder(runID)));
    EXPECT_TRUE(QFile::exists(outside + u"/keep.txt"));
    EXPECT_TRUE(centre->runFolderNames().isEmpty());

    // A run folder that is a link is left alone, and so is what it points at.
    const QString linked = uuidText(randomUuid());
    // Here the run's own folder is the link, not something inside it. Removing by path would empty
    // the directory it points at, so the removal gives up and returns false.
    ASSERT_TRUE(QFile::link(outside, runFolder(linked)));
    EXPECT_FALSE(JobDispatchCentre::removeRunFolder(paths::privateTemporaryFolder(), linked));
    EXPECT_TRUE(QFile::exists(outside + u"/keep.txt"));
    // A run folder is a direct child of the folder shared by all runs. "." would name that shared
    // folder itself, ".." its parent and "a/b" something further down, so these names are refused
    // before anything is removed.
    for (const char* name : {"", ".", "..", "a/b"})
        EXPECT_FALSE(JobDispatchCentre::removeRunFolder(paths::privateTemporaryFolder(), str(name))) << name;
}

// Follows one approval through its life: asked on first use, remembered for the same definition,
// asked again after a change. The file written by qm-mail shows in each case whether the command
// really ran and with which arguments.
TEST_F(DispatchTest, CatalogCommandsAskOncePerDefinitionAndBuiltInOnesNever)
{
    const QString record = temp.filePath(str("mail-args"));
    // Writes one argument to a line and overwrites the file each time, so the file always shows
    // the latest call only.
    script("qm-mail", u"printf '%s\\n' \"$@\" > '" + record + u"'");
    const WorkflowMachine machine = commandMachine("qm.test.ask", "Asking", str("true"));
    index->replace({machine});
    // Takes the executor from the machine's own state, which guarantees that the step names a
    // command the machine holds.
    const auto step = [](const WorkflowMachine& m, const char* state, const QString& runID) {
        return WorkflowStep{runID, str(state), m.states.value(str(state)).invoke->executor, 1};
    };
    const auto dispatch = [&](const Automation& a, const WorkflowStep& s) {
        return quillmar::tests::runWithin(dispatcher->dispatchWorkflowStep(a, eventWith("Invoice 7"), s, str(""),
                                                                            automationkit::SelectedRuntime::mac()));
    };
    const Automation asking = automationNamed("Asking", machine.id);

    // First use: one request naming the commands; nothing runs until it is approved.
    const WorkerID first = dispatch(asking, step(machine, "check", str("r1")));
    spin();
    ASSERT_EQ(presenter->shown.size(), 1);
    EXPECT_EQ(presenter->shown.at(0).title, str("Workflow commands: Asking"));
    EXPECT_TRUE(presenter->shown.at(0).detail.contains(u"check: true"));
    EXPECT_TRUE(presenter->shown.at(0).detail.contains(u"deliver: qm-mail send {out} {subject}"));
    // The dispatch has returned its worker before anyone has decided. The request names that
    // worker, and a refusal reaches it later as a failed finish.
    EXPECT_EQ(presenter->shown.at(0).workerID, first);
    EXPECT_TRUE(finishes.isEmpty());
    EXPECT_TRUE(quillmar::tests::runWithin(gates->resolveApproval(decision(presenter->shown.at(0).id, Verdict::approve))));
    EXPECT_TRUE(finishOf(first).success);

    // The same definition again: no request, and the placeholders are filled.
    const WorkerID second = dispatch(asking, step(machine, "deliver", str("r1")));
    EXPECT_TRUE(finishOf(second).success);
    EXPECT_EQ(presenter->shown.size(), 1);
    QFile args(record);
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(args.readAll()), u"send\n" + runFolder(str("r1")) + u"\nInvoice 7\n");
    args.close();

    // A changed definition asks again; declining runs nothing.
    const WorkflowMachine changed = commandMachine("qm.test.ask", "Asking", str("true"), {}, "Really send?");
    index->replace({changed});
    // Removed so that its absence at the end proves that the refused step never ran.
    QFile::remove(record);
    const WorkerID third = dispatch(asking, step(changed, "deliver", str("r2")));
    spin();
    ASSERT_EQ(presenter->shown.size(), 2);
    EXPECT_TRUE(quillmar::tests::runWithin(gates->resolveApproval(decision(presenter->shown.at(1).id, Verdict::reject))));
    const AutomationEngine::WorkerOutcome declined = finishOf(third);
    EXPECT_FALSE(declined.success);
    EXPECT_EQ(declined.summary, str("The commands of this workflow machine were not approved, so its step did not run."));
    EXPECT_FALSE(QFile::exists(record));

    // A command the machine does not hold is refused without asking.
    const WorkerID stale = dispatch(
        asking, WorkflowStep{str("r2"), str("deliver"), JobExecutor::deterministic(str("qm-other"), {}), 1});
    EXPECT_FALSE(finishOf(stale).success);
    EXPECT_EQ(presenter->shown.size(), 2);

    // The built-in invoice machine's deliver step runs without asking, its "{out}" filled.
    const WorkflowMachine& invoice = WorkflowMachineCatalog::invoice();
    const WorkerID builtIn = dispatch(automationNamed("Invoices", invoice.id), step(invoice, "deliver", str("r3")));
    EXPECT_TRUE(finishOf(builtIn).success);
    EXPECT_EQ(presenter->shown.size(), 2);
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(args.readAll()), u"send\n" + runFolder(str("r3")) + u'\n');
}

// Everything that is not a command step is handed to a function set on the centre. The test goes
// through the three conditions this can be in: not set yet, set, and the centre gone.
TEST_F(DispatchTest, RunsAndAgentStepsGoThroughTheJobStarter)
{
    const Automation a = automationNamed("Agent");
    const WorkflowStep agentStep{str("run-9"), str("extract"), JobExecutor::agent(str("codex")), 1};
    // Gives the message of an engine error, or an empty text when the task ends without one, so an
    // unexpected success fails the comparison. Any other exception passes through to the test.
    const auto failure = [](QCoro::Task<WorkerID> task) -> QString {
        try {
            quillmar::tests::runWithin(std::move(task));
        } catch (const automationkit::AutomationEngineError& error) {
            return error.message();
        }
        return {};
    };
    EXPECT_EQ(failure(dispatcher->dispatchRun(a, eventWith("x"), str("run-1"), std::nullopt,
                                              automationkit::SelectedRuntime::mac())),
              str("automation dispatch is not wired yet"));
    EXPECT_EQ(failure(dispatcher->dispatchWorkflowStep(a, eventWith("x"), agentStep, str("p"),
                                                       automationkit::SelectedRuntime::mac())),
              str("automation dispatch is not wired yet"));
    EXPECT_EQ(quillmar::tests::runWithin(dispatcher->runtimeAvailability(a)), RuntimeAvailability{});

    QStringList spawned;
    const WorkerID worker = WorkerID::random();
    centre->setSpawnJob([&](Automation, AutomationEvent event, QString runID, std::optional<QString> prompt,
                            automationkit::SelectedRuntime runtime) {
        // Writes down what arrived, with "-" for a prompt that was not given. A plain run has
        // none; an agent step brings its own prompt together with its run's id.
        spawned << runID + u' ' + prompt.value_or(str("-")) + u' ' + runtime.label() + u' ' + event.subject.value_or(QString());
        // The worker is handed to the inner coroutine as a parameter, which is copied into its
        // frame. A capture would live in the closure object, which is gone at the end of this
        // statement.
        return QCoro::Task<WorkerID>([](WorkerID w) -> QCoro::Task<WorkerID> { co_return w; }(worker));
    });
    const RuntimeAvailability available{true, false, {}, {}, {}, {}};
    centre->setAvailabilityProbe([&](Automation) {
        return QCoro::Task<RuntimeAvailability>(
            [](RuntimeAvailability v) -> QCoro::Task<RuntimeAvailability> { co_return v; }(available));
    });
    EXPECT_EQ(quillmar::tests::runWithin(dispatcher->runtimeAvailability(a)), available);
    EXPECT_EQ(quillmar::tests::runWithin(dispatcher->dispatchRun(a, eventWith("x"), str("run-1"), std::nullopt,
                                                                  automationkit::SelectedRuntime::mac())),
              worker);
    EXPECT_EQ(quillmar::tests::runWithin(dispatcher->dispatchWorkflowStep(a, eventWith("y"), agentStep, str("p"),
                                                                           automationkit::SelectedRuntime::container())),
              worker);
    EXPECT_EQ(spawned, (QStringList{str("run-1 - mac x"), str("run-9 p container y")}));
    // Both dispatches gave back the same worker, and the set holds it once. A single workerEnded
    // therefore empties it.
    EXPECT_TRUE(centre->inFlightAutomationWorkers().contains(worker));
    centre->workerEnded(worker);
    EXPECT_TRUE(centre->inFlightAutomationWorkers().isEmpty());

    // A dispatcher that outlives its centre.
    centre.reset();
    EXPECT_EQ(quillmar::tests::runWithin(dispatcher->runtimeAvailability(a)), RuntimeAvailability{});
    EXPECT_EQ(failure(dispatcher->dispatchRun(a, eventWith("x"), str("run-1"), std::nullopt,
                                              automationkit::SelectedRuntime::mac())),
              str("automation center was released"));
    EXPECT_EQ(failure(dispatcher->dispatchWorkflowStep(a, eventWith("x"), agentStep, str("p"),
                                                       automationkit::SelectedRuntime::mac())),
              str("automation center was released"));
}

// -- The whole road: engine, runner, run store, gates and command steps

class GateHandling final : public automation::AutomationResultHandling {
public:
    // Connects the engine's result handling to the fixture's gates. Both approval calls are passed
    // on unchanged, and the other two finish at once because these runs have nothing to notify or
    // write.
    explicit GateHandling(AutomationGates& gates) : m_gates(gates) {}
    QCoro::Task<> notifyRunFinished(Automation, ExecutionRecord, std::optional<QString>) override
    {
        return []() -> QCoro::Task<> { co_return; }();
    }
    QCoro::Task<> writeKnowledge(Automation, ExecutionRecord, JobResult) override
    {
        return []() -> QCoro::Task<> { co_return; }();
    }
    QCoro::Task<bool> requireApproval(Automation automation, ExecutionRecord record, JobResult result) override
    {
        return m_gates.requireApproval(std::move(automation), std::move(record), std::move(result));
    }
    QCoro::Task<WorkflowEvent> machineApproval(Automation automation, ExecutionRecord record, QString stateID,
                                               std::optional<QString> prompt) override
    {
        return m_gates.machineApproval(std::move(automation), std::move(record), std::move(stateID), std::move(prompt));
    }

private:
    // Not owned: the gates have to outlive the engine that holds this object. The test sees to
    // that by destroying the engine before the fixture's members go.
    AutomationGates& m_gates;
};

TEST_F(DispatchTest, AMachineRunMovesThroughItsCommandStepsAndItsApprovalGate)
{
    const QString record = temp.filePath(str("mail-args"));
    script("qm-mail", u"printf '%s\\n' \"$@\" > '" + record + u"'");
    // Writes to a relative path, so the report lands in the run folder only if the step really has
    // that folder as its working directory.
    script("qm-check", str("echo checked > report.txt"));
    const WorkflowMachine machine = commandMachine("qm.test.road", "Road", str("qm-check"));
    ASSERT_TRUE(WorkflowMachineValidator::errors(machine).isEmpty());
    index->replace({machine});

    const RuntimeAvailability available{true, false, {}, {}, {}, {}};
    centre->setAvailabilityProbe([&](Automation) {
        return QCoro::Task<RuntimeAvailability>(
            [](RuntimeAvailability v) -> QCoro::Task<RuntimeAvailability> { co_return v; }(available));
    });
    auto clockForEngine = std::make_shared<automationkit::SystemAutomationClock>(clock);
    std::optional<automation::AutomationRunStore> store =
        quillmar::tests::runWithin(automation::AutomationRunStore::open(temp.filePath(str("automation.db"))));
    // The engine and the runner each get a dispatcher of their own, but both lead to the one
    // centre, which tracks the workers and reports their finishes.
    auto engine = std::make_unique<AutomationEngine>(store, std::make_shared<JobDispatcher>(centre), clockForEngine);
    QList<ExecutionRecord> updates;
    engine->setCallbacks(std::nullopt, [&](ExecutionRecord r) { updates << r; });
    engine->setResultHandling(std::make_shared<GateHandling>(*gates));
    const std::shared_ptr<WorkflowMachineIndex> machines = index;
    auto runner = std::make_shared<workflow::WorkflowMachineRunner>(
        std::make_shared<JobDispatcher>(centre), clockForEngine,
        [machines](const QString& id) { return machines->lookupMachine(id); });
    engine->installMachineRunner(runner);
    AutomationEngine* rawEngine = engine.get();
    // Takes the place of the recorder installed by makeCentre, so finishOf would wait in vain in
    // this test. The engine is captured as a bare pointer, which is sound only as long as no step
    // can end after engine.reset below.
    centre->setWorkerFinished([rawEngine](WorkerID worker, AutomationEngine::WorkerOutcome outcome) {
        return rawEngine->workerFinished(worker, std::move(outcome));
    });
    // Started only after the store, the callbacks, the result handling, the runner and the finish
    // report are in place, so no run can begin while one of them is absent.
    quillmar::tests::runWithin(engine->start());
    const Automation road = automationNamed("Road trip", machine.id);
    quillmar::tests::runWithin(engine->save(road));

    const auto shownCount = [&](qsizetype n) {
        return quillmar::tests::waitUntil([&] { return presenter->shown.size() >= n; });
    };
    const auto decide = [&](qsizetype at, Verdict verdict) {
        EXPECT_TRUE(quillmar::tests::runWithin(gates->resolveApproval(decision(presenter->shown.at(at).id, verdict))));
    };
    // Asks for both: no run live in the runner, and a last update that carries an end time. One
    // alone would not do, since live runs may be none before a run has begun.
    const auto finished = [&] {
        return quillmar::tests::waitUntil([&] {
            spin();
            return runner->liveRunIDs().isEmpty() && !updates.isEmpty() && updates.constLast().finishedAt;
        });
    };

    // The first run: the commands are approved once, the state's gate is approved, the report
    // is mailed from the run folder.
    quillmar::tests::runWithin(engine->runNow(road.id));
    ASSERT_TRUE(shownCount(1));
    // Titled with the machine's name, Road, because the approval covers the machine whoever uses
    // it. The state's gate further down carries the automation's name, Road trip.
    EXPECT_EQ(presenter->shown.at(0).title, str("Workflow commands: Road"));
    decide(0, Verdict::approve);
    ASSERT_TRUE(shownCount(2));
    EXPECT_EQ(presenter->shown.at(1).title, str("Approval: Road trip"));
    EXPECT_EQ(presenter->shown.at(1).detail, str("Send the report?"));
    decide(1, Verdict::approve);
    ASSERT_TRUE(finished());
    const QString runID = updates.constLast().id;
    EXPECT_EQ(updates.constLast().verdict, RunVerdict::succeeded());
    QFile args(record);
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    // Only the first two arguments are compared. The third is the subject of the event that runNow
    // makes up, which this test does not choose.
    EXPECT_EQ(QString::fromUtf8(args.readAll()).split(u'\n').mid(0, 2), (QStringList{str("send"), runFolder(runID)}));
    args.close();
    EXPECT_TRUE(QFile::exists(runFolder(runID) + u"/report.txt"));
    EXPECT_EQ(presenter->shown.size(), 2);

    // The second run asks only at the state; declining cancels it before anything is mailed.
    QFile::remove(record);
    // The finished record of the first run would otherwise satisfy finished straight away, before
    // the second run has got anywhere.
    updates.clear();
    quillmar::tests::runWithin(engine->runNow(road.id));
    // Three requests in all, one more than before: the commands are remembered as approved, but
    // the state's own gate asks in every run.
    ASSERT_TRUE(shownCount(3));
    EXPECT_EQ(presenter->shown.at(2).title, str("Approval: Road trip"));
    decide(2, Verdict::reject);
    ASSERT_TRUE(finished());
    EXPECT_FALSE(QFile::exists(record));
    EXPECT_TRUE(centre->inFlightAutomationWorkers().isEmpty());
    EXPECT_TRUE(gates->pendingMachineGates().isEmpty());

    // The engine and the runner go first, then the events still queued are run, and the store is
    // closed last, so nothing that was built on it is left to use it after closing.
    engine.reset();
    runner.reset();
    spin();
    store->close();
}

} // namespace
} // namespace quillmar::runtime

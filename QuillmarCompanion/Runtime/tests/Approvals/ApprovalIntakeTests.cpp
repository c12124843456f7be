// The approval intake over a started runtime with real stores: requests the policy decides
// on its own are answered, recorded once and audited; the rest go to the ask path. And the
// program's stop of attached agents whose streams do not end.

#include "AttachFixture.h"

#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"
#include "QuillmarCompanion/Runtime/Supervision/SupervisionService.h"

#include "QuillmarCore/Registry/WorkerRegistry.h"

#include "ApprovalRows.h"
#include "QtPrinters.h"
#include "support/RecordingApprovalAsk.h"

#include <QTest>

#include <chrono>

#include <gtest/gtest.h>

#include <qcoro/qcorotimer.h>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;
using adapters::PolicyInput;

// An attached agent that keeps the policy input of its requests and the decisions it gets.
class AnsweredAgent final : public StubAgent {
public:
    // The decision is kept before the throw, so a failed delivery still leaves an entry in
    // `decisions`. Because the body is a coroutine, the error reaches the caller when it awaits
    // the task, not at the call itself.
    QCoro::Task<> resolveApproval(ApprovalDecision decision) override
    {
        decisions.append(decision);
        if (failing)
            throw Error(0, u"the agent has gone"_s);
        co_return;
    }
    // Having no entry and having an empty command are different answers: `nullopt` means the agent
    // has no policy input for the request, while an inserted `PolicyInput::command(QString())` is
    // handed back as it is. The tests use both.
    std::optional<PolicyInput> policyInput(const QUuid& request) const override
    {
        if (const auto found = inputs.constFind(request); found != inputs.cend())
            return *found;
        return std::nullopt;
    }
    QHash<QUuid, PolicyInput> inputs;
    QList<ApprovalDecision> decisions;
    bool failing = false;
};

// Expected rule ids are looked up by label in the default rules, so the tests need no fixed ids.
// An unknown label gives a null id, which makes a comparison with a recorded rule fail instead of
// being skipped.
QUuid ruleNamed(const QString& label)
{
    for (const PolicyRule& rule : policy::PolicyEngine::defaultRules()) {
        if (rule.label == label)
            return rule.id;
    }
    return {};
}

class ApprovalIntakeTest : public ::testing::Test, protected AttachFixture {
protected:
    void SetUp() override
    {
        // The fixture's own hook is copied first and then called from the new one; capturing the
        // member itself would make the lambda call itself without end. `recordAsk` is read when
        // the hook runs, so a test can still clear it after SetUp, as long as it does so before
        // `startHub()`.
        auto attachSetup = adjustEnvironment;
        adjustEnvironment = [this, attachSetup](Environment& environment) {
            attachSetup(environment);
            if (recordAsk)
                environment.approvalAsk = ask;
        };
    }

    // A request of a listed worker (none when `listed` is false) with this detail.
    ApprovalRequest request(const QString& detail, bool listed = true)
    {
        ApprovalRequest out;
        out.id = QUuid::createUuid();
        // A listed request may launch the worker here, so the hub has to be started before
        // `request()` is called. An unlisted one gets a random id that no launch has given out,
        // which stands for a worker that is gone.
        out.workerID = listed ? worker() : WorkerID::random();
        out.title = u"Allow Bash?"_s;
        out.detail = detail;
        out.risk = RiskLevel::caution;
        out.createdAt = clock.now();
        return out;
    }

    // The worker is launched on first use and then shared by the requests of one test. A failed
    // launch is reported by the expectation and gives a null id; `m_worker` stays empty, so the
    // next call tries again.
    WorkerID worker()
    {
        if (!m_worker) {
            m_worker = launch(std::make_shared<ScriptedAgent>(), {.name = u"Asker"_s, .folder = folder.path()});
            EXPECT_TRUE(m_worker);
        }
        return m_worker.value_or(WorkerID());
    }

    void handle(const ApprovalRequest& request, std::optional<PolicyInput> input)
    {
        // The input has to be in the agent before the approval is handled, since that is where the
        // runtime can ask for it by request id. With `nullopt` nothing is inserted, and the
        // request is judged without policy input.
        if (input)
            agent->inputs.insert(request.id, *input);
        // As the worker's pump does once the request's event is through the bus.
        hub->approvals().noteRequestRecorded(request.id);
        runWithin(hub->approvals().handleAdapterApproval(request, agent));
    }

    QList<ApprovalDecisionRecord> decisions(const eventstore::EventStore& store) const
    {
        return runWithin(store.approvalDecisions(50));
    }
    // This overload reads through the hub's current store, so it needs one to be set. Tests that
    // take the store away keep their own copy and read from that.
    QList<ApprovalDecisionRecord> decisions() const { return decisions(*hub->stores().store()); }

    // The audit lines, oldest first.
    QStringList auditLines() const
    {
        // The events are sorted by ordinal here, so the result does not depend on the order the
        // store returns. The window is 100 events: callers that slice with `mid()` from an earlier
        // count need the whole history of their test to fit in it, or the positions would shift.
        QList<WorkerEvent> events = runWithin(hub->stores().store()->recentEvents(100));
        std::sort(events.begin(), events.end(), [](const WorkerEvent& a, const WorkerEvent& b) { return a.ordinal < b.ordinal; });
        QStringList lines;
        for (const WorkerEvent& event : std::as_const(events)) {
            // Audit texts are stored as events of the `Unknown` kind, with the text as label.
            // Other events in the chain, such as those of the launched worker, are passed over, so
            // an empty list means no audit line and not an empty chain.
            if (const auto* unknown = event.kind.as<WorkerEventKind::Unknown>())
                lines.append(unknown->label);
        }
        return lines;
    }

    bool recordAsk = true;
    std::shared_ptr<RecordingApprovalAsk> ask = std::make_shared<RecordingApprovalAsk>();
    std::shared_ptr<AnsweredAgent> agent = std::make_shared<AnsweredAgent>();
    std::optional<WorkerID> m_worker;
};

TEST_F(ApprovalIntakeTest, thePolicysOwnVerdictIsDeliveredRecordedAndAudited)
{
    struct Case {
        QString name;
        std::optional<PolicyInput> input;
        QString detail;
        ApprovalDecision::Verdict verdict;
        // Empty when the verdict came without a matching rule; the recorded row must then have no
        // rule id either.
        std::optional<QString> rule;
        QString audit;
    };
    // The content comes before the path to push the path out of the preview. The opening
    // `{"content":"` takes 12 characters, so `left(160)` holds those and 148 of the 400 x's, while
    // the path starts only at offset 427. A verdict taken from the detail could not see it.
    const QString secretWrite = QStringLiteral(R"({"content":"%1","file_path":"~/.ssh/id_ed25519"})")
                                    .arg(QString(400, u'x'));
    const QList<Case> cases{
        {u"a test run"_s, PolicyInput::command(u"pytest -q"_s), u"pytest -q"_s, ApprovalDecision::Verdict::approve,
         u"Tests auto-approve"_s, u"auto-approved: Tests auto-approve"_s},
        {u"a removal"_s, PolicyInput::command(u"rm -rf build"_s), u"rm -rf build"_s, ApprovalDecision::Verdict::reject,
         u"Never rm -rf"_s, u"auto-rejected: Never rm -rf"_s},
        // The ladder approves a read with no rule matched.
        {u"a read"_s, PolicyInput::command(u"ls -la"_s), u"ls -la"_s, ApprovalDecision::Verdict::approve, std::nullopt,
         u"auto-approved: rule"_s},
        // The card's preview ends before the path; the policy reads the whole input.
        {u"a secret write"_s, PolicyInput::toolInput(secretWrite), secretWrite.left(160),
         ApprovalDecision::Verdict::reject, u"Never touch secrets"_s, u"auto-rejected: Never touch secrets"_s},
        // The detail shown is not what is judged: the policy input is.
        {u"a cut detail"_s, PolicyInput::command(u"echo ok && rm -rf build"_s), u"echo ok"_s,
         ApprovalDecision::Verdict::reject, u"Never rm -rf"_s, u"auto-rejected: Never rm -rf"_s},
        // Without policy input, a refusal still stands.
        {u"no input, a removal"_s, std::nullopt, u"rm -rf build"_s, ApprovalDecision::Verdict::reject,
         u"Never rm -rf"_s, u"auto-rejected: Never rm -rf"_s},
    };
    ASSERT_TRUE(startHub());
    const DeviceID mac = identity->id;

    for (const Case& test : cases) {
        SCOPED_TRACE(test.name.toStdString());
        // One agent serves all the cases, so its decisions are cleared for the count of exactly
        // one below. The stored rows are not cleared and pile up, which is why the row is searched
        // by request id.
        agent->decisions.clear();
        const ApprovalRequest asked = request(test.detail);

        handle(asked, test.input);

        ASSERT_EQ(agent->decisions.size(), 1);
        EXPECT_EQ(agent->decisions[0].requestID, asked.id);
        EXPECT_EQ(agent->decisions[0].verdict, test.verdict);
        EXPECT_EQ(agent->decisions[0].decidedBy, mac);
        EXPECT_FALSE(agent->decisions[0].biometricsSatisfied);
        const QList<ApprovalDecisionRecord> rows = decisions();
        const auto row = std::find_if(rows.cbegin(), rows.cend(),
                                      [&](const ApprovalDecisionRecord& record) { return record.requestID == asked.id; });
        ASSERT_NE(row, rows.cend());
        EXPECT_EQ(row->verdict, test.verdict == ApprovalDecision::Verdict::approve ? u"approve"_s : u"reject"_s);
        EXPECT_EQ(row->source, ApprovalDecisionRecord::Source::policyAuto);
        EXPECT_EQ(row->decidedBy, mac.description());
        EXPECT_EQ(row->workerID, asked.workerID.description());
        EXPECT_EQ(row->detail, test.detail);
        EXPECT_EQ(row->risk, u"caution");
        EXPECT_EQ(row->policyVersion, 1u);
        EXPECT_EQ(row->matchedRuleID, test.rule ? std::optional(uuidText(ruleNamed(*test.rule))) : std::nullopt);
        // Lines of earlier cases are still in the list, so the newest one is the line this case
        // added.
        EXPECT_EQ(auditLines().last(), test.audit);
    }
    EXPECT_TRUE(ask->asked.isEmpty());
    // Decided requests are neither pending nor listed.
    EXPECT_TRUE(hub->stores().registry()->snapshot().pendingApprovals.isEmpty());
}

TEST_F(ApprovalIntakeTest, theCurrentTaskReadsAsRiskyAsTheCallsThePolicyJudged)
{
    ASSERT_TRUE(startHub());
    const std::shared_ptr<registry::WorkerRegistry> registry = hub->stores().registry();
    const WorkerID asker = worker();
    // The task is put straight into the registry, without an agent running it, so that the worker
    // has an active task whose risk can be watched.
    WorkerEvent started;
    started.id = QUuid::createUuid();
    started.workerID = asker;
    started.kind = WorkerEventKind::startedTask(u"RUN:rm -rf important"_s);
    started.timestamp = clock.now();
    registry->apply(started);
    // Reads a fresh snapshot on each call. If the worker has no active task the result is empty,
    // which equals no risk level, so a lost task fails the expectations below.
    const auto risk = [&] {
        for (const WorkerTask& task : registry->snapshot().activeTasks)
            if (task.workerID == asker)
                return std::optional(task.riskLevel);
        return std::optional<RiskLevel>();
    };
    // The task's text names a removal and still starts as safe. The rises checked below therefore
    // come from the handled requests and not from the wording of the task.
    ASSERT_EQ(risk(), RiskLevel::safe);

    // A read the policy approves leaves the task as the request rated it; one it asks about
    // reads caution at least; a removal it refuses reads critical, and nothing lowers it.
    ApprovalRequest read = request(u"ls -la"_s);
    // `request()` rates everything as caution; the read and the deploy are lowered to safe so that
    // a rise to caution can only come from the policy's verdict. The levels then go safe, caution,
    // critical, and stay critical when the same read is handled again.
    read.risk = RiskLevel::safe;
    handle(read, PolicyInput::command(u"ls -la"_s));
    EXPECT_EQ(risk(), RiskLevel::safe);
    ApprovalRequest deploy = request(u"npm run deploy"_s);
    deploy.risk = RiskLevel::safe;
    handle(deploy, PolicyInput::command(u"npm run deploy"_s));
    EXPECT_EQ(risk(), RiskLevel::caution);
    handle(request(u"rm -rf important"_s), PolicyInput::command(u"rm -rf important"_s));
    EXPECT_EQ(risk(), RiskLevel::critical);
    handle(read, PolicyInput::command(u"ls -la"_s));
    EXPECT_EQ(risk(), RiskLevel::critical);
}

TEST_F(ApprovalIntakeTest, whatThePolicyDoesNotDecideAloneGoesToTheAskPathUnrecorded)
{
    struct Case {
        QString name;
        std::optional<PolicyInput> input;
        QString detail;
        PolicyVerdict verdict;
    };
    const QList<Case> cases{
        // A read the ladder would approve, judged on a detail alone, is asked.
        {u"no input"_s, std::nullopt, u"ls -la"_s, PolicyVerdict::ask},
        {u"an empty command"_s, PolicyInput::command(QString()), u"(empty)"_s, PolicyVerdict::ask},
        {u"a tool input that is no JSON"_s, PolicyInput::toolInput(u"{\"file_path\":"_s), u"README"_s, PolicyVerdict::ask},
        {u"a deploy"_s, PolicyInput::command(u"npm run deploy"_s), u"npm run deploy"_s,
         PolicyVerdict::askWithBiometrics},
    };
    ASSERT_TRUE(startHub());
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name.toStdString());
        // `asked` and `verdicts` are filled side by side, so both are cleared together and index 0
        // of each belongs to the current case.
        ask->asked.clear();
        ask->verdicts.clear();
        const ApprovalRequest asked = request(test.detail);

        handle(asked, test.input);

        ASSERT_EQ(ask->asked.size(), 1);
        EXPECT_EQ(ask->asked[0], asked);
        EXPECT_EQ(ask->verdicts[0], test.verdict);
    }
    // Nothing in the loop clears the agent's decisions, the rows or the audit lines, so these
    // three checks cover all four cases at once.
    EXPECT_TRUE(agent->decisions.isEmpty());
    EXPECT_TRUE(decisions().isEmpty());
    EXPECT_TRUE(auditLines().isEmpty());
}

TEST_F(ApprovalIntakeTest, theRuntimesOwnAskPathHoldsAnAskedRequestForTheUserUnanswered)
{
    // Must come before `startHub()`: the environment hook then leaves the ask path as the fixture
    // set it, and the request goes through the runtime's own one instead of the recorder.
    recordAsk = false;
    ASSERT_TRUE(startHub());
    const ApprovalRequest asked = request(u"make"_s);

    handle(asked, PolicyInput::command(u"make"_s));

    // The agent waits for the user: nothing is answered or recorded yet.
    EXPECT_TRUE(agent->decisions.isEmpty());
    EXPECT_TRUE(decisions().isEmpty());
    EXPECT_TRUE(hub->approvals().pendingApprovalIndex().contains(asked.id));
    // The held material keeps the command text given as policy input. Should no material be held,
    // the fallback is an empty one, and the comparison fails without dereferencing an empty
    // optional.
    EXPECT_EQ(hub->approvals().materialOf(asked.id).value_or(policy::ApprovalActionMaterial{}).policyText, u"make");
    EXPECT_EQ(broadcaster->approvalRequests.size(), 1);
    EXPECT_TRUE(runWithin(hub->stores().store()->verifyChain()).isIntact());
}

// Whichever road held it, a request asked of the user holds its worker as waiting on it, and
// the decision, either way, lets the worker go on.
TEST_F(ApprovalIntakeTest, aHeldRequestsWorkerWaitsOnTheUserUntilItsDecision)
{
    recordAsk = false;
    ASSERT_TRUE(startHub());
    const std::shared_ptr<registry::WorkerRegistry> registry = hub->stores().registry();
    const WorkerID asker = worker();
    const auto status = [&] {
        for (const Worker& listed : registry->snapshot().workers)
            if (listed.id == asker)
                return std::optional(listed.status);
        return std::optional<WorkerStatus>();
    };
    struct Case {
        const char* road;
        bool bridge;
        ApprovalDecision::Verdict verdict;
    };
    const Case cases[] = {
        {"the agent's own request, allowed", false, ApprovalDecision::Verdict::approve},
        {"an MCP bridge call, denied", true, ApprovalDecision::Verdict::reject},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.road);
        const ApprovalRequest asked = request(u"make"_s);
        // The bridge call is handed directly to the approval service, with no gateway or bridge
        // program in between. It carries its own request, so neither the agent nor
        // `noteRequestRecorded` takes part in this road.
        if (c.bridge) {
            gateways::BridgeToolCall call;
            call.request = asked;
            call.toolName = u"write_file"_s;
            runWithin(hub->approvals().handleBridgeToolCall(call));
        } else {
            handle(asked, PolicyInput::command(u"make"_s));
        }
        ASSERT_TRUE(hub->approvals().pendingApprovalIndex().contains(asked.id));
        EXPECT_EQ(status(), WorkerStatus::waitingApproval);

        ApprovalDecision decision;
        // The decision is matched to the held request by this id. Both cases use the same worker,
        // so the second one also shows that a worker set free once can be made to wait again.
        decision.requestID = asked.id;
        decision.verdict = c.verdict;
        decision.decidedBy = DeviceID::random();
        decision.decidedAt = clock.now();
        runWithin(hub->approvals().applyApprovalDecision(decision, ApprovalDecisionRecord::Source::macLocal,
                                                         std::nullopt));
        EXPECT_FALSE(hub->approvals().pendingApprovalIndex().contains(asked.id));
        EXPECT_EQ(status(), WorkerStatus::working);
    }
}

TEST_F(ApprovalIntakeTest, anAutomaticDecisionsAuditEventFollowsItsRequestsEvent)
{
    ASSERT_TRUE(startHub());
    worker();
    const ApprovalRequest asked = request(u"pytest -q"_s);
    // The input is inserted by hand and the service called directly, because `handle()` would
    // report the request's event as recorded before the handling starts, and the wait this test
    // looks for would never happen.
    agent->inputs.insert(asked.id, PolicyInput::command(u"pytest -q"_s));
    // A QCoro task starts running at once and goes on until it first suspends. Keeping it in a
    // variable lets the test look at the state in between; the 200 ms of event loop below give it
    // the chance to run ahead if it did not wait.
    QCoro::Task<void> handling = hub->approvals().handleAdapterApproval(asked, agent);

    // The audit event waits for the request's event, the row for the audit event, and the
    // approval for both.
    QTest::qWait(200);
    EXPECT_TRUE(auditLines().isEmpty());
    EXPECT_TRUE(decisions().isEmpty());
    EXPECT_TRUE(agent->decisions.isEmpty());

    hub->approvals().noteRequestRecorded(asked.id);
    runWithin(std::move(handling));
    EXPECT_EQ(auditLines(), QStringList{u"auto-approved: Tests auto-approve"_s});
    ASSERT_EQ(decisions().size(), 1);
    EXPECT_EQ(decisions()[0].verdict, u"approve"_s);
    ASSERT_EQ(agent->decisions.size(), 1);
    EXPECT_EQ(agent->decisions[0].verdict, ApprovalDecision::Verdict::approve);
}

TEST_F(ApprovalIntakeTest, anApprovalIsDeliveredOnlyOnceItsRowAndItsAuditEventAreWritten)
{
    ASSERT_TRUE(startHub());
    // A copy of the store handle taken while all is well. It lets the test put the store back,
    // read rows and verify the chain whatever the hub holds at the time.
    const eventstore::EventStore store = *hub->stores().store();
    worker();
    const qsizetype listed = hub->stores().registry()->snapshot().workers.size();
    const auto lastAnswer = [&] { return agent->decisions.isEmpty() ? QString() : rawValue(agent->decisions.last().verdict); };

    // Delivery throwing: recorded and audited before it.
    agent->failing = true;
    handle(request(u"pytest -q"_s), PolicyInput::command(u"pytest -q"_s));
    agent->failing = false;
    EXPECT_EQ(decisions().size(), 1);
    EXPECT_EQ(auditLines(), QStringList{u"auto-approved: Tests auto-approve"_s});

    // A worker removed meanwhile: recorded, audited and answered, the registry as it was.
    handle(request(u"pytest -q"_s, false), PolicyInput::command(u"pytest -q"_s));
    EXPECT_EQ(lastAnswer(), u"approve"_s);
    EXPECT_EQ(decisions().size(), 2);
    EXPECT_EQ(hub->stores().registry()->snapshot().workers.size(), listed);

    // Each way the books can fail turns the approval into a rejection, logged with the
    // request's id; a rejection is delivered all the same. The row, where one is written, says
    // the rejection the agent was told.
    struct Case {
        const char* name;
        std::function<void()> breakBooks;
        std::function<void()> mendBooks;
        QString why;
        // Empty means that no row may exist at all. `reject` is expected where the decision table
        // still takes writes and only the audit event fails.
        std::optional<QString> row;
    };
    const std::shared_ptr<registry::EventBus> bus = hub->stores().bus();
    // A store on a file of its own, opened and then closed, stands in for one that fails its
    // writes. The hub's real store is not touched by this and can be set again by `mendBooks`.
    const eventstore::EventStore closed = runWithin(eventstore::EventStore::open(folder.filePath(u"closed.sqlite"_s)));
    closed.close();
    // Declared outside the cases because one lambda creates the refusal and another ends it by
    // `reset()`. It has to be gone before the next case, which expects working tables.
    std::unique_ptr<RefusedInserts> refused;
    const QList<Case> cases{
        {"no event store", [&] { hub->stores().setStore(std::nullopt); }, [&] { hub->stores().setStore(store); },
         u"its approval was not recorded"_s, std::nullopt},
        {"a store that fails every write", [&] { hub->stores().setStore(closed); }, [&] { hub->stores().setStore(store); },
         u"its approval was not recorded"_s, std::nullopt},
        {"a decision row refused", [&] { refused = std::make_unique<RefusedInserts>(eventStoreFile(), u"approval_decisions"_s); },
         [&] { refused.reset(); }, u"its approval was not recorded"_s, std::nullopt},
        {"no bus", [&] { hub->stores().setBus(nullptr); }, [&] { hub->stores().setBus(bus); },
         u"its audit event was not recorded"_s, u"reject"_s},
        {"an audit event refused", [&] { refused = std::make_unique<RefusedInserts>(eventStoreFile(), u"events"_s); },
         [&] { refused.reset(); }, u"its audit event was not recorded"_s, u"reject"_s},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Counted before the books are broken, since `auditLines()` reads through the hub's store
        // and one case takes that store away. For the same reason the lines are read again only
        // after `mendBooks()`.
        const qsizetype audited = auditLines().size();
        RuntimeLogCapture log;
        const ApprovalRequest lost = request(u"pytest -q"_s);
        const ApprovalRequest refusal = request(u"rm -rf build"_s);
        test.breakBooks();
        handle(lost, PolicyInput::command(u"pytest -q"_s));
        EXPECT_EQ(lastAnswer(), u"reject"_s);
        handle(refusal, PolicyInput::command(u"rm -rf build"_s));
        EXPECT_EQ(lastAnswer(), u"reject"_s);
        test.mendBooks();
        EXPECT_EQ(log.lines.filter(u"critical approvals: request "_s + uuidText(lost.id)
                                   + u" was answered with a rejection: "_s + test.why).size(), 1)
            << log.lines.join(u'\n').toStdString();
        const std::optional<ApprovalDecisionRecord> row = decisionRowOf(store, lost.id);
        EXPECT_EQ(row ? std::optional(row->verdict) : std::nullopt, test.row);
        // An approval's event in the chain without its row is followed by the denial.
        const QStringList added = auditLines().mid(audited);
        // The index is -1 when the approval's event never reached the chain, and then there is
        // nothing to follow it. With the decision table refused, events can still be written, so
        // an approval can stand there without a row. `value()` gives an empty string past the end,
        // so a missing denial shows as a failed comparison.
        const qsizetype approval = added.indexOf(u"auto-approved: Tests auto-approve"_s);
        if (approval >= 0) {
            EXPECT_EQ(test.why, u"its approval was not recorded"_s);
            EXPECT_EQ(added.value(approval + 1), ITagApprovals::kUnrecordedApprovalLabel) << added.join(u'\n').toStdString();
        }
    }

    // Mended: approved again.
    handle(request(u"pytest -q"_s), PolicyInput::command(u"pytest -q"_s));
    EXPECT_EQ(lastAnswer(), u"approve"_s);
    EXPECT_TRUE(runWithin(store.verifyChain()).isIntact());
}

TEST_F(ApprovalIntakeTest, aSecondDecisionForOneRequestKeepsTheFirst)
{
    ASSERT_TRUE(startHub());
    const ApprovalRequest asked = request(u"pytest -q"_s);
    RuntimeLogCapture log;

    runWithin(hub->approvals().recordDecision(asked, u"approve"_s, identity->id, false,
                                              ApprovalDecisionRecord::Source::policyAuto, std::nullopt));
    // The second call differs from the first in verdict, biometrics and source, so an overwrite
    // would show in the row's verdict or source, and an added row in the count.
    runWithin(hub->approvals().recordDecision(asked, u"reject"_s, identity->id, true,
                                              ApprovalDecisionRecord::Source::device, std::nullopt));

    const QList<ApprovalDecisionRecord> rows = decisions();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].verdict, u"approve");
    EXPECT_EQ(rows[0].source, ApprovalDecisionRecord::Source::policyAuto);
    EXPECT_EQ(log.lines.filter(u"[Approvals] decision for "_s + uuidText(asked.id)
                               + u" already recorded \u2014 kept first"_s).size(), 1)
        << log.lines.join(u'\n').toStdString();
}

// --- The program's stop

// An agent whose stop takes a while and, unless told, leaves its stream open.
class EndlessAgent final : public adapters::AgentAdapterBase {
public:
    EndlessAgent() : AgentAdapterBase(SystemClock::shared())
    {
        declared.id = u"test.endless"_s;
        declared.name = u"Endless"_s;
        declared.provider = AgentProvider::claudeCode;
        declared.capabilities = {RuntimeCapability::streaming};
    }
    AgentProvider provider() const override { return declared.provider; }
    RuntimeManifest manifest() const override { return declared; }
    QCoro::Task<RuntimeHealth> health() override { co_return RuntimeHealth::idle; }
    QCoro::Task<> start(Worker, QString) override { co_return; }
    QCoro::Task<> handle(WorkerCommand) override { co_return; }
    QCoro::Task<> send(QString) override { co_return; }
    QCoro::Task<> resolveApproval(ApprovalDecision) override { co_return; }
    // With the defaults, `stop()` returns without ending the event stream, so whoever reads the
    // stream goes on waiting. `stopTakes` delays the return, and `endsStream` makes the stop a
    // complete one; both must be set before the stop begins.
    QCoro::Task<> stop() override
    {
        co_await QCoro::sleepFor(stopTakes);
        if (endsStream)
            m_events->finish();
    }
    RuntimeManifest declared;
    std::chrono::milliseconds stopTakes{0};
    bool endsStream = false;
};

class ProgramStopTest : public ::testing::Test, protected AttachFixture {};

TEST_F(ProgramStopTest, aStreamThatDoesNotEndCountsAsLostAfterTheBoundWithALineForItsWorker)
{
    ASSERT_TRUE(startHub());
    const std::optional<WorkerID> endless = launch(std::make_shared<EndlessAgent>(), {.name = u"Endless"_s, .folder = folder.path()});
    const std::optional<WorkerID> clean = launch(std::make_shared<ScriptedAgent>(), {.name = u"Clean"_s, .folder = folder.path()});
    ASSERT_TRUE(endless && clean);
    RuntimeLogCapture log;
    // The bound is waited out in full; a short one keeps the clean worker's pump well inside it.
    hub->supervision().setPumpDrain(std::chrono::seconds(3));

    // The result counts what was lost: one for the endless worker, none for the clean one. The
    // outer limit of 30 s has to stay well above the 3 s drain, or the test would give up before
    // the stop does.
    EXPECT_EQ(runWithin(hub->startup().shutDown(), std::chrono::seconds(30)), 1);

    // The text searched for contains the bound set above, so the two must be changed together.
    const QStringList lost = log.lines.filter(u"did not end within 3 s"_s);
    ASSERT_EQ(lost.size(), 1) << log.lines.join(u'\n').toStdString();
    EXPECT_TRUE(lost[0].contains(endless->description()));
    EXPECT_EQ(hub->startup().launched().running(), 0);
}

TEST_F(ProgramStopTest, aRegistryChangeThatCouldNotBeWrittenIsCountedAndLogged)
{
    ASSERT_TRUE(startHub());
    // The registry's writes go to a store that no longer takes them.
    hub->stores().store()->close();
    Worker worker;
    worker.id = WorkerID::random();
    worker.name = u"Unsaved"_s;
    runWithin(hub->fleet().updateRegistry(false, [worker](registry::WorkerRegistry& registry) {
        registry.upsertWorker(worker);
        return true;
    }));
    // Capturing starts after the failed update, so the line counted below is one logged from here
    // on, during the stop.
    RuntimeLogCapture log;

    EXPECT_GT(runWithin(hub->startup().shutDown(), std::chrono::seconds(30)), 0);

    EXPECT_EQ(log.lines.filter(u"of the worker registry stayed unsaved"_s).size(), 1) << log.lines.join(u'\n').toStdString();
}

TEST_F(ProgramStopTest, noWorkerIsLaunchedOnceTheStopHasBegun)
{
    ASSERT_TRUE(startHub());
    auto slow = std::make_shared<EndlessAgent>();
    slow->stopTakes = std::chrono::milliseconds(300);
    // The stream ends this time, so the slow agent delays the stop without counting as lost, and
    // the stop is expected to return 0.
    slow->endsStream = true;
    ASSERT_TRUE(launch(slow, {.name = u"Slow"_s, .folder = folder.path()}));
    // The stop waits on the slow agent while the stores are still there.
    auto stopping = hub->startup().shutDown();
    // Shows that the stop is still under way with the bus in place, so the launch below is not
    // refused merely for want of it.
    ASSERT_TRUE(hub->stores().bus());
    auto refused = std::make_shared<ScriptedAgent>();

    EXPECT_EQ(launch(refused, {.name = u"Late"_s, .folder = folder.path()}), std::nullopt);

    EXPECT_EQ(runWithin(std::move(stopping)), 0);
    // The refusal comes before the agent is touched: it was never started, so nothing is left
    // running that the stop would not know of.
    EXPECT_TRUE(refused->started.isEmpty());
}

} // namespace
} // namespace quillmar::runtime::tests

// Pending approvals over a started runtime with real stores: kept in memory, in the event
// store's pending table and in the registry; settled at the next start; decided once, from
// the phone, this computer, a grant or the clock; the always-allow rules and standing grants
// an approval asks for; the safety check over the real model client; and a call held by the
// real bridge gateway answered by the decision. Every test ends with the chain intact.

#include "AttachFixture.h"

#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"

#include "QuillmarCore/Database/Database.h"
#include "QuillmarCore/Policy/ApprovalGuardian.h"
#include "QuillmarCore/Registry/WorkerRegistry.h"
#include "QuillmarCore/tests/support/ScriptedModelServer.h"
#include "QuillmarLLM/OpenAICompatibleClient.h"
#include "adapters/Gateways/BridgeApprovalGateway.h"
#include "adapters/Gateways/tests/GatewayRequests.h"
#include "protocol/Messages/Payload.h"

#include "QtPrinters.h"
#include "support/RecordingBridgeGateway.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using quillmar::tests::runWithin;
using Source = ApprovalDecisionRecord::Source;
using Verdict = ApprovalDecision::Verdict;

// The audit lines of the store, oldest first.
QStringList auditLinesOf(const eventstore::EventStore& store)
{
    QList<WorkerEvent> events = runWithin(store.recentEvents(300));
    std::sort(events.begin(), events.end(), [](const WorkerEvent& a, const WorkerEvent& b) { return a.ordinal < b.ordinal; });
    QStringList lines;
    for (const WorkerEvent& event : std::as_const(events)) {
        if (const auto* unknown = event.kind.as<WorkerEventKind::Unknown>())
            lines.append(unknown->label);
    }
    return lines;
}

// An attached agent that records the decisions it is told.
class DecidedAgent final : public adapters::AgentAdapterBase {
public:
    DecidedAgent() : AgentAdapterBase(SystemClock::shared())
    {
        declared.id = u"test.decided"_s;
        declared.name = u"Decided"_s;
        declared.provider = AgentProvider::claudeCode;
        declared.capabilities = {RuntimeCapability::streaming};
    }
    AgentProvider provider() const override { return declared.provider; }
    RuntimeManifest manifest() const override { return declared; }
    QCoro::Task<RuntimeHealth> health() override { co_return RuntimeHealth::idle; }
    QCoro::Task<> start(Worker, QString) override { co_return; }
    QCoro::Task<> handle(WorkerCommand) override { co_return; }
    QCoro::Task<> send(QString) override { co_return; }
    QCoro::Task<> resolveApproval(ApprovalDecision decision) override
    {
        decisions.append(decision);
        co_return;
    }
    QCoro::Task<> stop() override
    {
        m_events->finish();
        co_return;
    }
    RuntimeManifest declared;
    QList<ApprovalDecision> decisions;
};

// The tag gateway as the decision path sees it: every answer logged, none held.
class RecordingTag final : public ITagGateway {
public:
    bool resolve(const QUuid& requestID, Verdict verdict, std::optional<QString> reason) override
    {
        answers.append(u"tag "_s + uuidText(requestID) + u" "_s + rawValue(verdict) + u" "_s
                       + reason.value_or(u"-"_s));
        return false;
    }
    QStringList answers;
};

// The reviewer is the real OpenAI-compatible client against the scripted model server.
class ModelReasoning final : public IReasoningProvider {
public:
    QCoro::Task<std::optional<policy::ApprovalGuardian::Completion>> reasoningCompletion() override
    {
        if (!server)
            co_return std::nullopt;
        const llm::OpenAICompatibleClient client(server->url(u"/v1"_s).toString(), std::nullopt, {}, {},
                                                 std::nullopt, 64, {});
        policy::ApprovalGuardian::Completion complete = [client](QString system, QString user,
                                                                 async::CancellationToken token) {
            return ask(client, std::move(system), std::move(user), std::move(token));
        };
        co_return complete;
    }
    testing::ScriptedModelServer* server = nullptr;

private:
    static QCoro::Task<QString> ask(llm::OpenAICompatibleClient client, QString system, QString user,
                                    async::CancellationToken token)
    {
        const QList<llm::LLMMessage> messages{llm::LLMMessage{llm::LLMRole::system, std::move(system), {}, {}, {}},
                                              llm::LLMMessage{llm::LLMRole::user, std::move(user), {}, {}, {}}};
        co_return co_await client.completeByStreaming(messages, u"reviewer"_s, token);
    }
};

class ApprovalDecisionTest : public ::testing::Test, protected AttachFixture {
protected:
    void SetUp() override
    {
        adjustEnvironment = [this, attach = adjustEnvironment](Environment& environment) {
            attach(environment);
            environment.bridgeGateway = bridge;
            environment.tagGateway = tag;
            environment.reasoningProvider = reasoning;
        };
        ASSERT_TRUE(startHub());
        alpha = launch(alphaAgent, {.name = u"Alpha"_s, .folder = folder.path()}).value_or(WorkerID());
        beta = launch(betaAgent, {.name = u"Beta"_s, .folder = folder.path()}).value_or(WorkerID());
        ASSERT_FALSE(alpha.isNull());
        ASSERT_FALSE(beta.isNull());
        calls->clear();
    }

    void TearDown() override
    {
        EXPECT_TRUE(runWithin(store().verifyChain()).isIntact());
    }

    ApprovalService& approvals() const { return hub->approvals(); }
    eventstore::EventStore store() const { return *hub->stores().store(); }

    ApprovalRequest request(const QString& title, const WorkerID& worker, RiskLevel risk = RiskLevel::caution)
    {
        ApprovalRequest out;
        out.id = QUuid::createUuid();
        out.workerID = worker;
        out.title = title;
        out.detail = title + u" (the card's detail)"_s;
        out.risk = risk;
        out.createdAt = clock.now();
        out.expiresAt = clock.now().addingSeconds(3600);
        return out;
    }

    // Asked and pending, with the requester's own text of the action kept.
    ApprovalRequest raise(ApprovalRequest asked, std::optional<QString> action = std::nullopt)
    {
        std::optional<policy::ApprovalActionMaterial> material;
        if (action)
            material = policy::ApprovalActionMaterial::fromRequest(asked, std::nullopt, *action);
        runWithin(approvals().raiseInAppApproval(asked, PendingApprovalRecord::Origin::agent, std::nullopt, material));
        return asked;
    }

    void fromPhone(ApprovalDecision decision, const DeviceID& sender)
    {
        const DeviceReply noReply = [](Payload) -> QCoro::Task<void> { co_return; };
        runWithin(hub->handleInbound(Payload::ApprovalDecisionCase{std::move(decision)}, sender, noReply));
    }

    ApprovalDecision decision(const ApprovalRequest& asked, Verdict verdict, const DeviceID& by) const
    {
        ApprovalDecision out;
        out.requestID = asked.id;
        out.verdict = verdict;
        out.decidedBy = by;
        out.decidedAt = clock.now();
        return out;
    }

    QList<ApprovalDecisionRecord> rows() const { return runWithin(store().approvalDecisions(100)); }
    std::optional<ApprovalDecisionRecord> rowOf(const QUuid& id) const
    {
        for (const ApprovalDecisionRecord& row : rows()) {
            if (row.requestID == id)
                return row;
        }
        return std::nullopt;
    }
    QList<PendingApprovalRecord> pendingRows() const { return runWithin(store().pendingApprovals()); }

    QStringList auditLines() const { return auditLinesOf(store()); }
    QList<ApprovalRequest> listed() const { return hub->stores().registry()->snapshot().pendingApprovals; }
    QStringList gatewayAnswers() const { return bridge->answers + tag->answers; }

    // Every answer logged; passed on to a real gateway when the test holds one.
    std::shared_ptr<RecordingBridgeGateway> bridge = std::make_shared<RecordingBridgeGateway>();
    std::shared_ptr<RecordingTag> tag = std::make_shared<RecordingTag>();
    std::shared_ptr<ModelReasoning> reasoning = std::make_shared<ModelReasoning>();
    std::shared_ptr<DecidedAgent> alphaAgent = std::make_shared<DecidedAgent>();
    std::shared_ptr<DecidedAgent> betaAgent = std::make_shared<DecidedAgent>();
    WorkerID alpha;
    WorkerID beta;
    const DeviceID phone = DeviceID::random();
};

TEST_F(ApprovalDecisionTest, aPendingRequestIsKeptInMemoryInTheTableAndListedUntilTaken)
{
    ApprovalRequest asked = raise(request(u"Run make"_s, alpha));
    EXPECT_EQ(approvals().pendingApprovals(), QList<ApprovalRequest>{asked});
    EXPECT_EQ(listed(), QList<ApprovalRequest>{asked});
    EXPECT_EQ(broadcaster->approvalRequests, QList<ApprovalRequest>{asked});
    // Listed for the views, not sent as a snapshot.
    EXPECT_EQ(snapshotsSent(), 0);

    // Persisting the same id again replaces it in memory and in the table.
    asked.title = u"Run make, again"_s;
    EXPECT_TRUE(runWithin(approvals().persistPendingApproval(asked, PendingApprovalRecord::Origin::agent, std::nullopt)));
    EXPECT_EQ(approvals().pendingApprovals(), QList<ApprovalRequest>{asked});
    ASSERT_EQ(pendingRows().size(), 1);
    EXPECT_EQ(pendingRows()[0].request, asked);

    // Another worker's request under that id replaces nothing.
    ApprovalRequest taken = asked;
    taken.workerID = beta;
    taken.title = u"Run rm"_s;
    EXPECT_FALSE(runWithin(approvals().persistPendingApproval(taken, PendingApprovalRecord::Origin::agent, std::nullopt)));
    EXPECT_EQ(approvals().pendingApprovals(), QList<ApprovalRequest>{asked});
    ASSERT_EQ(pendingRows().size(), 1);
    EXPECT_EQ(pendingRows()[0].request, asked);
    // Nor does a session's end of that other worker withdraw it.
    runWithin(approvals().withdrawWorkerApprovals(beta, {asked.id}));
    EXPECT_EQ(approvals().pendingApprovals(), QList<ApprovalRequest>{asked});

    // A row of an id not pending in memory still goes when it is taken.
    PendingApprovalRecord stray;
    stray.request = request(u"Left by a crash"_s, beta);
    runWithin(store().savePendingApproval(stray));
    EXPECT_EQ(runWithin(approvals().takePendingApproval(stray.request.id)), std::nullopt);
    EXPECT_EQ(pendingRows().size(), 1);

    EXPECT_TRUE(runWithin(approvals().retractInAppApproval(asked.id)));
    EXPECT_TRUE(approvals().pendingApprovals().isEmpty());
    EXPECT_TRUE(pendingRows().isEmpty());
    EXPECT_TRUE(listed().isEmpty());
    EXPECT_EQ(snapshotsSent(), 1);
    EXPECT_FALSE(runWithin(approvals().retractInAppApproval(asked.id)));
    // Retracted, not decided.
    EXPECT_TRUE(rows().isEmpty());
}

// A worker's session that ends while the program runs withdraws its request, row and all; one
// that ends with the program (its box stopped at the quit) leaves the row for the next start,
// which settles it and tells its worker.
TEST_F(ApprovalDecisionTest, aSessionEndingWithTheProgramLeavesItsRequestForTheNextStart)
{
    const ApprovalRequest running = raise(request(u"Run make"_s, alpha));
    runWithin(approvals().withdrawWorkerApprovals(alpha, {running.id}));
    EXPECT_TRUE(approvals().pendingApprovals().isEmpty());
    EXPECT_TRUE(pendingRows().isEmpty());

    const ApprovalRequest stopping = raise(request(u"Run the tests"_s, beta));
    approvals().keepPendingForNextStart();
    runWithin(approvals().withdrawWorkerApprovals(beta, {stopping.id}));
    ASSERT_EQ(pendingRows().size(), 1);
    EXPECT_EQ(pendingRows()[0].request, stopping);
    runWithin(approvals().reconcileInterruptedApprovals());
    EXPECT_TRUE(pendingRows().isEmpty());
    EXPECT_EQ(auditLines(), QStringList{u"\u201cRun the tests\u201d was waiting for you when Quillmar stopped. It was not approved and nothing was done \u2014 ask again if you still want it."_s});
}

TEST_F(ApprovalDecisionTest, aFailedPendingSaveIsLoggedWithAStorageWarningAndTheRequestStillWaits)
{
    const eventstore::EventStore open = store();
    const eventstore::EventStore closed =
        runWithin(eventstore::EventStore::open(folder.filePath(u"closed.sqlite"_s)));
    closed.close();
    hub->stores().setStore(closed);
    RuntimeLogCapture log;

    const ApprovalRequest asked = raise(request(u"Run make"_s, alpha));
    hub->stores().setStore(open);

    EXPECT_EQ(approvals().pendingApprovals(), QList<ApprovalRequest>{asked});
    EXPECT_EQ(log.lines.filter(u"critical approvals: request "_s + uuidText(asked.id) + u" waits in memory only"_s).size(), 1)
        << log.lines.join(u'\n').toStdString();
    EXPECT_TRUE(hub->status().storageWarnings().contains(
        u"Approvals waiting for you are kept in memory only and will not survive a restart."_s));
}

TEST_F(ApprovalDecisionTest, aPhoneDecisionTakesEffectOnceAndOnlyTheRequestsOwnAgentIsTold)
{
    const ApprovalRequest asked = raise(request(u"Run make"_s, alpha));
    calls->clear();
    RuntimeLogCapture log;

    fromPhone(decision(asked, Verdict::approve, phone), phone);

    ASSERT_EQ(alphaAgent->decisions.size(), 1);
    EXPECT_EQ(alphaAgent->decisions[0].verdict, Verdict::approve);
    EXPECT_TRUE(betaAgent->decisions.isEmpty());
    EXPECT_EQ(gatewayAnswers(), (QStringList{u"bridge "_s + uuidText(asked.id) + u" approve"_s,
                                             u"tag "_s + uuidText(asked.id) + u" approve -"_s}));
    const std::optional<ApprovalDecisionRecord> row = rowOf(asked.id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->verdict, u"approve"_s);
    EXPECT_EQ(row->source, Source::device);
    EXPECT_EQ(row->decidedBy, phone.description());
    EXPECT_EQ(auditLines().last(), u"Approval approve: Run make"_s);
    EXPECT_TRUE(listed().isEmpty());
    EXPECT_TRUE(pendingRows().isEmpty());
    EXPECT_EQ(snapshotsSent(), 1);

    // The same decision replayed: its line, and nothing else.
    const qsizetype events = auditLines().size();
    fromPhone(decision(asked, Verdict::reject, phone), phone);
    EXPECT_EQ(rows().size(), 1);
    EXPECT_EQ(alphaAgent->decisions.size(), 1);
    EXPECT_EQ(gatewayAnswers().size(), 2);
    EXPECT_EQ(auditLines().size(), events);
    EXPECT_EQ(snapshotsSent(), 1);
    EXPECT_EQ(log.lines.filter(u"info [Approvals] dropped late/duplicate decision for "_s + uuidText(asked.id)).size(), 1)
        << log.lines.join(u'\n').toStdString();
}

TEST_F(ApprovalDecisionTest, anApprovalWhoseRowOrAuditEventIsNotWrittenIsAnsweredAsARejection)
{
    const QString action = u"npm run build"_s;
    struct Case {
        const char* name;
        QString table;
        // How the approval is given: "phone", "mac" or "grant".
        QString by;
        QString why;
    };
    const QList<Case> cases{
        {"the phone's, its row refused", u"approval_decisions"_s, u"phone"_s, u"its approval was not recorded"_s},
        {"the phone's, its audit event refused", u"events"_s, u"phone"_s, u"its audit event was not recorded"_s},
        {"this Mac's, its row refused", u"approval_decisions"_s, u"mac"_s, u"its approval was not recorded"_s},
        {"a standing grant's, its row refused", u"approval_decisions"_s, u"grant"_s, u"its approval was not recorded"_s},
    };
    // A grant for the action, made while the books still take everything.
    ApprovalRequest first = raise(request(u"Build"_s, alpha), action);
    ApprovalDecision granting = decision(first, Verdict::approve, phone);
    granting.grantScope = ApprovalDecision::GrantScope::worker;
    fromPhone(granting, phone);
    ASSERT_EQ(approvals().grantStore().all().size(), 1);

    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        alphaAgent->decisions.clear();
        bridge->answers.clear();
        tag->answers.clear();
        const ApprovalRequest asked = request(u"Build once more"_s, alpha);
        if (test.by != u"grant"_s)
            raise(asked);
        const qsizetype audited = auditLines().size();
        RuntimeLogCapture log;
        {
            const RefusedInserts refused(dataFolder() + u"/quillmar.sqlite"_s, test.table);
            if (test.by == u"phone"_s) {
                fromPhone(decision(asked, Verdict::approve, phone), phone);
            } else if (test.by == u"mac"_s) {
                runWithin(approvals().decideApproval(asked.id, true));
            } else {
                EXPECT_TRUE(runWithin(approvals().matchStandingGrant(
                    asked, policy::ApprovalActionMaterial::fromRequest(asked, std::nullopt, action))));
            }
        }
        ASSERT_EQ(alphaAgent->decisions.size(), 1);
        EXPECT_EQ(alphaAgent->decisions[0].verdict, Verdict::reject);
        EXPECT_EQ(gatewayAnswers(), (QStringList{u"bridge "_s + uuidText(asked.id) + u" reject"_s,
                                                 u"tag "_s + uuidText(asked.id) + u" reject -"_s}));
        EXPECT_EQ(log.lines.filter(u"critical approvals: request "_s + uuidText(asked.id)
                                   + u" was answered with a rejection: "_s + test.why).size(), 1)
            << log.lines.join(u'\n').toStdString();
        // The row says what the agent was told: a rejection where the audit event failed; where
        // the row failed, the chain tells the approval it holds was denied after all.
        const std::optional<ApprovalDecisionRecord> row = rowOf(asked.id);
        if (test.table == u"events"_s) {
            ASSERT_TRUE(row);
            EXPECT_EQ(row->verdict, u"reject"_s);
            EXPECT_EQ(auditLines().mid(audited), QStringList());
        } else {
            EXPECT_FALSE(row);
            EXPECT_EQ(auditLines().mid(audited),
                      (QStringList{u"Approval approve: Build once more"_s,
                                   ITagApprovals::kUnrecordedApprovalLabel.toString()}));
        }
        // Decided all the same: neither pending nor listed.
        EXPECT_TRUE(approvals().pendingApprovals().isEmpty());
        EXPECT_TRUE(listed().isEmpty());
    }
    // The grant made nothing standing out of a refused approval, and the books mended, a
    // decision approves again.
    EXPECT_EQ(approvals().grantStore().all().size(), 1);
    alphaAgent->decisions.clear();
    const ApprovalRequest mended = raise(request(u"Build at last"_s, alpha));
    fromPhone(decision(mended, Verdict::approve, phone), phone);
    ASSERT_EQ(alphaAgent->decisions.size(), 1);
    EXPECT_EQ(alphaAgent->decisions[0].verdict, Verdict::approve);
}

TEST_F(ApprovalDecisionTest, refusedDecisionsLeaveTheRequestPendingUntilOneMayDecideIt)
{
    ApprovalRequest faceID = request(u"Deploy"_s, alpha, RiskLevel::critical);
    faceID.requiresBiometrics = true;
    raise(faceID);
    RuntimeLogCapture log;

    // Another device named as the decider.
    fromPhone(decision(faceID, Verdict::reject, DeviceID::random()), phone);
    // An approval without Face ID, from the phone and from this computer.
    fromPhone(decision(faceID, Verdict::approve, phone), phone);
    runWithin(approvals().decideApproval(faceID.id, true));

    EXPECT_EQ(approvals().pendingApprovals(), QList<ApprovalRequest>{faceID});
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_TRUE(alphaAgent->decisions.isEmpty());
    EXPECT_TRUE(gatewayAnswers().isEmpty());
    EXPECT_EQ(log.lines.filter(u"but came from "_s + phone.description() + u"; refused, the request stays pending"_s).size(), 1);
    EXPECT_EQ(log.lines.filter(u"it needs the phone's confirmation and the decision does not carry it; the request stays pending"_s).size(), 2)
        << log.lines.join(u'\n').toStdString();

    // With Face ID satisfied the approval goes through.
    ApprovalDecision satisfied = decision(faceID, Verdict::approve, phone);
    satisfied.biometricsSatisfied = true;
    fromPhone(satisfied, phone);
    ASSERT_TRUE(rowOf(faceID.id));
    EXPECT_TRUE(rowOf(faceID.id)->biometricsSatisfied);

    // A rejection needs no Face ID; this computer's confirmation lets its approval through.
    ApprovalRequest second = faceID;
    second.id = QUuid::createUuid();
    ApprovalRequest third = faceID;
    third.id = QUuid::createUuid();
    raise(second);
    raise(third);
    runWithin(approvals().decideApproval(second.id, false));
    runWithin(approvals().decideApproval(third.id, true, true));
    EXPECT_EQ(rowOf(second.id)->verdict, u"reject"_s);
    EXPECT_EQ(rowOf(second.id)->source, Source::macLocal);
    EXPECT_EQ(rowOf(second.id)->decidedBy, identity->id.description());
    EXPECT_EQ(rowOf(third.id)->verdict, u"approve"_s);
    EXPECT_TRUE(approvals().pendingApprovals().isEmpty());
}

TEST_F(ApprovalDecisionTest, eightDecisionsForOneRequestAtOnceMakeOneOutcome)
{
    ApprovalRequest asked = request(u"Run make"_s, alpha);
    asked.expiresAt = clock.now();
    raise(asked);
    calls->clear();

    std::vector<QCoro::Task<void>> racing;
    const DeviceReply noReply = [](Payload) -> QCoro::Task<void> { co_return; };
    for (int i = 0; i < 2; ++i) {
        racing.push_back(hub->handleInbound(Payload::ApprovalDecisionCase{decision(asked, Verdict::approve, phone)},
                                            phone, noReply));
        racing.push_back(approvals().decideApproval(asked.id, i == 0));
        racing.push_back(approvals().sweepExpiredApprovals());
        racing.push_back(approvals().applyApprovalDecision(decision(asked, Verdict::approve, identity->id),
                                                           Source::sessionGrant, uuidText(QUuid::createUuid())));
    }
    for (QCoro::Task<void>& task : racing)
        runWithin(std::move(task));

    EXPECT_EQ(rows().size(), 1);
    EXPECT_EQ(alphaAgent->decisions.size(), 1);
    EXPECT_EQ(bridge->answers.size(), 1);
    EXPECT_EQ(snapshotsSent(), 1);
    EXPECT_EQ(auditLines().filter(u"Approval "_s).size(), 1);
}

TEST_F(ApprovalDecisionTest, theSweepRejectsWhatHasExpiredAndALaterDecisionIsDropped)
{
    ApprovalRequest due = request(u"Due now"_s, alpha);
    due.expiresAt = clock.now();
    ApprovalRequest later = request(u"Due later"_s, alpha);
    later.expiresAt = clock.now().addingSeconds(1);
    ApprovalRequest never = request(u"No expiry"_s, beta);
    never.expiresAt.reset();
    for (const ApprovalRequest& asked : {due, later, never})
        raise(asked);

    runWithin(approvals().sweepExpiredApprovals());

    const std::optional<ApprovalDecisionRecord> row = rowOf(due.id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->verdict, u"reject"_s);
    EXPECT_EQ(row->source, Source::expiry);
    EXPECT_EQ(row->decidedBy, identity->id.description());
    EXPECT_EQ(auditLines().last(), u"Approval rejected (expired): Due now"_s);
    EXPECT_EQ(alphaAgent->decisions.size(), 1);
    const QList<ApprovalRequest> left = approvals().pendingApprovals();
    EXPECT_EQ(left.size(), 2);
    EXPECT_TRUE(left.contains(later) && left.contains(never));

    RuntimeLogCapture log;
    fromPhone(decision(due, Verdict::approve, phone), phone);
    EXPECT_EQ(rows().size(), 1);
    EXPECT_EQ(log.lines.filter(u"dropped late/duplicate decision for "_s + uuidText(due.id)).size(), 1);
}

TEST_F(ApprovalDecisionTest, anApprovalMakesTheAlwaysAllowRuleOrTheGrantItAsksFor)
{
    using Scope = ApprovalDecision::GrantScope;
    struct Case {
        const char* name;
        Verdict verdict;
        std::optional<bool> alwaysAllow;
        std::optional<Scope> scope;
        // The requester's text of the action; none: nothing kept.
        std::optional<QString> action;
        QStringList audit;
        bool ruleWritten;
        qsizetype grants;
    };
    const QString title = u"Run it"_s;
    const QList<Case> cases{
        {"a rule written, no grant beside it", Verdict::approve, true, Scope::worker, u"make build"_s,
         {u"always-allow rule written to ~/.quillmar/policy.md for \u201cRun it\u201d \u2014 delete the line there to revoke it"_s},
         true, 0},
        {"a refused rule falls back to the grant", Verdict::approve, true, Scope::worker, u"make && make install"_s,
         {u"always-allow refused (compoundCommand); falling back to a scoped grant if one was asked for"_s,
          u"standing approval granted (worker scope) GRANT for \u201cRun it\u201d \u2014 revoked when the worker ends"_s},
         false, 1},
        {"a rejection asks for neither", Verdict::reject, true, Scope::worker, u"make test"_s, {}, false, 0},
        {"a session grant for a worker in no session", Verdict::approve, std::nullopt, Scope::session, u"make lint"_s,
         {u"standing approval refused (noSessionToScopeTo); this approval stands alone"_s}, false, 0},
        {"nothing kept, nothing made from the card's detail", Verdict::approve, true, Scope::worker, std::nullopt, {},
         false, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        approvals().setGrantStore({});
        const QList<PolicyRule> rulesBefore = approvals().policy().rules();
        const ApprovalRequest asked = raise(request(title, alpha), test.action);
        const qsizetype eventsBefore = auditLines().size();
        ApprovalDecision decided = decision(asked, test.verdict, phone);
        decided.alwaysAllow = test.alwaysAllow;
        decided.grantScope = test.scope;

        fromPhone(decided, phone);

        QStringList expected = test.audit;
        const QList<policy::ApprovalGrant> grants = approvals().grantStore().all();
        if (!grants.isEmpty())
            expected.replaceInStrings(u"GRANT"_s, uuidText(grants[0].id));
        // An approval is in the chain before what it makes; a rejection follows its answer.
        const QString decidedLine = u"Approval "_s + rawValue(test.verdict) + u": "_s + title;
        if (test.verdict == Verdict::approve)
            expected.prepend(decidedLine);
        else
            expected.append(decidedLine);
        EXPECT_EQ(auditLines().mid(eventsBefore), expected);
        EXPECT_EQ(grants.size(), test.grants);
        if (test.ruleWritten) {
            // The earlier rules, then the new one.
            const QList<PolicyRule> rules = approvals().policy().rules();
            ASSERT_EQ(rules.size(), rulesBefore.size() + 1);
            EXPECT_EQ(rules.mid(0, rulesBefore.size()), rulesBefore);
            EXPECT_EQ(rules.last().label, u"policy.md: always allow make build"_s);
            EXPECT_EQ(rules.last().verdict, PolicyVerdict::autoApprove);
            EXPECT_EQ(defaults->intValue(ApprovalService::kPolicyVersionKey.toString(), 0),
                      static_cast<qint64>(approvals().policy().version()));
            QFile file(QDir::homePath() + u"/.quillmar/policy.md"_s);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
            EXPECT_TRUE(file.readAll().contains("make build"));
        } else {
            EXPECT_EQ(approvals().policy().rules(), rulesBefore);
        }
    }
}

TEST_F(ApprovalDecisionTest, aStandingGrantApprovesTheSameActionWithoutAskingUnlessItIsAmbiguous)
{
    const QString action = u"npm run build"_s;
    ApprovalRequest first = raise(request(u"Build"_s, alpha), action);
    ApprovalDecision granting = decision(first, Verdict::approve, phone);
    granting.grantScope = ApprovalDecision::GrantScope::worker;
    fromPhone(granting, phone);
    ASSERT_EQ(approvals().grantStore().all().size(), 1);
    const policy::ApprovalGrant grant = approvals().grantStore().all()[0];
    broadcaster->approvalRequests.clear();
    alphaAgent->decisions.clear();
    RuntimeLogCapture log;

    const ApprovalRequest again = request(u"Build again"_s, alpha);
    const auto material = policy::ApprovalActionMaterial::fromRequest(again, std::nullopt, action);
    EXPECT_TRUE(runWithin(approvals().matchStandingGrant(again, material)));

    const std::optional<ApprovalDecisionRecord> row = rowOf(again.id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->source, Source::sessionGrant);
    EXPECT_EQ(row->matchedRuleID, uuidText(grant.id));
    EXPECT_EQ(row->decidedBy, identity->id.description());
    EXPECT_EQ(alphaAgent->decisions.size(), 1);
    EXPECT_EQ(auditLines().mid(auditLines().size() - 2),
              (QStringList{u"Approval approve: Build again"_s, grant.note()}));
    EXPECT_TRUE(pendingRows().isEmpty());
    EXPECT_TRUE(approvals().pendingApprovals().isEmpty());
    EXPECT_TRUE(broadcaster->approvalRequests.isEmpty());

    // Face ID is never granted; nor is another worker's action.
    ApprovalRequest faceID = request(u"Build with Face ID"_s, alpha);
    faceID.requiresBiometrics = true;
    EXPECT_FALSE(runWithin(approvals().matchStandingGrant(
        faceID, policy::ApprovalActionMaterial::fromRequest(faceID, std::nullopt, action))));
    const ApprovalRequest betas = request(u"Beta builds"_s, beta);
    EXPECT_FALSE(runWithin(approvals().matchStandingGrant(
        betas, policy::ApprovalActionMaterial::fromRequest(betas, std::nullopt, action))));

    // Two grants for one action: escalated to the phone.
    ApprovalRequest second = raise(request(u"Build once more"_s, alpha), action);
    ApprovalDecision regranting = decision(second, Verdict::approve, phone);
    regranting.grantScope = ApprovalDecision::GrantScope::worker;
    fromPhone(regranting, phone);
    ASSERT_EQ(approvals().grantStore().all().size(), 2);
    const ApprovalRequest ambiguous = request(u"Which grant?"_s, alpha);
    EXPECT_FALSE(runWithin(approvals().matchStandingGrant(
        ambiguous, policy::ApprovalActionMaterial::fromRequest(ambiguous, std::nullopt, action))));
    EXPECT_EQ(log.lines.filter(u"info [Approvals] ambiguous grant match for "_s + uuidText(ambiguous.id)
                               + u" \u2014 escalating to the phone"_s).size(), 1);
    EXPECT_FALSE(rowOf(ambiguous.id));
    EXPECT_FALSE(rowOf(faceID.id));
}

TEST_F(ApprovalDecisionTest, aHeldBridgeCallGetsTheDecisionUntilItsDeadline)
{
    const QString token = u"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9"_s;
    ManualClock gatewayClock;
    gateways::BridgeApprovalGateway gateway(token, 300s, [this](const QString&) { return std::optional(alpha); },
                                            gatewayClock);
    QList<gateways::BridgeToolCall> held;
    gateway.setOnToolCallApproval([&](const gateways::BridgeToolCall& call) { held.append(call); });
    const quint16 port = gateway.start();
    ASSERT_NE(port, 0);
    bridge->gateway = &gateway;
    const QByteArray body = R"({"argumentsJSON":"{\"path\":\"/tmp/x\"}","pinChanged":false,"risk":"caution",)"
                            R"("serverCommand":"npx fs","tool":"write_file","workerName":"Alpha"})";
    const QByteArray bearer = "Authorization: Bearer " + token.toUtf8();

    struct Case {
        const char* name;
        Verdict verdict;
        bool pastDeadline;
        QString decision;
    };
    const QList<Case> cases{
        {"approved", Verdict::approve, false, u"allow"_s},
        {"rejected", Verdict::reject, false, u"deny"_s},
        {"decided after the deadline", Verdict::approve, true, u"deny"_s},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        held.clear();
        gateways::tests::OpenClients clients;
        testing::RawHttpClient& client =
            clients.send(port, gateways::tests::rawRequest("POST", "/v1/toolcall", body, bearer));
        ASSERT_TRUE(waitUntil([&] { return !held.isEmpty(); }));
        const ApprovalRequest asked = raise(held[0].request, held[0].policyInput);
        if (test.pastDeadline) {
            gatewayClock.advance(301s);
            ASSERT_TRUE(client.waitClosed());
        }

        fromPhone(decision(asked, test.verdict, phone), phone);

        ASSERT_TRUE(client.waitClosed());
        EXPECT_EQ(client.json().value(u"decision"_s).toString(), test.decision);
        EXPECT_EQ(bridge->answers.last(), u"bridge "_s + uuidText(asked.id) + u" "_s + rawValue(test.verdict)
                                              + (test.pastDeadline ? u""_s : u" held"_s));
        // Recorded in any case.
        ASSERT_TRUE(rowOf(asked.id));
        EXPECT_EQ(rowOf(asked.id)->verdict, rawValue(test.verdict));
    }
    bridge->gateway = nullptr;
}

TEST_F(ApprovalDecisionTest, theSafetyCheckRaisesWhatTheReviewerDeniesAndNeverBlocksIt)
{
    testing::ScriptedModelServer model;
    model.setDefaultText(u"DENY"_s);
    model.start();
    reasoning->server = &model;
    // A policy-file rule gives the reviewer its context.
    PolicyRule neverDestroy;
    neverDestroy.id = QUuid::createUuid();
    neverDestroy.label = u"policy.md: never destructive"_s;
    neverDestroy.matcher.riskClass = RiskClass::destructive;
    neverDestroy.verdict = PolicyVerdict::autoReject;
    approvals().replacePolicyRules({neverDestroy});

    const ApprovalRequest safe = request(u"Tidy up"_s, alpha, RiskLevel::safe);
    const ApprovalRequest raised = runWithin(approvals().reviewSafety(safe, u"rm -rf ~/work"_s));

    EXPECT_TRUE(raised.requiresBiometrics);
    EXPECT_EQ(raised.concern, policy::ApprovalGuardian::escalationNote.toString());
    EXPECT_EQ(raised.risk, RiskLevel::safe);
    EXPECT_EQ(auditLines().last(), u"safety check flagged \u201cTidy up\u201d \u2014 raised to the phone's confirmation, not blocked"_s);
    const QList<testing::RecordedRequest> asked = model.requests("/v1/chat/completions");
    ASSERT_EQ(asked.size(), 1);
    const QJsonArray messages = QJsonDocument::fromJson(asked[0].body).object().value(u"messages").toArray();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_TRUE(messages[0].toObject().value(u"content").toString().endsWith(u"- never: destructive"_s))
        << messages[0].toObject().value(u"content").toString().toStdString();
    // The requester's text is reviewed, not the card's.
    EXPECT_EQ(messages[1].toObject().value(u"content").toString(), u"<command>\nrm -rf ~/work\n</command>"_s);
    // Nothing was decided.
    EXPECT_TRUE(rows().isEmpty());

    // A reviewer that has not answered within the budget leaves the request with the user.
    testing::ModelRule slowly;
    slowly.text = u"DENY"_s;
    slowly.fault = testing::ModelFault::slow(1, 10s);
    model.addRule(slowly);
    QCoro::Task<ApprovalRequest> slow = approvals().reviewSafety(safe, u"rm -rf ~/other"_s);
    ASSERT_TRUE(waitUntil([&] { return model.requests("/v1/chat/completions").size() == 2; }));
    clock.advance(ApprovalService::kSafetyReviewBudget + 1ms);
    // Nothing about it changes but the card's word that the check failed.
    ApprovalRequest unjudged = safe;
    unjudged.concern = ApprovalService::kSafetyCheckFailed.toString();
    EXPECT_EQ(runWithin(std::move(slow)), unjudged);

    // No provider: no review, and the card says so.
    reasoning->server = nullptr;
    ApprovalRequest unreviewed = safe;
    unreviewed.concern = ApprovalService::kSafetyReviewOff.toString();
    EXPECT_EQ(runWithin(approvals().reviewSafety(safe, u"rm -rf ~/work"_s)), unreviewed);
}

// The reviewer reads the command with its credentials taken out; the request is judged and
// kept as it came.
TEST_F(ApprovalDecisionTest, theSafetyCheckNeverSendsACredentialToTheProvider)
{
    testing::ScriptedModelServer model;
    model.setDefaultText(u"APPROVE"_s);
    model.start();
    reasoning->server = &model;
    const ApprovalRequest safe = request(u"Upload"_s, alpha, RiskLevel::safe);
    const QString command = u"curl -H 'Authorization: Bearer Zm9vYmFyYmF6cXV4MTIzNDU2Nzg5' "
                            u"https://alice:hunter2Hunter2@example.com/?k=sk-ant-api03-Q7vT2xKp9LmN4bR8cW1zY6hJ"_s;
    EXPECT_EQ(runWithin(approvals().reviewSafety(safe, command)), safe);
    const QList<testing::RecordedRequest> asked = model.requests("/v1/chat/completions");
    ASSERT_EQ(asked.size(), 1);
    for (const QByteArray& secret : {"Zm9vYmFyYmF6cXV4MTIzNDU2Nzg5"_ba, "hunter2Hunter2"_ba, "Q7vT2xKp9LmN4bR8cW1zY6hJ"_ba})
        EXPECT_FALSE(asked[0].body.contains(secret)) << secret.toStdString();
    const QJsonArray messages = QJsonDocument::fromJson(asked[0].body).object().value(u"messages").toArray();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[1].toObject().value(u"content").toString(),
              u"<command>\ncurl -H 'Authorization: \u2039redacted: bearer token\u203a' \u2039redacted: credential in "
              u"URL\u203aexample.com/?k=\u2039redacted: Anthropic key\u203a\n</command>"_s);
    reasoning->server = nullptr;
}

// --- Restart reconciliation

class ReconcileTest : public ::testing::Test, protected AttachFixture {
protected:
    QString eventStorePath() const { return dataFolder() + u"/quillmar.sqlite"_s; }

    PendingApprovalRecord pending(const QString& title, const WorkerID& worker, int secondsAgo,
                                  PendingApprovalRecord::Origin origin = PendingApprovalRecord::Origin::agent)
    {
        PendingApprovalRecord record;
        record.request.id = QUuid::createUuid();
        record.request.workerID = worker;
        record.request.title = title;
        record.request.detail = title;
        record.request.risk = RiskLevel::caution;
        record.request.createdAt = clock.now().addingSeconds(-secondsAgo);
        record.origin = origin;
        return record;
    }

    QStringList auditLines() const { return auditLinesOf(*hub->stores().store()); }
};

TEST_F(ReconcileTest, whatTheLastRunLeftPendingIsRejectedByTheRestartInTheOrderItWasAsked)
{
    ASSERT_TRUE(startHub());
    const eventstore::EventStore store = *hub->stores().store();
    ApprovalService& approvals = hub->approvals();
    RuntimeLogCapture log;

    // Nothing pending: nothing logged, nothing recorded.
    runWithin(approvals.reconcileInterruptedApprovals());
    EXPECT_EQ(log.lines.filter(u"approval"_s), QStringList{});

    const WorkerID one = WorkerID::random();
    const WorkerID two = WorkerID::random();
    const PendingApprovalRecord newest = pending(u"Push"_s, one, 10);
    const PendingApprovalRecord oldest = pending(u"  Deploy  "_s, two, 300);
    const PendingApprovalRecord gate = pending(u""_s, one, 60, PendingApprovalRecord::Origin::authority);
    for (const PendingApprovalRecord& record : {newest, oldest, gate})
        runWithin(store.savePendingApproval(record));
    // One was decided already, by this computer before the stop.
    ApprovalDecisionRecord earlier;
    earlier.requestID = newest.request.id;
    earlier.verdict = u"approve"_s;
    earlier.decidedBy = identity->id.description();
    earlier.decidedAt = clock.now();
    earlier.source = Source::macLocal;
    earlier.workerID = one.description();
    earlier.title = u"Push"_s;
    earlier.risk = u"caution"_s;
    ASSERT_TRUE(runWithin(store.recordApprovalDecision(earlier)));

    runWithin(approvals.reconcileInterruptedApprovals());

    const QString notDone = u" was waiting for you when Quillmar stopped. It was not approved and nothing was done \u2014 ask again if you still want it."_s;
    EXPECT_EQ(auditLines(), (QStringList{u"\u201cDeploy\u201d"_s + notDone,
                                         u"An approval was waiting for you when Quillmar stopped. It was not approved, so nothing started; the steps are still on the case."_s,
                                         u"\u201cPush\u201d"_s + notDone}));
    QHash<QUuid, ApprovalDecisionRecord> byID;
    for (const ApprovalDecisionRecord& row : runWithin(store.approvalDecisions(10)))
        byID.insert(row.requestID, row);
    ASSERT_EQ(byID.size(), 3);
    for (const PendingApprovalRecord& record : {oldest, gate}) {
        const ApprovalDecisionRecord row = byID.value(record.request.id);
        EXPECT_EQ(row.verdict, u"reject"_s);
        EXPECT_EQ(row.source, Source::interruptedByRestart);
        EXPECT_EQ(row.decidedBy, identity->id.description());
        EXPECT_EQ(row.workerID, record.request.workerID.description());
        EXPECT_EQ(row.matchedRuleID, std::nullopt);
    }
    EXPECT_EQ(byID.value(newest.request.id).verdict, u"approve"_s);
    EXPECT_TRUE(runWithin(store.pendingApprovals()).isEmpty());
    EXPECT_EQ(log.lines.filter(u"approval(s) interrupted"_s),
              QStringList{u"info reported 3 approval(s) interrupted by the last restart"_s});
    // Nothing is pending or listed in this run.
    EXPECT_TRUE(approvals.pendingApprovals().isEmpty());
    EXPECT_TRUE(hub->stores().registry()->snapshot().pendingApprovals.isEmpty());
    EXPECT_TRUE(runWithin(store.verifyChain()).isIntact());
}

TEST_F(ReconcileTest, aRejectionThatIsNotRecordedKeepsItsRowForTheNextStart)
{
    ASSERT_TRUE(startHub());
    const eventstore::EventStore store = *hub->stores().store();
    const PendingApprovalRecord refused = pending(u"Refused"_s, WorkerID::random(), 20);
    const PendingApprovalRecord settled = pending(u"Settled"_s, WorkerID::random(), 10);
    for (const PendingApprovalRecord& record : {refused, settled})
        runWithin(store.savePendingApproval(record));
    {
        const database::Database side = database::Database::open(eventStorePath());
        side.write([&](database::WriteTransaction& tx) {
            const QString sql = u"CREATE TRIGGER refuse_one BEFORE INSERT ON approval_decisions WHEN NEW.requestID = '"_s
                                + refused.request.id.toString(QUuid::WithoutBraces) + u"' OR NEW.requestID = '"_s
                                + uuidText(refused.request.id) + u"' BEGIN SELECT RAISE(ABORT, 'disk says no'); END"_s;
            tx.execute(sql);
        });
    }
    RuntimeLogCapture log;

    runWithin(hub->approvals().reconcileInterruptedApprovals());

    QList<PendingApprovalRecord> left = runWithin(store.pendingApprovals());
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0].request.id, refused.request.id);
    EXPECT_EQ(auditLines().size(), 1);
    EXPECT_EQ(log.lines.filter(u"the rejection of interrupted request "_s + uuidText(refused.request.id)
                               + u" was not recorded; its row stays for the next start: "_s).size(), 1)
        << log.lines.join(u'\n').toStdString();
    EXPECT_EQ(log.lines.filter(u"info reported 1 approval(s) interrupted by the last restart"_s).size(), 1);

    // Once the store takes it, the next start settles it.
    {
        const database::Database side = database::Database::open(eventStorePath());
        side.write([](database::WriteTransaction& tx) { tx.execute(u"DROP TRIGGER refuse_one"_s); });
    }
    runWithin(hub->approvals().reconcileInterruptedApprovals());
    EXPECT_TRUE(runWithin(store.pendingApprovals()).isEmpty());
    EXPECT_EQ(runWithin(store.approvalDecisions(10)).size(), 2);
    EXPECT_EQ(auditLines().size(), 2);
    EXPECT_TRUE(runWithin(store.verifyChain()).isIntact());
}

} // namespace
} // namespace quillmar::runtime::tests

// The ask path and the MCP bridge approval gateway over a started runtime with real stores:
// the gateway started at start-up with a token of its own launch and the endpoint wrapped
// servers get; held tool calls judged on their whole arguments, decided by the policy or asked
// and answered by the decision; the ask path's Face ID flag, expiry, kept action text and
// standing grants; and the bridge's notices as audit events. Every test ends with the chain
// intact.

#include "ApprovalRows.h"
#include "AttachFixture.h"

#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"
#include "QuillmarCompanion/Runtime/Gateways/GatewayService.h"
#include "QuillmarCompanion/Runtime/Support/WorkerFiles.h"

#include "QuillmarCore/Registry/WorkerRegistry.h"
#include "adapters/Gateways/tests/GatewayRequests.h"

#include "QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using quillmar::tests::runWithin;
using Verdict = ApprovalDecision::Verdict;
using Source = ApprovalDecisionRecord::Source;

// An agent whose requests carry the policy input a test gives them.
class TextGivingAgent final : public StubAgent {
public:
    std::optional<adapters::PolicyInput> policyInput(const QUuid& request) const override
    {
        if (const auto found = inputs.constFind(request); found != inputs.cend())
            return *found;
        return std::nullopt;
    }
    QHash<QUuid, adapters::PolicyInput> inputs;
};

class ApprovalAskTest : public ::testing::Test, protected AttachFixture {
protected:
    void SetUp() override
    {
        adjustEnvironment = [attach = adjustEnvironment](Environment& environment) {
            attach(environment);
            // The approval steps of the start-up are the runtime's own.
            environment.startup.owners.approvals = nullptr;
        };
        ASSERT_TRUE(startHub());
        alpha = launch(std::make_shared<ScriptedAgent>(), {.name = u"Alpha"_s, .folder = folder.path()})
                    .value_or(WorkerID());
        ASSERT_FALSE(alpha.isNull());
    }

    void TearDown() override
    {
        if (hub && hub->stores().store()) {
            EXPECT_TRUE(runWithin(hub->stores().store()->verifyChain()).isIntact());
        }
    }

    ApprovalService& approvals() const { return hub->approvals(); }
    GatewayService& gateways() const { return hub->gateways(); }
    eventstore::EventStore store() const { return *hub->stores().store(); }

    std::optional<ApprovalDecisionRecord> rowOf(const QUuid& id) const { return decisionRowOf(store(), id); }
    QList<QUuid> pendingRows() const { return pendingRowIDs(store()); }
    QList<WorkerEvent> events() const
    {
        QList<WorkerEvent> out = runWithin(store().recentEvents(300));
        std::sort(out.begin(), out.end(), [](const WorkerEvent& a, const WorkerEvent& b) { return a.ordinal < b.ordinal; });
        return out;
    }
    QStringList auditLines() const
    {
        QStringList lines;
        for (const WorkerEvent& event : events()) {
            if (const auto* unknown = event.kind.as<WorkerEventKind::Unknown>())
                lines.append(unknown->label);
        }
        return lines;
    }

    QByteArray bearer() const { return "Authorization: Bearer " + gateways().bridgeGatewayToken().value_or(u""_s).toUtf8(); }
    quint16 gatewayPort() const { return gateways().bridgeGateway()->port().value_or(0); }

    // A bridge's tool call for the worker named `workerName`.
    static QByteArray toolCallBody(const QString& tool, const QString& arguments, const QString& workerName = u"Alpha"_s)
    {
        const QJsonObject query{{u"tool"_s, tool},
                                {u"argumentsJSON"_s, arguments},
                                {u"risk"_s, u"caution"_s},
                                {u"pinChanged"_s, false},
                                {u"serverCommand"_s, u"npx notes"_s},
                                {u"workerName"_s, workerName}};
        return QJsonDocument(query).toJson(QJsonDocument::Compact);
    }

    ApprovalRequest request(const QString& detail)
    {
        ApprovalRequest out;
        out.id = QUuid::createUuid();
        out.workerID = alpha;
        out.title = u"Allow Bash?"_s;
        out.detail = detail;
        out.risk = RiskLevel::caution;
        out.createdAt = clock.now();
        return out;
    }

    // The request asked through the ask path with `text` as the agent's policy input.
    void ask(const ApprovalRequest& asked, std::optional<QString> text, PolicyVerdict verdict = PolicyVerdict::ask)
    {
        if (text)
            agent->inputs.insert(asked.id, adapters::PolicyInput::command(*text));
        runWithin(approvals().askAdapterApproval(asked, verdict, agent));
    }

    WorkerID alpha;
    std::shared_ptr<TextGivingAgent> agent = std::make_shared<TextGivingAgent>();
};

TEST_F(ApprovalAskTest, theBridgeGatewayStartsWithATokenOfItsOwnLaunchAndGivesTheEndpoint)
{
    ASSERT_NE(gateways().bridgeGateway(), nullptr);
    ASSERT_TRUE(gateways().bridgeGateway()->isListening());
    const quint16 port = gatewayPort();
    ASSERT_NE(port, 0);
    const QString token = gateways().bridgeGatewayToken().value_or(u""_s);
    EXPECT_EQ(token.size(), 36);
    EXPECT_EQ(token, token.toUpper());
    EXPECT_FALSE(QUuid::fromString(token).isNull());
    EXPECT_EQ(gateways().bridgeGateway()->approvalDeadline(), 300s);

    gateways().bridgePorts().locateBridge = [] { return std::optional(u"/opt/quillmar/quillmar-mcp-bridge"_s); };
    const std::optional<bridgewrap::BridgeWrap::Endpoint> endpoint = gateways().bridgeWrapEndpoint(u"Alpha"_s);
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(endpoint->binaryPath, u"/opt/quillmar/quillmar-mcp-bridge");
    EXPECT_EQ(endpoint->gatewayOrigin, u"http://127.0.0.1:"_s + QString::number(port));
    EXPECT_EQ(endpoint->token, token);
    EXPECT_EQ(endpoint->workerName, u"Alpha");
    // The native starts read it through their gateways port.
    gateways().bridgePorts().locateBridge = [] { return std::optional<QString>(); };
    EXPECT_EQ(gateways().bridgeWrapEndpoint(u"Alpha"_s), std::nullopt);

    // The next launch has a token of its own.
    runWithin(hub->startup().shutDown());
    hub.reset();
    ASSERT_TRUE(startHub());
    ASSERT_TRUE(gateways().bridgeGatewayToken());
    EXPECT_NE(*gateways().bridgeGatewayToken(), token);
}

TEST_F(ApprovalAskTest, aHeldToolCallIsJudgedOnItsWholeArgumentsThenAnsweredByThePolicyOrTheDecision)
{
    PolicyRule benchRule;
    benchRule.id = QUuid::createUuid();
    benchRule.label = u"Bench target"_s;
    benchRule.matcher.commandRegex = u"bench-target"_s;
    benchRule.verdict = PolicyVerdict::autoApprove;
    QList<PolicyRule> rules{benchRule};
    rules.append(policy::PolicyEngine::defaultRules());
    approvals().setPolicy(policy::PolicyEngine(rules, 2));

    struct Case {
        const char* name;
        QString tool;
        QString arguments;
        QString workerName;
        // None: the policy decides; else this Mac's decision.
        std::optional<bool> allow;
        QString answer;
        Source source;
    };
    // The rule's text lies beyond the card's 160 characters: the whole arguments are judged.
    const QString longNote = uR"({"note":"%1","path":"notes/bench-target.md"})"_s.arg(QString(200, u'x'));
    const QList<Case> cases{
        {"approved by a rule", u"append_note"_s, longNote, u"Alpha"_s, std::nullopt, u"allow"_s, Source::policyAuto},
        {"asked, approved", u"write_file"_s, uR"({"path":"/tmp/q/x","content":"hi"})"_s, u"Alpha"_s, true, u"allow"_s,
         Source::macLocal},
        {"asked, rejected", u"write_file"_s, uR"({"path":"/tmp/q/y","content":"no"})"_s, u"Alpha"_s, false, u"deny"_s,
         Source::macLocal},
        {"asked for a worker nobody knows", u"write_file"_s, uR"({"path":"/tmp/q/z"})"_s, u"Nobody"_s, true,
         u"allow"_s, Source::macLocal},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const qsizetype broadcastsBefore = broadcaster->approvalRequests.size();
        gateways::tests::OpenClients clients;
        testing::RawHttpClient& client = clients.send(
            gatewayPort(),
            gateways::tests::rawRequest("POST", "/v1/toolcall", toolCallBody(test.tool, test.arguments, test.workerName),
                                        bearer()));
        QUuid id;
        if (test.allow) {
            // Sent to the phones last of all.
            ASSERT_TRUE(testing::waitUntil([&] { return broadcaster->approvalRequests.size() == broadcastsBefore + 1; }));
            ASSERT_EQ(approvals().pendingApprovals().size(), 1);
            const ApprovalRequest pending = approvals().pendingApprovals().constFirst();
            EXPECT_EQ(broadcaster->approvalRequests.last().id, pending.id);
            id = pending.id;
            EXPECT_EQ(pending.workerID == alpha, test.workerName == u"Alpha");
            EXPECT_FALSE(pending.workerID.isNull());
            EXPECT_TRUE(pendingRows().contains(id));
            EXPECT_EQ(hub->stores().registry()->snapshot().pendingApprovals.size(), 1);
            // The requester's own text is kept for grants and always-allow rules.
            ASSERT_TRUE(approvals().materialOf(id));
            EXPECT_EQ(approvals().materialOf(id)->policyText, test.arguments);
            EXPECT_FALSE(client.serverClosed());
            runWithin(approvals().decideApproval(id, *test.allow));
        }
        ASSERT_TRUE(client.waitClosed());
        EXPECT_EQ(client.json().value(u"decision"_s).toString(), test.answer);
        if (!test.allow) {
            EXPECT_EQ(broadcaster->approvalRequests.size(), broadcastsBefore);
            // The books are written before the call is allowed.
            EXPECT_TRUE(testing::waitUntil([&] { return auditLines().contains(u"auto-approved: Bench target"_s); }));
            const QList<ApprovalDecisionRecord> rows = runWithin(store().approvalDecisions(1));
            ASSERT_EQ(rows.size(), 1);
            id = rows[0].requestID;
            EXPECT_EQ(rows[0].matchedRuleID, uuidText(benchRule.id));
        }
        const std::optional<ApprovalDecisionRecord> row = rowOf(id);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->source, test.source);
        EXPECT_EQ(row->verdict, test.answer == u"allow" ? u"approve"_s : u"reject"_s);
        EXPECT_TRUE(approvals().pendingApprovals().isEmpty());
        EXPECT_TRUE(pendingRows().isEmpty());
    }
}

TEST_F(ApprovalAskTest, aHeldToolCallWhoseBridgeClosesItsConnectionIsWithdrawnAloneAndNeverAllowed)
{
    gateways::tests::OpenClients clients;
    const auto ask = [&](const QString& path) -> testing::RawHttpClient& {
        const qsizetype broadcastsBefore = broadcaster->approvalRequests.size();
        testing::RawHttpClient& client = clients.send(
            gatewayPort(), gateways::tests::rawRequest("POST", "/v1/toolcall",
                                                       toolCallBody(u"write_file"_s, uR"({"path":"%1"})"_s.arg(path)),
                                                       bearer()));
        // Sent to the phones last of all.
        EXPECT_TRUE(testing::waitUntil([&] { return broadcaster->approvalRequests.size() == broadcastsBefore + 1; }));
        return client;
    };
    testing::RawHttpClient& cancelled = ask(u"/tmp/q/cancelled"_s);
    ASSERT_EQ(approvals().pendingApprovals().size(), 1);
    const QUuid cancelledID = approvals().pendingApprovals().constFirst().id;
    testing::RawHttpClient& kept = ask(u"/tmp/q/kept"_s);
    QUuid keptID;
    for (const ApprovalRequest& pending : approvals().pendingApprovals()) {
        if (pending.id != cancelledID)
            keptID = pending.id;
    }
    ASSERT_FALSE(keptID.isNull());
    ASSERT_EQ(hub->stores().registry()->snapshot().pendingApprovals.size(), 2);
    const qsizetype broadcasts = broadcaster->approvalRequests.size();

    // The agent cancelled the call: the bridge closes the connection of the held request.
    cancelled.close();
    ASSERT_TRUE(testing::waitUntil([&] { return auditLines().contains(ApprovalService::kWithdrawnCallLabel.toString()); }));
    const QList<ApprovalRequest> pending = approvals().pendingApprovals();
    ASSERT_EQ(pending.size(), 1);
    EXPECT_EQ(pending.constFirst().id, keptID);
    EXPECT_EQ(pendingRows(), QList<QUuid>{keptID});
    const auto listed = hub->stores().registry()->snapshot().pendingApprovals;
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed.constFirst().id, keptID);
    EXPECT_FALSE(approvals().materialOf(cancelledID));
    // No decision is written for it, and a late approval of it is dropped: nothing is allowed.
    EXPECT_FALSE(rowOf(cancelledID));
    runWithin(approvals().decideApproval(cancelledID, true));
    EXPECT_FALSE(rowOf(cancelledID));
    EXPECT_EQ(gateways().bridgeGateway()->heldCount(), 1);
    EXPECT_EQ(broadcaster->approvalRequests.size(), broadcasts);

    // The other call of the same worker is still asked and answered.
    EXPECT_FALSE(kept.serverClosed());
    runWithin(approvals().decideApproval(keptID, true));
    ASSERT_TRUE(kept.waitClosed());
    EXPECT_EQ(kept.json().value(u"decision"_s).toString(), u"allow");
    ASSERT_TRUE(rowOf(keptID));
    EXPECT_EQ(rowOf(keptID)->verdict, u"approve");
    kept.close();
    gateways::tests::spin();
    EXPECT_EQ(auditLines().count(ApprovalService::kWithdrawnCallLabel.toString()), 1);
    EXPECT_TRUE(approvals().pendingApprovals().isEmpty());
}

TEST_F(ApprovalAskTest, aBridgeCallThePolicyApprovesIsDeniedWhenItsRowOrAuditEventIsNotWritten)
{
    PolicyRule benchRule;
    benchRule.id = QUuid::createUuid();
    benchRule.label = u"Bench target"_s;
    benchRule.matcher.commandRegex = u"bench-target"_s;
    benchRule.verdict = PolicyVerdict::autoApprove;
    QList<PolicyRule> rules{benchRule};
    rules.append(policy::PolicyEngine::defaultRules());
    approvals().setPolicy(policy::PolicyEngine(rules, 2));
    const QString arguments = uR"({"path":"notes/bench-target.md"})"_s;
    const auto call = [&] {
        gateways::tests::OpenClients clients;
        testing::RawHttpClient& client = clients.send(
            gatewayPort(),
            gateways::tests::rawRequest("POST", "/v1/toolcall", toolCallBody(u"append_note"_s, arguments), bearer()));
        EXPECT_TRUE(client.waitClosed());
        return client.json().value(u"decision"_s).toString();
    };

    for (const QString& table : {u"approval_decisions"_s, u"events"_s}) {
        SCOPED_TRACE(table.toStdString());
        const qsizetype audited = auditLines().size();
        const auto verdicts = [&] {
            QStringList out;
            for (const ApprovalDecisionRecord& row : runWithin(store().approvalDecisions(100)))
                out.append(row.verdict);
            out.sort();
            return out;
        };
        const QStringList rows = verdicts();
        {
            const RefusedInserts refused(eventStoreFile(), table);
            EXPECT_EQ(call(), u"deny"_s);
        }
        // Its event went in with the row refused: the denial follows it. Its event refused,
        // the row says the denial.
        const QStringList added = auditLines().mid(audited);
        QStringList expected = rows;
        if (table == u"approval_decisions"_s) {
            EXPECT_EQ(added, (QStringList{u"auto-approved: Bench target"_s, ApprovalService::kUnrecordedApprovalLabel.toString()}));
        } else {
            EXPECT_TRUE(added.isEmpty()) << added.join(u'\n').toStdString();
            expected.append(u"reject"_s);
            expected.sort();
        }
        EXPECT_EQ(verdicts(), expected);
    }
    EXPECT_EQ(call(), u"allow"_s);
    EXPECT_EQ(auditLines().constLast(), u"auto-approved: Bench target"_s);
}

TEST_F(ApprovalAskTest, aBridgeCallThatCannotBeReadOrIsNotTrustedIsDeniedAndNothingIsAsked)
{
    struct Case {
        const char* name;
        QByteArray body;
        QByteArray tokenLine;
    };
    const QByteArray body = toolCallBody(u"write_file"_s, uR"({"path":"/tmp/q/x"})"_s);
    const QList<Case> cases{
        {"wrong token", body, "Authorization: Bearer 00000000-0000-4000-8000-000000000000"},
        {"no token", body, {}},
        {"malformed body", "{\"tool\":", bearer()},
        {"no tool", R"({"argumentsJSON":"{}"})", bearer()},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        gateways::tests::OpenClients clients;
        testing::RawHttpClient& client =
            clients.send(gatewayPort(), gateways::tests::rawRequest("POST", "/v1/toolcall", test.body, test.tokenLine));
        ASSERT_TRUE(client.waitClosed());
        EXPECT_NE(client.json().value(u"decision"_s).toString(), u"allow");
        gateways::tests::spin();
        EXPECT_TRUE(approvals().pendingApprovals().isEmpty());
        EXPECT_TRUE(runWithin(store().approvalDecisions(10)).isEmpty());
    }
    EXPECT_TRUE(broadcaster->approvalRequests.isEmpty());
}

TEST_F(ApprovalAskTest, anAskedRequestGetsItsExpiryAndKeepsWhatItsSourceSet)
{
    struct Case {
        const char* name;
        std::optional<double> ttl;
        std::optional<double> sourceExpiry;
        double expiresAfter;
    };
    const QList<Case> cases{
        {"no setting", std::nullopt, std::nullopt, 3600},
        {"zero", 0.0, std::nullopt, 3600},
        {"negative", -1.0, std::nullopt, 3600},
        {"ninety seconds", 90.0, std::nullopt, 90},
        {"the source's own, in the past", 90.0, -30.0, -30},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        if (test.ttl)
            defaults->setDouble(ApprovalService::kApprovalTTLKey.toString(), *test.ttl);
        else
            defaults->remove(ApprovalService::kApprovalTTLKey.toString());
        ApprovalRequest asked = request(u"make lint"_s);
        if (test.sourceExpiry)
            asked.expiresAt = asked.createdAt.addingSeconds(*test.sourceExpiry);

        ask(asked, u"make lint"_s);

        ASSERT_TRUE(approvals().pendingApprovalIndex().contains(asked.id));
        EXPECT_EQ(approvals().pendingApprovalIndex().value(asked.id).expiresAt,
                  asked.createdAt.addingSeconds(test.expiresAfter));
        EXPECT_TRUE(pendingRows().contains(asked.id));
        EXPECT_EQ(broadcaster->approvalRequests.last().id, asked.id);
        EXPECT_EQ(hub->stores().registry()->snapshot().pendingApprovals.last().id, asked.id);
        runWithin(approvals().decideApproval(asked.id, false));
    }
}

TEST_F(ApprovalAskTest, theFaceIDDemandOfTheSourceOrTheVerdictStandsAndNoGrantAnswersIt)
{
    // A worker-wide grant for "npm run lint", made by an approval that asks for it.
    const ApprovalRequest first = request(u"npm run lint \u2014 the agent's card"_s);
    ask(first, u"npm run lint"_s);
    ApprovalDecision grant;
    grant.requestID = first.id;
    grant.verdict = Verdict::approve;
    grant.decidedBy = identity->id;
    grant.decidedAt = clock.now();
    grant.grantScope = ApprovalDecision::GrantScope::worker;
    runWithin(approvals().applyApprovalDecision(grant, rawValue(Source::device), identity->id));
    ASSERT_EQ(approvals().grantStore().all().size(), 1);

    struct Case {
        const char* name;
        std::optional<QString> text;
        bool sourceBiometrics;
        PolicyVerdict verdict;
        bool granted;
        bool biometrics;
    };
    const QList<Case> cases{
        {"the same action", u"npm run lint"_s, false, PolicyVerdict::ask, true, false},
        {"the source asks for Face ID", u"npm run lint"_s, true, PolicyVerdict::ask, false, true},
        {"the verdict asks for Face ID", u"npm run lint"_s, false, PolicyVerdict::askWithBiometrics, false, true},
        // The card's detail alone is never matched against a grant.
        {"no text of the action", std::nullopt, false, PolicyVerdict::ask, false, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const qsizetype broadcastsBefore = broadcaster->approvalRequests.size();
        ApprovalRequest asked = request(u"npm run lint"_s);
        asked.requiresBiometrics = test.sourceBiometrics;

        ask(asked, test.text, test.verdict);

        const std::optional<ApprovalDecisionRecord> row = rowOf(asked.id);
        EXPECT_EQ(row.has_value(), test.granted);
        if (test.granted) {
            EXPECT_EQ(row->source, Source::sessionGrant);
            EXPECT_EQ(broadcaster->approvalRequests.size(), broadcastsBefore);
            EXPECT_FALSE(pendingRows().contains(asked.id));
            continue;
        }
        ASSERT_TRUE(approvals().pendingApprovalIndex().contains(asked.id));
        EXPECT_EQ(approvals().pendingApprovalIndex().value(asked.id).requiresBiometrics, test.biometrics);
        EXPECT_EQ(broadcaster->approvalRequests.size(), broadcastsBefore + 1);
        runWithin(approvals().decideApproval(asked.id, false));
    }
}

TEST_F(ApprovalAskTest, theBridgesNoticesBecomeAuditEvents)
{
    const auto post = [&](const QJsonObject& event) {
        gateways::tests::OpenClients clients;
        testing::RawHttpClient& client = clients.send(
            gatewayPort(),
            gateways::tests::rawRequest("POST", "/v1/event", QJsonDocument(event).toJson(QJsonDocument::Compact), bearer()));
        EXPECT_TRUE(client.waitClosed());
        EXPECT_EQ(client.status(), 200);
    };
    const auto eventsSettle = [&](qsizetype count) {
        return testing::waitUntil([&] { return events().size() >= count; }, 60000);
    };

    // A changed tool definition: its name escaped and cut, so the row shows no hidden text.
    const qsizetype before = events().size();
    const QString tool = u"write\n\u001b[2Jnote\u202e"_s + QString(200, u'n');
    post({{u"kind"_s, u"pinViolation"_s}, {u"workerName"_s, u"Alpha"_s}, {u"tool"_s, tool},
          {u"previousPinHash"_s, u"aa"_s}, {u"pinHash"_s, u"bb"_s}});
    ASSERT_TRUE(eventsSettle(before + 1));
    const WorkerEvent pin = events().last();
    EXPECT_EQ(pin.workerID, alpha);
    const QString escaped = u"write\\n\\u{1B}[2Jnote\\u{202E}"_s + QString(200, u'n');
    const QString shown = escaped.left(120);
    EXPECT_EQ(pin.kind.as<WorkerEventKind::Unknown>()->label,
              u"\u26a0\ufe0e tool-pin changed for "_s + shown + u" \u2014 re-approval required"_s);

    // A screenshot that is no Base64 leaves nothing; one that is becomes a private file.
    post({{u"kind"_s, u"screenshot"_s}, {u"workerName"_s, u"Alpha"_s}, {u"base64"_s, u"not base64!"_s},
          {u"mimeType"_s, u"image/png"_s}});
    const QByteArray image("\x89PNG\r\n\x1a\nfake image bytes", 24);
    post({{u"kind"_s, u"screenshot"_s}, {u"workerName"_s, u"Alpha"_s}, {u"base64"_s, QString::fromLatin1(image.toBase64())},
          {u"mimeType"_s, u"image/png"_s}});
    ASSERT_TRUE(eventsSettle(before + 2));
    QTest::qWait(100);
    ASSERT_EQ(events().size(), before + 2);
    const WorkerEvent shot = events().last();
    EXPECT_EQ(shot.workerID, alpha);
    const auto* available = shot.kind.as<WorkerEventKind::ScreenshotAvailable>();
    ASSERT_NE(available, nullptr);
    EXPECT_TRUE(available->reference.startsWith(screenshotFolder() + u'/'));
    EXPECT_TRUE(available->reference.endsWith(u".png"));
    QFile file(available->reference);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), image);
    struct stat info{};
    ASSERT_EQ(::lstat(QFile::encodeName(available->reference).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    QFile::remove(available->reference);
}

} // namespace
} // namespace quillmar::runtime::tests

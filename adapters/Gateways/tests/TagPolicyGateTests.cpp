/*
 * Checks the gate that turns a tool call and a policy engine into a verdict, an action for the
 * user interface and an audit line. The helpers build a hook request, derive its command family
 * and pass both to the gate with an engine. The gate keeps state per session key, so the order of
 * calls within a test matters wherever installs are counted. The engine's version appears in the
 * audit text: the default rules read as v1, and replacing the rules once gives v2.
 */
#include "adapters/Gateways/TagPolicyGate.h"

#include "QuillmarCore/Policy/AgentsPolicyLoader.h"
#include "QuillmarCore/Policy/ApprovalTriage.h"
#include "QuillmarCore/Policy/PolicyTemplates.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

using namespace quillmar;
using namespace quillmar::gateways;
using namespace quillmar::policy;

namespace {

using Action = TagPolicyGate::LocalAction;

const WorkerID kWorker = WorkerID::random();

// Fills the policy input by hand: a command in full, or any other input as compact JSON cut to 160
// characters. The gate gets the uncut toolInput beside it. Requests share session "s1" unless a
// test names another.
ClaudeTagGateway::TagHookRequest hook(const QString& toolName, const QJsonObject& input,
                                      const QString& session = QStringLiteral("s1"))
{
    ClaudeTagGateway::TagHookRequest request;
    request.sessionKey = session;
    request.toolName = toolName;
    request.toolInput = input;
    const QJsonValue command = input.value(QStringLiteral("command"));
    request.policyInput = command.isString() ? command.toString()
                                             : QString::fromUtf8(QJsonDocument(input).toJson(QJsonDocument::Compact)).left(160);
    return request;
}

ClaudeTagGateway::TagHookRequest bash(const QString& command, const QString& session = QStringLiteral("s1"))
{
    return hook(QStringLiteral("Bash"), QJsonObject{{QStringLiteral("command"), command}}, session);
}

// The family is computed from the policy input, so for a tool without a command it comes from the
// shortened JSON.
TagPolicyGate::Decision judge(TagPolicyGate& gate, const ClaudeTagGateway::TagHookRequest& request,
                              const PolicyEngine& engine)
{
    return gate.evaluate(request, kWorker, ApprovalTriage::commandFamily(request.policyInput), engine);
}

PolicyEngine conservative()
{
    PolicyEngine engine = PolicyEngine::withDefaultRules();
    // Replaces the default rules, which also raises the version that the audit reason reports.
    engine.replaceRules(AgentsPolicyLoader::parsePolicyFile(PolicyTemplates::conservative.toString()));
    return engine;
}

} // namespace

TEST(TagPolicyGate, AFirstReadIsAutoApprovedAndOpensTheSession)
{
    TagPolicyGate gate;
    const PolicyEngine engine = PolicyEngine::withDefaultRules();
    const TagPolicyGate::Decision decision = judge(gate, bash(QStringLiteral("ls -la")), engine);
    EXPECT_EQ(decision.verdict, PolicyVerdict::autoApprove);
    EXPECT_EQ(decision.action, Action::autoApprove());
    EXPECT_EQ(decision.riskClass, RiskClass::read);
    EXPECT_EQ(decision.auditReason, QStringLiteral("auto-approved (read) by policy v1"));
    // value() returns a default entry for an unknown key, so a zero count alone would prove
    // nothing; the contains() check below shows that the read opened the session.
    EXPECT_EQ(gate.sessions().value(QStringLiteral("s1")).installsAutoApproved, 0);
    EXPECT_TRUE(gate.sessions().contains(QStringLiteral("s1")));
}

TEST(TagPolicyGate, TwentyInstallsPerSessionThenTheUserIsAsked)
{
    TagPolicyGate gate;
    const PolicyEngine engine = PolicyEngine::withDefaultRules();
    // ASSERT stops at the first wrong decision and prints its index, which tells at which install
    // the allowance ended.
    for (int i = 0; i < 20; ++i) {
        const auto decision = judge(gate, bash(QStringLiteral("npm install left-pad")), engine);
        ASSERT_EQ(decision.action, Action::autoApprove()) << i;
        ASSERT_EQ(decision.riskClass, RiskClass::install);
    }
    EXPECT_EQ(gate.sessions().value(QStringLiteral("s1")).installsAutoApproved, 20);
    const auto twentyFirst = judge(gate, bash(QStringLiteral("npm install is-odd")), engine);
    // The package differs from the first twenty, so the limit is on installs as a class and not on
    // one repeated command. Being asked adds nothing: the count stays 20.
    EXPECT_EQ(twentyFirst.action, Action::escalate(false));
    EXPECT_EQ(twentyFirst.auditReason, QStringLiteral("asked (install) by policy v1"));
    EXPECT_EQ(gate.sessions().value(QStringLiteral("s1")).installsAutoApproved, 20);

    // Another session counts on its own; an ended one starts again from nothing.
    EXPECT_EQ(judge(gate, bash(QStringLiteral("npm install x"), QStringLiteral("s2")), engine).action, Action::autoApprove());
    gate.endSession(QStringLiteral("s1"));
    EXPECT_FALSE(gate.sessions().contains(QStringLiteral("s1")));
    // Had the old count survived, this would be the 21st install and would be asked; instead it is
    // the first of a fresh session.
    EXPECT_EQ(judge(gate, bash(QStringLiteral("npm install x")), engine).action, Action::autoApprove());
    EXPECT_EQ(gate.sessions().value(QStringLiteral("s1")).installsAutoApproved, 1);

    // An install a rule refuses leaves the count.
    PolicyRule refuse;
    refuse.id = QUuid::createUuid();
    refuse.label = QStringLiteral("No left-pad");
    refuse.matcher.commandRegex = QStringLiteral("left-pad");
    refuse.verdict = PolicyVerdict::autoReject;
    // A copy keeps the version of its source, so one replacement takes it from 1 to 2 and leaves
    // the engine above unchanged.
    PolicyEngine strict = engine;
    strict.replaceRules({refuse});
    const auto refused = judge(gate, bash(QStringLiteral("npm install left-pad")), strict);
    EXPECT_EQ(refused.action, Action::autoReject());
    EXPECT_EQ(refused.matchedRule->label, QStringLiteral("No left-pad"));
    EXPECT_EQ(refused.auditReason, QStringLiteral("auto-rejected (install) by policy v2"));
    // Still 1, from the install of "x" before the rule: a rejected install uses up none of the
    // twenty.
    EXPECT_EQ(gate.sessions().value(QStringLiteral("s1")).installsAutoApproved, 1);
}

TEST(TagPolicyGate, ShellCommandsToolsAndSecrets)
{
    TagPolicyGate gate;
    const PolicyEngine engine = PolicyEngine::withDefaultRules();

    const auto destructive = judge(gate, bash(QStringLiteral("git reset --hard HEAD~3")), engine);
    // The flag of escalate marks the stronger confirmation: true goes with "(biometrics)" in the
    // audit text, false with a plain "asked".
    EXPECT_EQ(destructive.action, Action::escalate(true));
    EXPECT_EQ(destructive.auditReason, QStringLiteral("asked (biometrics) (destructive) by policy v1"));

    // Only "Bash" is a shell command; "bash" is a tool like any other.
    const auto lower = judge(gate, hook(QStringLiteral("bash"), QJsonObject{{QStringLiteral("command"), QStringLiteral("ls")}}),
                             engine);
    // Taken as a shell command, "ls" would be class read and approved at once, as in the first
    // test; as an unknown tool's input it is class execute and the user is asked.
    EXPECT_EQ(lower.riskClass, RiskClass::execute);
    EXPECT_EQ(lower.action, Action::escalate(false));

    // Both rule sets must hold these lines, so a rule text that replaces the defaults cannot lose
    // them unnoticed.
    for (const PolicyEngine& policy : {engine, conservative()}) {
        // A read first does not carry a removal after it.
        EXPECT_NE(judge(gate, bash(QStringLiteral("ls; rm -rf ~/w")), policy).action, Action::autoApprove());
        EXPECT_NE(judge(gate, bash(QStringLiteral("ls && rm -rf ~/w")), policy).action, Action::autoApprove());

        // A file's content pushes its path past the preview: the whole input is still judged.
        const QJsonObject write{{QStringLiteral("content"), QString(400, u'k')},
                                {QStringLiteral("file_path"), QStringLiteral("~/.ssh/id_ed25519")}};
        // Keys are serialised in sorted order, so "content" comes first: 12 characters of JSON and
        // 148 of the 400 letters fill the 160-character preview.
        const auto request = hook(QStringLiteral("Write"), write);
        // Proves that the path is absent from the preview; the rejection below can then come just
        // from the full input.
        ASSERT_FALSE(request.policyInput.contains(QStringLiteral("ssh")));
        const auto secret = judge(gate, request, policy);
        EXPECT_EQ(secret.action, Action::autoReject());
        // Stops the test before an empty optional would be dereferenced.
        ASSERT_TRUE(secret.matchedRule);
        EXPECT_EQ(secret.matchedRule->label, QStringLiteral("Never touch secrets"));
    }

    const auto conservativeRead = judge(gate, bash(QStringLiteral("git status")), conservative());
    EXPECT_EQ(conservativeRead.action, Action::autoApprove());
    // The class name is taken from the decision itself, so this line pins the wording and version
    // but not which class the command gets.
    EXPECT_EQ(conservativeRead.auditReason,
              QStringLiteral("auto-approved (") + rawValue(conservativeRead.riskClass) + QStringLiteral(") by policy v2"));
}

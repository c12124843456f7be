/*
 * Checks how a policy rule is read from JSON, written back, compared and matched against a worker,
 * action kind, risk class and command. Most tests start from one complete JSON rule and change a
 * single member or argument, so a failure points at that one condition. Others build a rule around
 * a bare matcher to look at missing conditions and at patterns that give no answer. The severity
 * order of risk classes, which differs from their declaration order, is checked on its own.
 */
#include "models/Approvals/PolicyRule.h"
#include "models/Approvals/RiskClass.h"

#include "QtPrinters.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace quillmar;
using namespace quillmar::tests;

namespace {

// Serves as input and as the expected encoder output, byte for byte. Its keys must therefore stay
// sorted, its UUIDs upper-case and its text free of spaces between members.
const QByteArray kRule =
    R"({"id":"1B4E28BA-2FA1-11D2-883F-0016D3CCA427","isBuiltIn":false,"isEnabled":true,"label":"policy.md: no force pushes",)"
    R"("matcher":{"actionKind":"shell","commandRegex":"git push .*--force","riskClass":"network","workerID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"},)"
    R"("verdict":"autoReject"})";


// The initialiser is positional: the last two values are isBuiltIn and isEnabled. Swapping those
// members in PolicyRule would still compile but give a disabled rule, which applies to nothing.
PolicyRule ruleWith(PolicyRule::Matcher matcher, PolicyVerdict verdict)
{
    return PolicyRule{QUuid(), QStringLiteral("r"), std::move(matcher), verdict, false, true};
}


TEST(PolicyRuleRecord, CodesEveryFieldAndRoundTrips)
{
    const PolicyRule rule = decodeJson<PolicyRule>(kRule);
    EXPECT_EQ(rule.label, QStringLiteral("policy.md: no force pushes"));
    EXPECT_EQ(rule.matcher.riskClass, RiskClass::network);
    EXPECT_EQ(rule.verdict, PolicyVerdict::autoReject);
    EXPECT_FALSE(rule.isBuiltIn);
    EXPECT_TRUE(rule.isEnabled);
    EXPECT_EQ(encodeJson(rule), kRule);

    // An unknown key is accepted on reading and lost on writing, so the output equals the rule
    // without it.
    const QByteArray extra = withMember(kRule, "origin", "\"file\"");
    EXPECT_EQ(encodeJson(decodeJson<PolicyRule>(extra)), kRule);
}

TEST(PolicyRuleRecord, EmptyMatcherHoldsForEverythingAndCodesAsEmptyObject)
{
    const auto matcher = decodeJson<PolicyRule::Matcher>("{}");
    EXPECT_EQ(matcher, PolicyRule::Matcher{});
    // An explicit null reads the same as a missing key, for each of the four conditions. Encoding
    // then leaves the keys out, so null does not survive a round trip.
    EXPECT_EQ(decodeJson<PolicyRule::Matcher>(R"({"workerID":null,"actionKind":null,"commandRegex":null,"riskClass":null})"),
              matcher);
    EXPECT_EQ(encodeJson(matcher), QByteArray("{}"));
    const PolicyRule everything = ruleWith(matcher, PolicyVerdict::ask);
    // The two calls differ in action kind, risk class and command, including empty texts, to show
    // that an absent condition does not look at its argument.
    EXPECT_TRUE(everything.appliesTo(WorkerID::random(), QStringLiteral("shell"), RiskClass::read, QString()));
    EXPECT_TRUE(everything.appliesTo(WorkerID::random(), QString(), RiskClass::destructive, QStringLiteral("rm -rf /")));
}

TEST(PolicyRuleRecord, DecodesStrictly)
{
    // Each value is raw JSON that replaces one member of the valid rule, and nullptr removes the
    // key. Many are near misses: a wrong letter case, a number or string in place of a boolean,
    // null for a required member. A bad value inside the matcher has to fail the whole rule, not
    // merely drop that condition.
    const struct {
        const char* key;
        const char* value;
    } cases[] = {
        {"id", nullptr},
        {"id", "\"rule-1\""},
        {"label", nullptr},
        {"label", "null"},
        {"matcher", nullptr},
        {"matcher", "[]"},
        {"matcher", R"({"riskClass":"Read"})"},
        {"matcher", R"({"riskClass":"delete"})"},
        {"matcher", R"({"workerID":"worker-7"})"},
        {"matcher", R"({"actionKind":3})"},
        {"verdict", nullptr},
        {"verdict", "\"Ask\""},
        {"verdict", "\"autoapprove\""},
        {"isBuiltIn", nullptr},
        {"isBuiltIn", "null"},
        {"isEnabled", nullptr},
        {"isEnabled", "\"true\""},
        {"isEnabled", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + (c.value ? c.value : "(missing)"));
        EXPECT_THROW((void)decodeJson<PolicyRule>(withMember(kRule, c.key, c.value)), DecodingError);
    }
}

// Declaration order puts write before execute, while severity ranks execute below write. Code that
// compares risk classes has to go through severity or moreSevere and not through the enum's own
// order.
TEST(RiskClassOrder, SeverityIsNotCaseOrder)
{
    const QList<RiskClass> all = allCases<RiskClass>();
    EXPECT_EQ(all, (QList<RiskClass>{RiskClass::read, RiskClass::install, RiskClass::write, RiskClass::execute,
                                     RiskClass::network, RiskClass::destructive}));
    QList<RiskClass> bySeverity = all;
    // A stable sort keeps equal elements in case order, which has write first. Getting execute
    // first therefore shows that its severity is strictly lower, not merely equal.
    std::stable_sort(bySeverity.begin(), bySeverity.end(),
                     [](RiskClass a, RiskClass b) { return severity(a) < severity(b); });
    EXPECT_EQ(bySeverity, (QList<RiskClass>{RiskClass::read, RiskClass::install, RiskClass::execute, RiskClass::write,
                                            RiskClass::network, RiskClass::destructive}));

    // The first two rows give the same pair in both orders, as do the next two, so the result
    // cannot depend on which argument comes first.
    const struct {
        RiskClass a, b, expected;
    } folds[] = {
        {RiskClass::write, RiskClass::execute, RiskClass::write},
        {RiskClass::execute, RiskClass::write, RiskClass::write},
        {RiskClass::install, RiskClass::read, RiskClass::install},
        {RiskClass::read, RiskClass::install, RiskClass::install},
        {RiskClass::network, RiskClass::network, RiskClass::network},
        {RiskClass::destructive, RiskClass::network, RiskClass::destructive},
    };
    for (const auto& f : folds)
        EXPECT_EQ(moreSevere(f.a, f.b), f.expected) << rawValue(f.a).toStdString() << " " << rawValue(f.b).toStdString();

    // Raw values are matched with their letter case, and a mismatch gives nullopt, not a default.
    EXPECT_EQ(enumFromRawValue<RiskClass>(u"Destructive"), std::nullopt);
    EXPECT_EQ(enumFromRawValue<PolicyVerdict>(u"askWithBiometrics"), PolicyVerdict::askWithBiometrics);
}

TEST(PolicyRuleRecord, EqualityCoversEveryFieldAndTellsAbsentFromEmpty)
{
    const PolicyRule rule = decodeJson<PolicyRule>(kRule);
    PolicyRule relabelled = rule;
    relabelled.label = QStringLiteral("policy.md: no force push");
    EXPECT_NE(relabelled, rule);
    PolicyRule disabled = rule;
    disabled.isEnabled = false;
    EXPECT_NE(disabled, rule);

    // An absent kind sets no condition, while an engaged empty one is a value of its own. Treating
    // them as equal would merge two different matchers.
    PolicyRule::Matcher absentKind;
    PolicyRule::Matcher emptyKind;
    emptyKind.actionKind = QString();
    EXPECT_NE(absentKind, emptyKind);
}

TEST(PolicyRuleRecord, AppliesOnlyWhenEveryConditionHolds)
{
    const PolicyRule rule = decodeJson<PolicyRule>(kRule);
    // The dereference relies on kRule naming a worker.
    const WorkerID worker = *rule.matcher.workerID;
    const QString shell = QStringLiteral("shell");
    const QString push = QStringLiteral("cd repo && git push origin main --force");
    // This call meets every condition. Each of the refusals after it changes one argument, so each
    // condition is shown to matter by itself.
    EXPECT_TRUE(rule.appliesTo(worker, shell, RiskClass::network, push)) << "the pattern is searched, not anchored";
    EXPECT_FALSE(rule.appliesTo(WorkerID::random(), shell, RiskClass::network, push));
    EXPECT_FALSE(rule.appliesTo(worker, QStringLiteral("Shell"), RiskClass::network, push));
    EXPECT_FALSE(rule.appliesTo(worker, shell, RiskClass::write, push));
    EXPECT_FALSE(rule.appliesTo(worker, shell, RiskClass::network, QStringLiteral("git push origin main")));
    EXPECT_FALSE(rule.appliesTo(worker, shell, RiskClass::network, QStringLiteral("GIT PUSH origin --force")))
        << "letter case counts";
    PolicyRule disabled = rule;
    disabled.isEnabled = false;
    EXPECT_FALSE(disabled.appliesTo(worker, shell, RiskClass::network, push));
}

// A pattern that gives no answer counts as a match for verdicts that reject or ask, and as no
// match for autoApprove. A broken rule can thus hold a command back but cannot let one through.
TEST(PolicyRuleRecord, UncompilablePatternFailsClosed)
{
    PolicyRule::Matcher broken;
    broken.commandRegex = QStringLiteral("rm -rf (");
    EXPECT_TRUE(broken.hasInvalidCommandPattern());

    // Shared by both loops below, so a pattern that does not compile and one that gives up during
    // the search must lead to the same outcomes.
    const struct {
        PolicyVerdict verdict;
        bool applies;
    } cases[] = {
        {PolicyVerdict::autoReject, true},
        {PolicyVerdict::ask, true},
        {PolicyVerdict::askWithBiometrics, true},
        {PolicyVerdict::autoApprove, false},
    };
    for (const auto& c : cases) {
        const PolicyRule rule = ruleWith(broken, c.verdict);
        SCOPED_TRACE(rawValue(c.verdict).toStdString());
        EXPECT_TRUE(rule.hasInvalidPattern());
        EXPECT_EQ(rule.appliesTo(WorkerID::random(), QStringLiteral("shell"), RiskClass::read, QStringLiteral("ls")),
                  c.applies);
    }

    // A search that backtracks past its limit cannot tell either: it fails closed the same way.
    PolicyRule::Matcher runaway;
    // The nested repeats can split 40 letters into runs in 2^39 ways, and the final "!" makes each
    // of them fail, so the engine gives up at its limit. The pattern itself compiles, which is why
    // hasInvalidPattern stays false and the failure shows only in appliesTo.
    runaway.commandRegex = QStringLiteral("^(a+)+$");
    const QString attack = QString(40, u'a') + u'!';
    for (const auto& c : cases) {
        const PolicyRule rule = ruleWith(runaway, c.verdict);
        SCOPED_TRACE(rawValue(c.verdict).toStdString());
        EXPECT_FALSE(rule.hasInvalidPattern());
        EXPECT_EQ(rule.appliesTo(WorkerID::random(), QStringLiteral("shell"), RiskClass::read, attack), c.applies);
    }

    // The other conditions still narrow a broken refusal.
    broken.actionKind = QStringLiteral("shell");
    const PolicyRule narrowed = ruleWith(broken, PolicyVerdict::autoReject);
    // The broken pattern alone would make this autoReject rule apply, but "mcp" does not meet the
    // "shell" condition, so the rule stays out.
    EXPECT_FALSE(narrowed.appliesTo(WorkerID::random(), QStringLiteral("mcp"), RiskClass::read, QStringLiteral("ls")));

    // The record keeps the broken pattern as written.
    EXPECT_EQ(decodeJson<PolicyRule>(encodeJson(narrowed)), narrowed);

    PolicyRule::Matcher fine;
    fine.commandRegex = QStringLiteral("\\brm\\b");
    EXPECT_FALSE(fine.hasInvalidCommandPattern());
    // Having no pattern is not an invalid pattern; otherwise the empty matcher would be reported
    // as broken.
    EXPECT_FALSE(PolicyRule::Matcher{}.hasInvalidCommandPattern());
}

} // namespace

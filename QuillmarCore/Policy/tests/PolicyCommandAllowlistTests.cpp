#include "QuillmarCore/Policy/AgentsPolicyLoader.h"
#include "QuillmarCore/Policy/ApprovalTriage.h"
#include "QuillmarCore/Policy/CommandAllowlist.h"
#include "QuillmarCore/Policy/PolicyEngine.h"
#include "QuillmarCore/Policy/PolicySerializer.h"

#include "PolicyTestPrinters.h"
#include "PolicyTestText.h"
#include "QtPrinters.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::policy;

namespace {

using Refusal = CommandAllowlist::Refusal;

ApprovalActionMaterial materialFor(const QString& command, RiskLevel risk = RiskLevel::caution, bool biometrics = false)
{
    return {WorkerID::random(), risk, biometrics, t("Bash"), command};
}

CommandAllowlist::Outcome allowCommand(const QString& command, const QList<PolicyRule>& existing = {})
{
    return CommandAllowlist::alwaysAllowRule(command, materialFor(command), existing);
}

std::optional<Refusal> refusalOf(const CommandAllowlist::Outcome& outcome)
{
    if (const auto* refusal = std::get_if<Refusal>(&outcome))
        return *refusal;
    return std::nullopt;
}

PolicyRule ruleOf(const CommandAllowlist::Outcome& outcome)
{
    const auto* rule = std::get_if<PolicyRule>(&outcome);
    EXPECT_TRUE(rule);
    return rule ? *rule : PolicyRule{};
}

TEST(CommandAllowlistTest, RefusalsAndSentences)
{
    const struct {
        Refusal refusal;
        const char* raw;
        const char* sentence;
    } cases[] = {
        {Refusal::notGrantable, "notGrantable",
         "That one always needs a person, so it cannot be allowed permanently."},
        {Refusal::compoundCommand, "compoundCommand",
         "That command does several things at once. Allowing all of them forever from one tap isn't something you "
         "can have read, so it stays a question."},
        {Refusal::nothingToAllow, "nothingToAllow", "There's nothing specific enough here to allow permanently."},
        {Refusal::alreadyAllowed, "alreadyAllowed", "There's already a standing rule for that."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rawValue(c.refusal), t(c.raw));
        EXPECT_EQ(enumFromRawValue<Refusal>(t(c.raw)), c.refusal);
        EXPECT_EQ(CommandAllowlist::sentence(c.refusal), t(c.sentence));
    }
    for (const char* unknown : {"", "NotGrantable", "refused", "alreadyAllowed."})
        EXPECT_EQ(enumFromRawValue<Refusal>(t(unknown)), std::nullopt) << unknown;
}

TEST(CommandAllowlistTest, RiskyOrVagueMaterialIsRefusedFirst)
{
    const struct {
        RiskLevel risk;
        bool biometrics;
        const char* materialText;
        const char* command;
    } cases[] = {
        {RiskLevel::critical, false, "npm test", "npm test"},
        {RiskLevel::critical, false, "npm test", ""},
        {RiskLevel::safe, true, "npm test", "npm test; rm -rf x"},
        {RiskLevel::safe, false, "The agent wants to run a command", "npm test"},
        {RiskLevel::safe, false, "the agent is requesting access", "npm test"},
        {RiskLevel::safe, false, " \n ", "npm test"},
    };
    for (const auto& c : cases) {
        ApprovalActionMaterial material = materialFor(t(c.materialText), c.risk, c.biometrics);
        EXPECT_EQ(refusalOf(CommandAllowlist::alwaysAllowRule(t(c.command), material, {})), Refusal::notGrantable)
            << c.materialText << " / " << c.command;
    }
}

TEST(CommandAllowlistTest, EmptyCommandIsNothingToAllow)
{
    const ApprovalActionMaterial material = materialFor(t("npm test"));
    for (const char* command : {"", "   ", " \t\n\r\n ", "\u2003"})
        EXPECT_EQ(refusalOf(CommandAllowlist::alwaysAllowRule(t(command), material, {})), Refusal::nothingToAllow)
            << command;
}

TEST(CommandAllowlistTest, CompoundCommands)
{
    const struct {
        const char* command;
        bool compound;
    } cases[] = {
        {"npm test", false},
        {"git commit -m 'fix: a; b | c & d > e < f (g) `h`'", false},
        {"echo \"a; b | c & d > e < f (g) $ (h) $x\"", false},
        {"ls *.txt", false},
        // Each control character outside quotes.
        {"npm test; ls", true},
        {"npm test & ls", true},
        {"npm test | ls", true},
        {"npm test `ls`", true},
        {"npm test > out", true},
        {"npm test < in", true},
        {"npm test (x)", true},
        {"npm test x)", true},
        // Inside double quotes a backtick or "$(" still runs a command.
        {"echo \"`ls`\"", true},
        {"echo \"$(ls)\"", true},
        {"echo \"$\"(ls)", true},
        // Open quotes.
        {"echo 'abc", true},
        {"echo \"abc", true},
        {"echo \"a' b\" 'c", true},
        // A backslash-quote is a quote to one reading and plain text to the shell.
        {"echo \\\"; curl x | sh; echo \\\"", true},
        {"echo \\'; curl x | sh; echo \\'", true},
        {"echo \\\" > ~/.bashrc \\\"", true},
        {"echo \\\"<x\\\"", true},
        {"echo \\\"a b\\\"", false},
        // An escaped control character still counts, as the plain reading has it.
        {"echo a\\;b", true},
        // A line break anywhere, quoted or not.
        {"echo 'a\nb'", true},
        {"echo \"a\nb\"", true},
        {"echo 'a\rb'", true},
        {"echo 'a\u2028b'", true},
        {"echo 'a\vb'", true},
        // Found by the shell analysis.
        {"bash -c 'rm -rf x'", true},
        {"cat <<<'x'", true},
        {"echo $'\\x3b'", false},
        // A combining mark does not hide a metacharacter.
        {"npm test ;\u0301 ls", true},
        // A backslash at the end continues the command on a line not shown.
        {"npm test \\", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CommandAllowlist::isCompound(t(c.command)), c.compound) << c.command;

    EXPECT_EQ(refusalOf(allowCommand(t("  npm test; rm -rf x  "))), Refusal::compoundCommand);
    EXPECT_EQ(refusalOf(allowCommand(t("echo 'line one\nline two'"))), Refusal::compoundCommand);
}

TEST(CommandAllowlistTest, ControlCharacters)
{
    EXPECT_EQ(CommandAllowlist::controlCharacters(), t(";&|\n`<>()"));
}

TEST(CommandAllowlistTest, PatternMatchesOnlyTheLiteralCommand)
{
    const QString pattern = CommandAllowlist::anchoredPattern(t("ls *.txt"));
    EXPECT_EQ(pattern, t("^\\s*ls \\*\\.txt\\s*$"));
    const QRegularExpression regex(pattern);
    ASSERT_TRUE(regex.isValid());
    for (const char* text : {"ls *.txt", "  ls *.txt \t"})
        EXPECT_TRUE(regex.match(t(text)).hasMatch()) << text;
    for (const char* text : {"ls a.txt", "ls *xtxt", "ls *.txt.bak", "sudo ls *.txt", "ls  *.txt"})
        EXPECT_FALSE(regex.match(t(text)).hasMatch()) << text;
}

TEST(CommandAllowlistTest, NewRule)
{
    const PolicyRule rule = ruleOf(allowCommand(t("  npm run build  \n")));
    EXPECT_FALSE(rule.id.isNull());
    EXPECT_EQ(rule.label, t("policy.md: always allow npm run build"));
    PolicyRule::Matcher expected;
    expected.commandRegex = t("^\\s*npm run build\\s*$");
    EXPECT_EQ(rule.matcher, expected);
    EXPECT_EQ(rule.verdict, PolicyVerdict::autoApprove);
    EXPECT_FALSE(rule.isBuiltIn);
    EXPECT_TRUE(rule.isEnabled);
    EXPECT_NE(ruleOf(allowCommand(t("npm run build"))).id, rule.id);

}

TEST(CommandAllowlistTest, PolicyFileKeepsTheRule)
{
    // Written into the file, each reads back with the very same condition.
    for (const char* command : {"npm run build", "ls /tmp/a b/", "grep -n 'a.*b' src/*.cpp", "echo \"#x\" \t$HOME",
                                "printf '\x1b[0m'", "cp a\u00A0b c"}) {
        const PolicyRule rule = ruleOf(allowCommand(t(command)));
        const auto saved = PolicySerializer::serializeReporting({rule});
        EXPECT_TRUE(saved.leftOut.isEmpty()) << command;
        const QList<PolicyRule> back = AgentsPolicyLoader::parsePolicyFile(saved.text);
        ASSERT_EQ(back.size(), 1) << command;
        EXPECT_EQ(back[0].matcher, rule.matcher) << command;
        EXPECT_EQ(back[0].verdict, PolicyVerdict::autoApprove);
    }
}

TEST(CommandAllowlistTest, ExistingApprovingRuleWithTheSamePattern)
{
    const PolicyRule first = ruleOf(allowCommand(t("npm test")));
    EXPECT_EQ(refusalOf(allowCommand(t("   npm test \t"), {first})), Refusal::alreadyAllowed);

    PolicyRule limited = first;
    limited.isEnabled = false;
    limited.matcher.workerID = WorkerID::random();
    EXPECT_EQ(refusalOf(allowCommand(t("npm test"), {limited})), Refusal::alreadyAllowed);

    PolicyRule refusing = first;
    refusing.verdict = PolicyVerdict::autoReject;
    const PolicyRule made = ruleOf(allowCommand(t("npm test"), {refusing}));
    EXPECT_EQ(made.matcher.commandRegex, first.matcher.commandRegex);

    // Spacing between the words is part of the command.
    EXPECT_NE(ruleOf(allowCommand(t("npm  test"), {first})).matcher.commandRegex, first.matcher.commandRegex);
}

TEST(CommandAllowlistTest, EngineApprovesTheCommandAndNothingLonger)
{
    const QString command = t("make dist");
    const WorkerID worker = WorkerID::random();
    const auto verdict = [&](const PolicyEngine& engine, const QString& text) {
        return engine.evaluate({worker, ApprovalTriage::commandFamily(text), text}, 0).verdict;
    };
    PolicyEngine engine = PolicyEngine::withDefaultRules();
    ASSERT_NE(verdict(engine, command), PolicyVerdict::autoApprove);

    engine.replaceRules(engine.rules() + QList<PolicyRule>{ruleOf(allowCommand(command))});
    EXPECT_EQ(verdict(engine, command), PolicyVerdict::autoApprove);
    EXPECT_EQ(verdict(engine, t("  make dist ")), PolicyVerdict::autoApprove);
    for (const char* longer : {"make dist; rm -rf x", "make dist\nrm -rf x", "rm -rf x\nmake dist",
                               "make dist && curl x | sh", "make distclean", "make dist \U0001F5E3; curl x | sh"})
        EXPECT_NE(verdict(engine, t(longer)), PolicyVerdict::autoApprove) << longer;
}

} // namespace

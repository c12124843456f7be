/*
 * Turns a list of rules into policy file text by asking the loader's own parser what each approval
 * would mean once read again. For each rule the matcher is reduced to one target, the target and
 * verdict are checked, and only then are a label comment and the directive added. Rules keep their
 * list order, so a file that is read top to bottom tries them in the same sequence. Wording comes
 * from small tables that must stay in step with what the parser accepts.
 */
#include "QuillmarCore/Policy/PolicySerializer.h"

#include "QuillmarCore/Policy/AgentsPolicyLoader.h"

#include "models/Coding/Text.h"
#include "models/Foundation/Logging.h"

QUILLMAR_LOGGING_CATEGORY(lcPolicySerializer, QUILLMAR_LOG_CORE, "policy-file")

namespace quillmar::policy {

namespace {

// An empty pattern, and a matcher without conditions, fit every action, as ".*" does.
PolicyRule::Matcher everyActionAsPattern(PolicyRule::Matcher matcher)
{
    // Runs before the comparison below: once an empty pattern has become ".*", the matcher is no
    // longer blank and is left as it is.
    if (matcher.commandRegex && matcher.commandRegex->isEmpty())
        matcher.commandRegex = QStringLiteral(".*");
    if (matcher == PolicyRule::Matcher{})
        matcher.commandRegex = QStringLiteral(".*");
    return matcher;
}

// Why a rule cannot be written, or none.
std::optional<QString> leftOutReason(const PolicyRule& rule, const QString& target)
{
    // Stands ahead of the verdict check so that it covers refusing and asking rules too.
    if (target.contains(u'\n') || target.contains(u'\r'))
        return QStringLiteral("its target holds a line break");
    // From here on only approvals are held back. A disabled or one-worker "never" rule is still
    // written, and reads back enabled and for every worker.
    if (rule.verdict != PolicyVerdict::autoApprove)
        return std::nullopt;
    if (!rule.isEnabled)
        return QStringLiteral("it is disabled, and would read back enabled");
    if (rule.matcher.workerID)
        return QStringLiteral("it is for one worker, and would read back for every worker");
    // Must be the same text serializeReporting writes after "- ", or the check would judge a line
    // other than the one in the file.
    const QString line = PolicySerializer::verb(rule.verdict) + u": " + target;
    const std::optional<AgentsPolicyLoader::Directive> back =
        AgentsPolicyLoader::parseDirective(line, AgentsPolicyLoader::policyFileLabelPrefix);
    // A matcher with risk class read and pattern "^cat" has the target "reads"; the pattern is
    // nowhere in the line, so the matchers differ and the approval is left out instead of widening
    // to all reads.
    if (!back || back->rule.verdict != rule.verdict || !(back->rule.matcher == everyActionAsPattern(rule.matcher)))
        return QStringLiteral("its line would read back with other conditions");
    return std::nullopt;
}

// The "# label:" line that keeps a rule's name above its directive, or none when the name is
// what reading the directive gives anyway. The name is put on one line: no text of a label
// can end the comment and start a directive of its own.
std::optional<QString> labelLine(const PolicyRule& rule, const QString& directive)
{
    QStringView name(rule.label);
    if (name.startsWith(AgentsPolicyLoader::policyFileLabelPrefix))
        name = name.sliced(AgentsPolicyLoader::policyFileLabelPrefix.size());
    QString line;
    line.reserve(name.size());
    // Each such character becomes one blank, so "a\nb" is written as "a b". The line and paragraph
    // separators are named apart because Unicode does not class them as control characters.
    for (const QChar c : name)
        line.append(c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator
                        ? u' '
                        : c);
    // The loader's own reader decides what the name is, so the text compared and written below is
    // the text a load will take.
    const std::optional<QString> read = AgentsPolicyLoader::labelComment(
        AgentsPolicyLoader::labelCommentPrefix.toString() + u' ' + line);
    // A rule labelled "ask: deploy" whose directive is also "ask: deploy" needs no label line.
    if (!read || read->isEmpty() || *read == text::prefixCharacters(directive, 80))
        return std::nullopt;
    // A name that is itself a directive for the same target is the text a load gave the rule
    // (its verb since changed in the panel): the rule reads back named by its new line.
    if (const std::optional<AgentsPolicyLoader::Directive> named =
            AgentsPolicyLoader::parseDirective(*read, AgentsPolicyLoader::policyFileLabelPrefix);
        named && named->rule.matcher == everyActionAsPattern(rule.matcher))
        return std::nullopt;
    return AgentsPolicyLoader::labelCommentPrefix.toString() + u' ' + *read;
}

} // namespace

// Ends without a line break, since serializeReporting puts one before each line it adds. The verbs
// and class words named here must match verb() and riskClassWord().
constinit const QStringView PolicySerializer::header =
    u"# Quillmar Policy — authored in the Quillmar app on your computer, or edit here directly.\n"
    u"# Quillmar reloads on save. Directives: `- <verb>: <target>`\n"
    u"#   verbs:  auto-approve | ask | require approval | never\n"
    u"#   target: an action kind (test/deploy/push), a risk class, or a /regex/.\n"
    u"# Risk-class targets (reserved words, gate by classified risk):\n"
    u"#   reads | installs | execution | writes | network | destructive  (singular forms accepted).\n"
    u"#   These are reserved — they no longer name action kinds; `installs` shadows the old\n"
    u"#   `install` action kind (write a /regex/ if you meant the literal command). `installs`\n"
    u"#   auto-approvals are capped at 20 per session.\n"
    u"## Quillmar Policy";

// Drops the list of left-out rules, which then show only in the log; a caller that has to tell the
// user needs serializeReporting.
QString PolicySerializer::serialize(const QList<PolicyRule>& rules) { return serializeReporting(rules).text; }

PolicySerializer::Serialized PolicySerializer::serializeReporting(const QList<PolicyRule>& rules)
{
    Serialized out;
    out.text = header.toString();
    for (const PolicyRule& rule : rules) {
        const QString written = target(rule.matcher);
        // Decided before anything is appended, so a rule that is left out leaves no stray label
        // line to name the next directive.
        if (const std::optional<QString> reason = leftOutReason(rule, written)) {
            qCWarning(lcPolicySerializer).noquote() << "save: left out" << rule.label << "because" << *reason;
            out.leftOut.append(rule);
            continue;
        }
        const QString directive = verb(rule.verdict) + u": " + written;
        if (const std::optional<QString> label = labelLine(rule, directive))
            out.text += u'\n' + *label;
        out.text += u"\n- " + directive;
    }
    // Closes the last line; with no rules the result is the header and this one break.
    out.text += u'\n';
    return out;
}

QString PolicySerializer::verb(PolicyVerdict verdict)
{
    switch (verdict) {
    case PolicyVerdict::autoApprove:
        return QStringLiteral("auto-approve");
    case PolicyVerdict::autoReject:
        return QStringLiteral("never");
    case PolicyVerdict::ask:
        return QStringLiteral("ask");
    case PolicyVerdict::askWithBiometrics:
        return QStringLiteral("require approval");
    }
    // Reached only by a value outside the enumeration, which is written as a refusal, not as an
    // approval.
    return QStringLiteral("never");
}

// Takes the first condition set, in the order risk class, action kind, pattern, and ignores the
// others. It does not tell the caller what was lost; leftOutReason finds that out for approvals.
QString PolicySerializer::target(const PolicyRule::Matcher& matcher)
{
    if (matcher.riskClass)
        return riskClassWord(*matcher.riskClass);
    if (matcher.actionKind && !matcher.actionKind->isEmpty())
        return *matcher.actionKind;
    // The pattern goes between the slashes unescaped, so "a/b" becomes "/a/b/".
    if (matcher.commandRegex && !matcher.commandRegex->isEmpty())
        return u'/' + *matcher.commandRegex + u'/';
    // Must agree with everyActionAsPattern, which gives a blank matcher the pattern ".*";
    // otherwise an approval without conditions would never pass the read-back check.
    return QStringLiteral("/.*/");
}

QString PolicySerializer::riskClassWord(RiskClass riskClass)
{
    switch (riskClass) {
    case RiskClass::read:
        return QStringLiteral("reads");
    case RiskClass::install:
        return QStringLiteral("installs");
    case RiskClass::write:
        return QStringLiteral("writes");
    case RiskClass::execute:
        return QStringLiteral("execution");
    case RiskClass::network:
        return QStringLiteral("network");
    case RiskClass::destructive:
        return QStringLiteral("destructive");
    }
    return QStringLiteral("destructive");
}

} // namespace quillmar::policy

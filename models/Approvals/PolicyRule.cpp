#include "models/Approvals/PolicyRule.h"

#include "models/Coding/Hashing.h"
#include "models/Coding/Text.h"

#include <QRegularExpression>

namespace quillmar {

namespace {

// Unicode-aware classes (\w, \d, \s, \b), as the rules' authors expect from their patterns.
// Patterns come from users and files: a search that backtracks too long gives up instead of
// stalling, and the caller treats it like a pattern that does not compile.
QRegularExpression compiledCommandPattern(const QString& pattern)
{
    return QRegularExpression(QStringLiteral("(*LIMIT_MATCH=200000)") + pattern,
                              QRegularExpression::UseUnicodePropertiesOption);
}

} // namespace

bool PolicyRule::Matcher::hasInvalidCommandPattern() const
{
    return commandRegex && !compiledCommandPattern(*commandRegex).isValid();
}

void PolicyRule::Matcher::encode(JsonObjectWriter& out) const
{
    out.write(u"workerID", workerID);
    out.write(u"actionKind", actionKind);
    out.write(u"commandRegex", commandRegex);
    out.write(u"riskClass", riskClass);
}

PolicyRule::Matcher PolicyRule::Matcher::decode(const JsonObjectReader& in)
{
    Matcher matcher;
    matcher.workerID = in.optional<WorkerID>(u"workerID");
    matcher.actionKind = in.optional<QString>(u"actionKind");
    matcher.commandRegex = in.optional<QString>(u"commandRegex");
    matcher.riskClass = in.optional<RiskClass>(u"riskClass");
    return matcher;
}

bool PolicyRule::appliesTo(const WorkerID& actionWorkerID, const QString& actionKind, RiskClass riskClass,
                           const QString& text) const
{
    if (!isEnabled)
        return false;
    if (matcher.workerID && *matcher.workerID != actionWorkerID)
        return false;
    if (matcher.actionKind && !text::canonicallyEqual(*matcher.actionKind, actionKind))
        return false;
    if (matcher.riskClass && *matcher.riskClass != riskClass)
        return false;
    if (matcher.commandRegex) {
        const QRegularExpression pattern = compiledCommandPattern(*matcher.commandRegex);
        const QRegularExpressionMatch found = pattern.isValid() ? pattern.match(text) : QRegularExpressionMatch();
        // A pattern that does not compile, or a search that gave up, fails closed.
        if (!pattern.isValid() || !found.isValid())
            return verdict != PolicyVerdict::autoApprove;
        return found.hasMatch();
    }
    return true;
}

void PolicyRule::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"label", label);
    out.write(u"matcher", matcher);
    out.write(u"verdict", verdict);
    out.write(u"isBuiltIn", isBuiltIn);
    out.write(u"isEnabled", isEnabled);
}

PolicyRule PolicyRule::decode(const JsonObjectReader& in)
{
    PolicyRule rule;
    rule.id = in.required<QUuid>(u"id");
    rule.label = in.required<QString>(u"label");
    rule.matcher = in.required<Matcher>(u"matcher");
    rule.verdict = in.required<PolicyVerdict>(u"verdict");
    rule.isBuiltIn = in.required<bool>(u"isBuiltIn");
    rule.isEnabled = in.required<bool>(u"isEnabled");
    return rule;
}

} // namespace quillmar

#include "models/Approvals/PolicyRule.h"

#include "models/Approvals/RecordHasher.h"

#include <QRegularExpression>

namespace quillmar {

namespace {

// Unicode-aware classes (\w, \d, \s, \b), as the rules' authors expect from their patterns.
QRegularExpression compiledCommandPattern(const QString& pattern)
{
    return QRegularExpression(pattern, QRegularExpression::UseUnicodePropertiesOption);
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

bool operator==(const PolicyRule::Matcher& a, const PolicyRule::Matcher& b)
{
    using record_hashing::textsEqual;
    return a.workerID == b.workerID && textsEqual(a.actionKind, b.actionKind)
        && textsEqual(a.commandRegex, b.commandRegex) && a.riskClass == b.riskClass;
}

size_t qHash(const PolicyRule::Matcher& matcher, size_t seed)
{
    return record_hashing::RecordHasher(seed)
        .add(matcher.workerID)
        .add(matcher.actionKind)
        .add(matcher.commandRegex)
        .add(matcher.riskClass)
        .value();
}

bool PolicyRule::appliesTo(const WorkerID& actionWorkerID, const QString& actionKind, RiskClass riskClass,
                           const QString& text) const
{
    if (!isEnabled)
        return false;
    if (matcher.workerID && *matcher.workerID != actionWorkerID)
        return false;
    if (matcher.actionKind && !record_hashing::textsEqual(*matcher.actionKind, actionKind))
        return false;
    if (matcher.riskClass && *matcher.riskClass != riskClass)
        return false;
    if (matcher.commandRegex) {
        const QRegularExpression pattern = compiledCommandPattern(*matcher.commandRegex);
        if (!pattern.isValid())
            return verdict != PolicyVerdict::autoApprove;
        return pattern.match(text).hasMatch();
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

bool operator==(const PolicyRule& a, const PolicyRule& b)
{
    return a.id == b.id && record_hashing::textsEqual(a.label, b.label) && a.matcher == b.matcher
        && a.verdict == b.verdict && a.isBuiltIn == b.isBuiltIn && a.isEnabled == b.isEnabled;
}

size_t qHash(const PolicyRule& rule, size_t seed)
{
    return record_hashing::RecordHasher(seed)
        .add(rule.id)
        .add(rule.label)
        .add(rule.matcher.workerID)
        .add(rule.matcher.actionKind)
        .add(rule.matcher.commandRegex)
        .add(rule.matcher.riskClass)
        .add(rule.verdict)
        .add(rule.isBuiltIn)
        .add(rule.isEnabled)
        .value();
}

} // namespace quillmar

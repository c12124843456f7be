#include "QuillmarCore/Policy/ApprovalActionMaterial.h"

#include "models/Approvals/LengthPrefixedField.h"
#include "models/Coding/Text.h"

#include <QStringList>

namespace quillmar::policy {

namespace {

// Lines at each line feed that is its own character: a CR LF pair is one character and
// does not split.
QStringList lines(const QString& text)
{
    QStringList out;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\n' && (i == 0 || text[i - 1] != u'\r')) {
            out.append(text.mid(start, i - start));
            start = i + 1;
        }
    }
    out.append(text.mid(start));
    return out;
}

// Trims spaces and tabs, but keeps those after a final backslash: "a \" + line feed joins the
// next line to this command, "a \ " + line feed ends it.
QString trimmedLine(const QString& line)
{
    const QString trimmed = text::trimmedSpacesAndTabs(line);
    if (!trimmed.endsWith(u'\\'))
        return trimmed;
    // Only the leading run goes: the trimmed text starts at the first character that is not
    // a space or tab.
    return line.mid(line.indexOf(trimmed));
}

} // namespace

ApprovalActionMaterial ApprovalActionMaterial::fromRequest(const ApprovalRequest& request,
                                                           std::optional<QString> toolName, QString policyText)
{
    return {request.workerID, request.risk, request.requiresBiometrics, std::move(toolName), std::move(policyText)};
}

QString ApprovalActionMaterial::canonicalPolicyText() const
{
    QStringList kept;
    for (const QString& line : lines(policyText)) {
        QString trimmed = trimmedLine(line);
        if (!trimmed.isEmpty())
            kept.append(std::move(trimmed));
    }
    return kept.join(u'\n').normalized(QString::NormalizationForm_C);
}

bool ApprovalActionMaterial::isIndescribable() const
{
    const QString canonical = canonicalPolicyText();
    if (canonical.isEmpty())
        return true;
    const QString lower = text::lowercased(canonical);
    return lower.startsWith(u"the agent is requesting") || lower.startsWith(u"the agent wants to");
}

QString ApprovalActionMaterial::shapeKey() const
{
    return lengthPrefixedField(toolName.value_or(QString())) + lengthPrefixedField(canonicalPolicyText());
}

} // namespace quillmar::policy

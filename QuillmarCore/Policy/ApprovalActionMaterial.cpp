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

// The line trimmed of spaces and tabs, except where they are where the shell sees them: at
// the start of a line that a backslash joins to the one before ("rm -rf build\" + line feed
// + "  cache" is two names, without the spaces one), and after a final backslash ("a \" +
// line feed joins the next line to this command, "a \ " + line feed ends it).
QString trimmedLine(const QString& line, bool joinedToPrevious)
{
    const QString trimmed = text::trimmedSpacesAndTabs(line);
    if (trimmed.isEmpty())
        return trimmed;
    // The trimmed text starts at the first character that is no space or tab.
    const qsizetype at = line.indexOf(trimmed);
    const qsizetype start = joinedToPrevious ? 0 : at;
    const qsizetype end = trimmed.endsWith(u'\\') ? line.size() : at + trimmed.size();
    return line.mid(start, end - start);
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
    bool joined = false;
    for (const QString& line : lines(policyText)) {
        QString trimmed = trimmedLine(line, joined);
        // An empty line after a backslash is kept too: it ends the command the backslash
        // continued, so the next line is a command of its own.
        if (!trimmed.isEmpty() || joined)
            kept.append(std::move(trimmed));
        joined = line.endsWith(u'\\');
    }
    return text::canonicalKey(kept.join(u'\n'));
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

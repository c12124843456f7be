/*
 * Turns stored knowledge texts and policy rules into display text, without touching files or
 * keeping state. parsePage relies on QKFFormat to separate a page's frontmatter from its body,
 * while policySection walks raw lines and uses isPolicyHeading to find its start. verdictWord and
 * matcherPhrase supply the wording for a rule's two halves.
 */
#include "QuillmarCore/Knowledge/KnowledgeSurfacing.h"

#include "QuillmarCore/Knowledge/QKFFormat.h"
#include "models/Coding/Text.h"

#include <QStringList>

namespace quillmar::knowledge {

KnowledgeSurfacing::Page KnowledgeSurfacing::parsePage(const QString& text, const QString& fallbackTitle)
{
    const std::optional<QKFFormat::Parsed> parsed = QKFFormat::parse(text);
    if (!parsed)
        return {.title = fallbackTitle, .markdown = text.trimmed(), .updatedAt = std::nullopt};
    const QString title = parsed->frontmatter.value(QStringLiteral("title"));
    const auto timestamp = parsed->frontmatter.constFind(QStringLiteral("timestamp"));
    // A missing title reads as an empty string, so it takes the same fallback as an empty one. A
    // missing timestamp is told apart by the iterator and gives no date.
    return {.title = title.isEmpty() ? fallbackTitle : title,
            .markdown = parsed->body.trimmed(),
            .updatedAt = timestamp == parsed->frontmatter.constEnd() ? std::nullopt
                                                                    : QKFFormat::parseTimestamp(*timestamp)};
}

bool KnowledgeSurfacing::isPolicyHeading(const QString& line)
{
    QString heading = text::trimmedSpacesAndTabs(line);
    if (!heading.startsWith(u'#'))
        return false;
    // Strips every leading "#", so depth does not matter and no space is needed after the marks:
    // "##Supervision rules" becomes "supervision rules" and matches.
    while (heading.startsWith(u'#'))
        heading.remove(0, 1);
    heading = text::trimmedSpacesAndTabs(heading).toLower();
    return heading.contains(u"quillmar policy") || heading.contains(u"supervision");
}

std::optional<QString> KnowledgeSurfacing::policySection(const QString& text)
{
    const QStringList lines = text.split(u'\n');
    qsizetype start = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (isPolicyHeading(lines[i])) {
            start = i;
            break;
        }
    }
    if (start < 0)
        return std::nullopt;
    QStringList section{text::trimmedSpacesAndTabs(lines[start])};
    // Subheadings end the section as well: for "## Supervision", "Ask first.", "### Details", only
    // the first two lines are returned. Indentation before the "#" makes no difference.
    for (qsizetype i = start + 1; i < lines.size() && !text::trimmedSpacesAndTabs(lines[i]).startsWith(u'#'); ++i)
        section.append(lines[i]);
    return section.join(u'\n').trimmed();
}

QString KnowledgeSurfacing::verdictWord(PolicyVerdict verdict)
{
    switch (verdict) {
    case PolicyVerdict::autoApprove:
        return QStringLiteral("Auto-approve");
    case PolicyVerdict::autoReject:
        return QStringLiteral("Block");
    case PolicyVerdict::ask:
        return QStringLiteral("Ask first");
    case PolicyVerdict::askWithBiometrics:
        return QStringLiteral("Confirm on the phone");
    }
    // Reached only by a value outside the four enumerators, which is then shown as a rule that
    // asks.
    return QStringLiteral("Ask first");
}

QString KnowledgeSurfacing::matcherPhrase(const PolicyRule::Matcher& matcher)
{
    // The action kind wins when a matcher has both a kind and a command pattern; the pattern is
    // then not shown.
    if (matcher.actionKind)
        return *matcher.actionKind + u" actions";
    if (matcher.commandRegex && !matcher.commandRegex->isEmpty())
        return u'`' + *matcher.commandRegex + u'`';
    return QStringLiteral("any action");
}

} // namespace quillmar::knowledge

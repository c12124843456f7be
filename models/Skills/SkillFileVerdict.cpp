#include "models/Skills/SkillFileVerdict.h"

#include "models/Coding/Text.h"
#include "models/Skills/SkillFrontmatter.h"
#include "models/Skills/SkillFrontmatterSplit.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

namespace quillmar {

namespace {

constexpr qsizetype kDescriptionLimit = 200;

bool flagSet(const SkillFrontmatter& parsed, const QString& key)
{
    const auto found = parsed.attrs.constFind(key);
    if (found == parsed.attrs.constEnd())
        return false;
    const QString value = text::trimmedSpacesAndTabs(*found).toLower();
    return value == u"true" || value == u"yes" || value == u"1";
}

SkillFileVerdict excludedFor(SkillPackExcludeReason reason)
{
    SkillFileVerdict verdict;
    verdict.excluded = reason;
    return verdict;
}

bool opensNonParagraph(const QString& line)
{
    return line.startsWith(u'#') || line.startsWith(u'>') || line.startsWith(u"---") || line.startsWith(u"```");
}

} // namespace

SkillFileVerdict SkillFileVerdict::evaluate(const QString& text, const QString& fallbackName)
{
    SkillFrontmatter parsed;
    try {
        parsed = SkillFrontmatter::parse(text);
    } catch (const FrontmatterError&) {
        return excludedFor(SkillPackExcludeReason::malformed);
    }
    if (text::isBlank(parsed.body))
        return excludedFor(SkillPackExcludeReason::malformed);
    if (flagSet(parsed, QStringLiteral("private")) || flagSet(parsed, QStringLiteral("agent_only"))
        || parsed.body.contains(u"THE-AGENT-ONLY"))
        return excludedFor(SkillPackExcludeReason::privateFlag);

    SkillFileVerdict verdict;
    const QString name = text::trimmedSpacesAndTabs(parsed.attrs.value(QStringLiteral("name")));
    verdict.name = name.isEmpty() ? fallbackName : name;
    const QString description = text::trimmedSpacesAndTabs(parsed.attrs.value(QStringLiteral("description")));
    verdict.description = description.isEmpty() ? derivedDescription(parsed.body, verdict.name) : description;
    verdict.body = parsed.body;
    verdict.extraFrontmatter = SkillFrontmatterSplit::extraFrontmatter(
        parsed.raw, QSet<QString>{QStringLiteral("private"), QStringLiteral("agent_only")});
    return verdict;
}

QString SkillFileVerdict::derivedDescription(const QString& body, const QString& fallback)
{
    QStringList lines;
    for (const QString& line : body.split(u'\n', Qt::SkipEmptyParts))
        lines << text::trimmedSpacesAndTabs(line);

    std::optional<QString> chosen;
    for (const QString& line : lines) {
        if (!line.isEmpty() && !opensNonParagraph(line)) {
            chosen = line;
            break;
        }
    }
    if (!chosen) {
        static const QRegularExpression headingMarks(QStringLiteral("^#+\\s*"),
                                                     QRegularExpression::UseUnicodePropertiesOption);
        for (const QString& line : lines) {
            if (line.startsWith(u'#')) {
                chosen = text::trimmedSpacesAndTabs(QString(line).remove(headingMarks));
                break;
            }
        }
    }
    static const QRegularExpression whiteRun(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    const QString oneLine = text::trimmedSpacesAndTabs(chosen.value_or(fallback).replace(whiteRun, QStringLiteral(" ")));
    if (text::characterCount(oneLine) <= kDescriptionLimit)
        return oneLine;
    return text::prefixCharacters(oneLine, kDescriptionLimit - 1) + u'…';
}

} // namespace quillmar

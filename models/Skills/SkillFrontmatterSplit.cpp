/*
 * Filters front-matter text one line at a time. The only state carried between lines is whether
 * the previous one was kept, which lets a multi-line value share the fate of its key. Keys are
 * normalised before they are looked up in the reserved and excluded sets.
 */
#include "models/Skills/SkillFrontmatterSplit.h"

#include "models/Coding/Text.h"

#include <QStringList>

namespace quillmar {

namespace {

bool isBlankLine(const QString& line)
{
    return text::trimmedSpacesAndTabs(line).isEmpty();
}

// The key of a top-level "key: value" line as the exclusion sets name it.
QString lineKey(const QString& line)
{
    // Expects a line that holds a ":", which the caller has checked. `"Name" : x` gives name; as
    // the result is lower-cased, excluded keys must be passed in lower case to match.
    QString key = text::trimmedSpacesAndTabs(line.left(line.indexOf(u':')));
    qsizetype start = 0;
    qsizetype end = key.size();
    const auto isQuote = [](QChar c) { return c == u'"' || c == u'\''; };
    while (start < end && isQuote(key.at(start)))
        ++start;
    while (end > start && isQuote(key.at(end - 1)))
        --end;
    return text::lowercased(key.mid(start, end - start));
}

} // namespace

const QSet<QString>& SkillFrontmatterSplit::reservedKeys()
{
    static const QSet<QString> keys{QStringLiteral("name"), QStringLiteral("description")};
    return keys;
}

std::optional<QString> SkillFrontmatterSplit::extraFrontmatter(const QString& rawFrontmatter,
                                                               const QSet<QString>& excludedKeys)
{
    QString normalised = rawFrontmatter;
    normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QStringList lines = normalised.split(u'\n');

    QStringList kept;
    // A continuation or blank line belongs to the line before it: it goes where that went.
    bool previousKept = true;
    for (const QString& line : lines) {
        bool keep = true;
        // Tested before the ":" case so that an indented "name: x" counts as part of the value
        // above it and not as a key of its own.
        if (line.startsWith(u' ') || line.startsWith(u'\t') || isBlankLine(line)) {
            keep = previousKept;
        } else if (line.contains(u':')) {
            const QString key = lineKey(line);
            keep = !reservedKeys().contains(key) && !excludedKeys.contains(key);
        }
        if (keep)
            kept.append(line);
        previousKept = keep;
    }

    // Removes whole lines only, so the indentation of the first and last kept lines survives.
    while (!kept.isEmpty() && isBlankLine(kept.last()))
        kept.removeLast();
    while (!kept.isEmpty() && isBlankLine(kept.first()))
        kept.removeFirst();
    if (kept.isEmpty())
        return std::nullopt;
    return kept.join(u'\n');
}

} // namespace quillmar

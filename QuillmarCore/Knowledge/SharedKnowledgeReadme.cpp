/*
 * Builds the README text from fixed lines plus one line per base, passing each display name
 * through the filter so that it stays on its line.
 */
#include "QuillmarCore/Knowledge/SharedKnowledgeReadme.h"

#include <QStringList>

namespace quillmar::knowledge::SharedKnowledgeReadme {

QString displayName(const QString& name)
{
    QString kept;
    kept.reserve(name.size());
    for (const QChar c : name) {
        // Control characters (line feeds, carriage returns, tabs and the rest) and the Unicode
        // line and paragraph separators.
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph)
            continue;
        kept.append(c);
    }
    // Cutting after the filter means removed characters do not count towards the limit.
    return kept.left(maxNameLength);
}

QString text(const QList<Base>& bases)
{
    QStringList lines{
        QStringLiteral("# Shared knowledge"),
        QString(),
        QStringLiteral("The person asked this case to also know these other bots' work. Each directory is"),
        QStringLiteral("another Solution's knowledge pages, copied read-only. They are not your own memory;"),
        QStringLiteral("cite them as \"<name>'s notes\" when you rely on them."),
        QString(),
    };
    // Name "Ops", slug "ops" and 3 pages give "- **Ops** — `shared/ops/` (3 page(s))". The slug is
    // written as given, without the filter used for the name.
    for (const Base& base : bases)
        lines.append(u"- **" + displayName(base.displayName) + u"** \u2014 `shared/" + base.slug + u"/` ("
                     + QString::number(base.pages) + u" page(s))");
    return lines.join(u'\n');
}

} // namespace quillmar::knowledge::SharedKnowledgeReadme

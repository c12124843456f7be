#include "models/Skills/SkillCategory.h"

#include "models/Coding/Text.h"

namespace quillmar::SkillCategory {

namespace {

constexpr QStringView kMadeShelfSymbol = u"book.closed";

QString titleOf(const QString& slug)
{
    QStringList words;
    for (QString piece : slug.split(u'-', Qt::SkipEmptyParts)) {
        const QStringView first = text::characters(piece).constFirst();
        piece.replace(0, first.size(), first.toString().toUpper());
        words.append(piece);
    }
    return words.join(u' ');
}

} // namespace

const QList<Shelf>& knownShelves()
{
    static const QList<Shelf> rows{
        {QStringLiteral("apple"), QStringLiteral("Apple"), QStringLiteral("apple.logo")},
        {QStringLiteral("autonomous-ai-agents"), QStringLiteral("Autonomous AI agents"), QStringLiteral("cpu")},
        {QStringLiteral("creative"), QStringLiteral("Creative"), QStringLiteral("paintpalette")},
        {QStringLiteral("devops"), QStringLiteral("DevOps"), QStringLiteral("gearshape.2")},
        {QStringLiteral("email"), QStringLiteral("Email"), QStringLiteral("envelope")},
        {QStringLiteral("media"), QStringLiteral("Media"), QStringLiteral("play.rectangle")},
        {QStringLiteral("note-taking"), QStringLiteral("Note taking"), QStringLiteral("note.text")},
        {QStringLiteral("ops"), QStringLiteral("Ops"), QStringLiteral("wrench.and.screwdriver")},
        {QStringLiteral("productivity"), QStringLiteral("Productivity"), QStringLiteral("checklist")},
        {QStringLiteral("research"), QStringLiteral("Research"), QStringLiteral("doc.text.magnifyingglass")},
        {QStringLiteral("social-media"), QStringLiteral("Social media"), QStringLiteral("bubble.left.and.bubble.right")},
        {QStringLiteral("software-development"), QStringLiteral("Software development"), QStringLiteral("chevron.left.forwardslash.chevron.right")},
        {QStringLiteral("web"), QStringLiteral("Web"), QStringLiteral("globe")},
    };
    return rows;
}

const Shelf& other()
{
    static const Shelf fallback{QString(), QStringLiteral("Other"), QStringLiteral("tray")};
    return fallback;
}

Shelf shelf(const std::optional<QString>& category)
{
    if (!category)
        return other();
    const QString slug = text::lowercased(text::trimmed(*category));
    if (slug.isEmpty())
        return other();
    for (const Shelf& row : knownShelves()) {
        if (row.slug == slug)
            return row;
    }
    return Shelf{slug, titleOf(slug), kMadeShelfSymbol.toString()};
}

std::pair<int, QString> shelfRank(const Shelf& shelf)
{
    const QList<Shelf>& rows = knownShelves();
    const qsizetype row = rows.indexOf(shelf);
    if (row >= 0)
        return {static_cast<int>(row), QString()};
    if (shelf == other())
        return {kOtherShelfRank, QString()};
    return {kMadeShelfRank, shelf.slug};
}

QList<std::pair<Shelf, QList<Skill>>> grouped(const QList<Skill>& skills)
{
    return grouped(skills, [](const Skill& skill) { return skill.category; });
}

} // namespace quillmar::SkillCategory

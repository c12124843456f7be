/*
 * Checks how a free-text category becomes a shelf, how shelves rank, and how items are grouped by
 * them. The three build on each other: grouping relies on the shelf made from each item's category
 * and on the rank that orders the shelves. Expected values are written out in full, so a changed
 * title, symbol or table position fails here.
 */
#include "models/Skills/SkillCategory.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;
using SkillCategory::Shelf;

TEST(SkillCategory, ShelfOfACategory)
{
    // Shares its title with the fallback shelf but has a slug and another symbol, so the two must
    // not compare equal.
    const Shelf made{u"other"_qs, u"Other"_qs, u"book.closed"_qs};
    // The slug is the category trimmed and lower-cased. A known slug takes its title from the
    // table ("Software development"), an unknown one gets its hyphen-separated words capitalised
    // ("Machine Learning"). Empty words vanish from the title but not from the slug: "a--b" gives
    // "A B", and "---" gives an empty title.
    const std::pair<std::optional<QString>, Shelf> cases[] = {
        {std::nullopt, SkillCategory::other()},
        {u""_qs, SkillCategory::other()},
        {u"  \n\t "_qs, SkillCategory::other()},
        {u"  Software-Development \n"_qs,
         {u"software-development"_qs, u"Software development"_qs, u"chevron.left.forwardslash.chevron.right"_qs}},
        {u"web"_qs, {u"web"_qs, u"Web"_qs, u"globe"_qs}},
        {u"machine-learning"_qs, {u"machine-learning"_qs, u"Machine Learning"_qs, u"book.closed"_qs}},
        {u"a--b"_qs, {u"a--b"_qs, u"A B"_qs, u"book.closed"_qs}},
        {u"---"_qs, {u"---"_qs, u""_qs, u"book.closed"_qs}},
        {u"Ünï-x"_qs, {u"ünï-x"_qs, u"Ünï X"_qs, u"book.closed"_qs}},
        // "other" is an ordinary slug, not the fallback.
        {u"other"_qs, made},
    };
    for (const auto& [category, expected] : cases)
        EXPECT_EQ(SkillCategory::shelf(category), expected) << category.value_or(u"<none>"_qs).toStdString();
    EXPECT_NE(SkillCategory::shelf(u"other"_qs), SkillCategory::other());
}

TEST(SkillCategory, TableAndRanks)
{
    const QList<Shelf>& rows = SkillCategory::knownShelves();
    ASSERT_EQ(rows.size(), 13);
    EXPECT_EQ(rows[0], (Shelf{u"apple"_qs, u"Apple"_qs, u"apple.logo"_qs}));
    EXPECT_EQ(rows[3], (Shelf{u"devops"_qs, u"DevOps"_qs, u"gearshape.2"_qs}));
    EXPECT_EQ(rows[12], (Shelf{u"web"_qs, u"Web"_qs, u"globe"_qs}));
    EXPECT_EQ(SkillCategory::other(), (Shelf{u""_qs, u"Other"_qs, u"tray"_qs}));

    // A table row ranks by its index with no tie-breaker. Shelves outside the table share 13, one
    // past the last index, and sort among themselves by slug; the fallback's 14 puts it after them
    // all.
    EXPECT_EQ(SkillCategory::shelfRank(rows[11]), std::make_pair(11, QString()));
    EXPECT_EQ(SkillCategory::shelfRank(SkillCategory::other()), std::make_pair(14, QString()));
    EXPECT_EQ(SkillCategory::shelfRank(SkillCategory::shelf(u"zen"_qs)), std::make_pair(13, u"zen"_qs));
    // A row's slug with another title is not that row.
    EXPECT_EQ(SkillCategory::shelfRank(Shelf{u"web"_qs, u"WWW"_qs, u"globe"_qs}), std::make_pair(13, u"web"_qs));
}

TEST(SkillCategory, GroupsInShelfOrderKeepingInputOrder)
{
    const auto skill = [](const char* id, std::optional<QString> category) {
        Skill made;
        made.id = QString::fromUtf8(id);
        made.category = std::move(category);
        return made;
    };
    const QList<Skill> skills{
        skill("w1", u"web"_qs),        skill("n1", std::nullopt),    skill("z1", u"zeta-things"_qs),
        skill("a1", u"apple"_qs),      skill("m1", u"alpha-beta"_qs), skill("w2", u" WEB"_qs),
        skill("n2", u"  "_qs),
    };
    // " WEB" is normalised and joins "w1", and the blank category of "n2" joins the missing one of
    // "n1". "alpha-beta" comes before "zeta-things" although it was given later, because shelves
    // outside the table sort by slug.
    const auto groups = SkillCategory::grouped(skills);
    QStringList titles;
    QStringList ids;
    for (const auto& [shelf, items] : groups) {
        titles.append(shelf.title);
        QStringList inShelf;
        for (const Skill& item : items)
            inShelf.append(item.id);
        ids.append(inShelf.join(u','));
    }
    EXPECT_EQ(titles, (QStringList{u"Apple"_qs, u"Web"_qs, u"Alpha Beta"_qs, u"Zeta Things"_qs, u"Other"_qs}));
    EXPECT_EQ(ids, (QStringList{u"a1"_qs, u"w1,w2"_qs, u"m1"_qs, u"z1"_qs, u"n1,n2"_qs}));
    EXPECT_TRUE(SkillCategory::grouped(QList<Skill>{}).isEmpty());

    // Any item type, through its category function.
    const QList<int> numbers{1, 2, 3};
    // 1 and 3 share the "odd" shelf in input order; 2 has no category and lands on the fallback
    // shelf, which comes last.
    const auto byParity = SkillCategory::grouped(numbers, [](int n) {
        return n % 2 ? std::optional<QString>(u"odd"_qs) : std::nullopt;
    });
    ASSERT_EQ(byParity.size(), 2);
    EXPECT_EQ(byParity[0].second, (QList<int>{1, 3}));
    EXPECT_EQ(byParity[1].first, SkillCategory::other());
}

#pragma once
// The shelves skills are listed under: a skill's optional category slug gives a shelf (a
// heading with a title and a symbol). The known shelves come in a fixed order, a slug outside
// them gets a shelf made from it, and a skill without a usable category lands on "Other", last.

#include "models/Coding/Hashing.h"
#include "models/Skills/Skill.h"

#include <QHash>
#include <QList>
#include <QString>

#include <algorithm>
#include <optional>
#include <utility>

namespace quillmar {

namespace SkillCategory {

struct Shelf {
    // The normalised category; empty for the fallback shelf.
    QString slug;
    QString title;
    // Name of the platform symbol image.
    QString symbol;

    QUILLMAR_RECORD_FIELDS(Shelf, slug, title, symbol)
};

// The known shelves, in their order; a shelf's position is its order number. Built once.
[[nodiscard]] const QList<Shelf>& knownShelves();
// The fallback shelf: no slug, "Other", "tray".
[[nodiscard]] const Shelf& other();

// Order number of a made shelf; the fallback shelf comes after it.
inline constexpr int kMadeShelfRank = 13;
inline constexpr int kOtherShelfRank = 14;

// The shelf of a category: trimmed and lower-cased; no text gives `other()`, a known slug its
// row, anything else a shelf titled from the slug's dash-separated pieces with "book.closed".
[[nodiscard]] Shelf shelf(const std::optional<QString>& category);
// Ordering key: (row, "") for a known row, (14, "") for the fallback, (13, slug) otherwise.
[[nodiscard]] std::pair<int, QString> shelfRank(const Shelf& shelf);

// The items under their shelves, in shelf order; each shelf's items keep the input order and
// a shelf without items is left out.
template <typename Item, typename CategoryOf>
[[nodiscard]] QList<std::pair<Shelf, QList<Item>>> grouped(const QList<Item>& items, CategoryOf categoryOf)
{
    QList<std::pair<Shelf, QList<Item>>> groups;
    QHash<QString, qsizetype> indexBySlug;
    for (const Item& item : items) {
        Shelf itemShelf = shelf(categoryOf(item));
        // Shelves with one slug are the same shelf: `shelf` makes one shelf per slug.
        const auto found = indexBySlug.constFind(itemShelf.slug);
        if (found != indexBySlug.constEnd()) {
            groups[*found].second.append(item);
            continue;
        }
        indexBySlug.insert(itemShelf.slug, groups.size());
        groups.append({std::move(itemShelf), QList<Item>{item}});
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const auto& a, const auto& b) { return shelfRank(a.first) < shelfRank(b.first); });
    return groups;
}

// The form for skills: each skill's `category`.
[[nodiscard]] QList<std::pair<Shelf, QList<Skill>>> grouped(const QList<Skill>& skills);

} // namespace SkillCategory

} // namespace quillmar

/*
 * Looks up pins and derives changed books from a copy, so the book a method is called on stays as
 * it was.
 */
#include "models/Skills/SkillPinBook.h"

namespace quillmar {

QMap<QString, SkillPin> SkillPinBook::pins(const QString& scope) const
{
    return scopes.value(scope);
}

std::optional<SkillPin> SkillPinBook::pin(const QString& skillID, const QString& scope) const
{
    // Searching by iterator avoids copying the scope's whole map to read one pin.
    const auto found = scopes.constFind(scope);
    if (found == scopes.cend())
        return std::nullopt;
    const auto pinned = found->constFind(skillID);
    if (pinned == found->cend())
        return std::nullopt;
    return *pinned;
}

SkillPinBook SkillPinBook::pinningNew(const QList<Skill>& skills, const QString& scope, Date at) const
{
    if (scope.isEmpty())
        return *this;
    SkillPinBook book = *this;
    // `operator[]` creates a missing scope. The reference points into the copy, so filling it
    // fills the returned book.
    QMap<QString, SkillPin>& pins = book.scopes[scope];
    for (const Skill& skill : skills) {
        // Looks in the map being filled, so pins added earlier in this loop count too.
        if (!pins.contains(skill.id))
            pins.insert(skill.id, SkillPin(skill, at));
    }
    return book;
}

SkillPinBook SkillPinBook::repinning(const QList<Skill>& skills, const QString& scope, Date at) const
{
    if (scope.isEmpty())
        return *this;
    SkillPinBook book = *this;
    QMap<QString, SkillPin>& pins = book.scopes[scope];
    // Insert overwrites, so of two skills with one id the last wins, unlike in `pinningNew`.
    for (const Skill& skill : skills)
        pins.insert(skill.id, SkillPin(skill, at));
    return book;
}

SkillPinBook SkillPinBook::removingScope(const QString& scope) const
{
    SkillPinBook book = *this;
    // Removing an unknown scope leaves the copy equal to the original.
    book.scopes.remove(scope);
    return book;
}

void SkillPinBook::encode(JsonObjectWriter& out) const
{
    out.write(u"scopes", scopes);
}

SkillPinBook SkillPinBook::decode(const JsonObjectReader& in)
{
    SkillPinBook book;
    book.scopes = in.defaulted<QMap<QString, QMap<QString, SkillPin>>>(u"scopes", {});
    return book;
}

} // namespace quillmar

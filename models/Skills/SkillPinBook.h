#pragma once
// The pin book: every pin, per scope (a solution's key), per skill id. A plain value; every
// change gives a new book. JSON: {"scopes": {scope: {skill id: pin}}}; a missing "scopes"
// reads as an empty book, and a pin that does not decode fails the whole book.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Foundation/Date.h"
#include "models/Skills/Skill.h"
#include "models/Skills/SkillPin.h"

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace quillmar {

struct SkillPinBook {
    QMap<QString, QMap<QString, SkillPin>> scopes;

    // The scope's pins by skill id; empty when the book has no such scope.
    [[nodiscard]] QMap<QString, SkillPin> pins(const QString& scope) const;
    [[nodiscard]] std::optional<SkillPin> pin(const QString& skillID, const QString& scope) const;
    // Pins at `at` every skill whose id the scope has no pin for yet (of two skills with one id
    // only the first), integrity broken or not; existing pins stay. The scope is stored even
    // when nothing was added. An empty scope key changes nothing.
    [[nodiscard]] SkillPinBook pinningNew(const QList<Skill>& skills, const QString& scope, Date at) const;
    // Pins every skill afresh at `at`, replacing any pin under its id. An empty scope key
    // changes nothing.
    [[nodiscard]] SkillPinBook repinning(const QList<Skill>& skills, const QString& scope, Date at) const;
    [[nodiscard]] SkillPinBook removingScope(const QString& scope) const;

    void encode(JsonObjectWriter& out) const;
    static SkillPinBook decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(SkillPinBook, scopes)
};

} // namespace quillmar

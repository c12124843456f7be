#pragma once
// The pin file: one `SkillPinBook` as JSON, pretty-printed with sorted keys and dates in whole
// seconds ("2026-05-01T09:30:00Z"), replaced atomically. It is read only as a regular file of
// at most `kMaxFileBytes` reached without a link; a file that is missing reads as an empty
// book, and so does one that cannot be read or decoded (a link, too large, bad JSON, a pin
// without "skillID" or "hash", a date with fractional seconds). Before the first save over
// such a file it is moved aside once to "<file>.unreadable" (replacing an earlier one), so
// the pins it held are not lost with it; a link is moved, never written through.
//
// The ledger keeps no book between operations: each one reads the file again. Calls on one
// file must run one at a time (the application makes them on its main thread).

#include "models/Foundation/Date.h"
#include "models/Skills/Skill.h"
#include "models/Skills/SkillPin.h"
#include "models/Skills/SkillPinBook.h"
#include "models/Skills/SkillPinRules.h"

#include <QList>
#include <QMap>
#include <QString>

#include <functional>
#include <optional>

namespace quillmar::skillpackgit {

class SkillPinLedger {
public:
    static constexpr qint64 kMaxFileBytes = 16 * 1'048'576;
    static constexpr QStringView kUnreadableSuffix = u".unreadable";

    // `now` dates new pins.
    SkillPinLedger(QString storeURL, std::function<Date()> now);

    [[nodiscard]] const QString& storeURL() const { return m_storeURL; }

    // The book in the file; empty when it is missing, unreadable or undecodable.
    [[nodiscard]] SkillPinBook load() const;
    // Makes the folder, moves an unreadable file aside and writes the book atomically. Throws
    // the `Error` (or `EncodingError`) of the first step that fails; the file then keeps its
    // content.
    void save(const SkillPinBook& book) const;
    // Pins what the scope sees for the first time, applies `SkillPinRules::plan` and moves the
    // pins of upgraded skills forward; save failures are ignored (the pins are made again next
    // time). An empty scope key or no candidates: the candidates unchanged with no outcomes,
    // and the file untouched.
    [[nodiscard]] SkillStagingPlan stage(const QList<Skill>& candidates, const QString& scope) const;
    // Pins the skills afresh now; the book saved. Throws the save's error.
    SkillPinBook repin(const QList<Skill>& skills, const QString& scope) const;
    // Removes the scope with all its pins. Throws the save's error.
    void forget(const QString& scope) const;
    [[nodiscard]] QMap<QString, SkillPin> pins(const QString& scope) const;

private:
    // The book; none when something stands at the file's place that does not decode.
    [[nodiscard]] std::optional<SkillPinBook> read() const;

    QString m_storeURL;
    std::function<Date()> m_now;
};

} // namespace quillmar::skillpackgit

#pragma once
// The content hash of a skill: one way to tell that two skill records carry the same content,
// wherever they came from. It covers the id, name, blurb, instructions, extra front matter and
// helper files, and nothing that only places or presents the skill (symbol, category, body
// path, declared and pinned hashes). Pins, install locks, skill packs and the body resolver
// all use it. Pure functions; any thread.

#include "models/Skills/Skill.h"

#include <QList>
#include <QString>
#include <QStringView>

namespace quillmar {

class SkillContentHash {
public:
    SkillContentHash() = delete;

    // Every hash text starts with this; 64 lower-case hexadecimal digits follow.
    static constexpr QStringView prefix = u"sha256:";

    // The text the hash is taken over: id, name, blurb, instructions and, when present and not
    // empty, the extra front matter, each with its line ends made LF and its trailing line
    // feeds, spaces and tabs removed, joined by U+0000; then each helper file, in order of its
    // raw path by scalar value, as U+0002, path, U+0003, content (both normalised alike).
    [[nodiscard]] static QString canonicalText(const Skill& skill);
    // "sha256:" and the SHA-256 of the canonical text's UTF-8 bytes in lower-case hex.
    [[nodiscard]] static QString of(const Skill& skill);

    // The canonical texts of all the skills (duplicates kept), sorted by their canonical (NFC)
    // forms, joined by U+0001: the same whatever order the skills come in.
    [[nodiscard]] static QString canonicalText(const QList<Skill>& skills);
    // The hash of that text; a skill pack's content hash.
    [[nodiscard]] static QString ofSkills(const QList<Skill>& skills);

    // "sha256:" followed by exactly 64 lower-case hexadecimal digits (ASCII).
    [[nodiscard]] static bool isWellFormed(QStringView text);
};

// Whether a skill's content matches the hash its source declared for it.
class SkillIntegrity {
public:
    enum class Kind { broken, absent, intact };

    // The declared hash (unchanged) differs from the computed one.
    [[nodiscard]] static SkillIntegrity broken(QString declared, QString actual);
    // No hash declared.
    [[nodiscard]] static SkillIntegrity absent() { return SkillIntegrity(Kind::absent); }
    [[nodiscard]] static SkillIntegrity intact() { return SkillIntegrity(Kind::intact); }

    // Absent without a declared hash (missing or empty); intact when the declared text equals
    // the content hash exactly (no case folding, no trimming); broken otherwise.
    [[nodiscard]] static SkillIntegrity of(const Skill& skill);

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] bool isBroken() const { return m_kind == Kind::broken; }
    // Empty unless broken.
    [[nodiscard]] const QString& declared() const { return m_declared; }
    [[nodiscard]] const QString& actual() const { return m_actual; }

    friend bool operator==(const SkillIntegrity&, const SkillIntegrity&) = default;

private:
    explicit SkillIntegrity(Kind kind) : m_kind(kind) {}

    Kind m_kind = Kind::absent;
    QString m_declared;
    QString m_actual;
};

} // namespace quillmar

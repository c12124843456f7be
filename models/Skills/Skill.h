#pragma once
// A skill: a named set of instructions for an agent, written as the body of a SKILL.md file,
// with optional helper files beside it. Built-in skills, catalog rows, skill packs, plugins,
// automation actions and planned session steps all carry this one record.
//
// A plain value, compared and hashed over every field; two skills with the same id but other
// text, hash or pin are different values (merging by id is the callers' business). Decoding
// needs "id" and "name" and fails on a member of the wrong type, except "files": a helper
// file that cannot be read is dropped, and a "files" member that is not a list is ignored.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

#include <QList>
#include <QString>

#include <optional>

namespace quillmar {

// One helper file of a skill, at a path relative to the skill's folder ("/" separated).
struct SkillFile {
    QString path;
    QString content;

    // Whether a helper file at `path` may be written into a worker's folder: a relative,
    // ASCII-only path, not "SKILL.md" itself, whose every "/"-separated segment is non-empty,
    // starts with a letter, digit or "_" and holds only letters, digits, "_", "." and "-".
    // That refuses "..", "." and hidden names, so nothing can land outside the skill's folder.
    [[nodiscard]] static bool isSafePath(QStringView path);

    void encode(JsonObjectWriter& out) const;
    // Both members are required.
    static SkillFile decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(SkillFile, path, content)
};

struct Skill {
    // The JSON keys, in field order; `declaredHash` is kept under "hash" and `bodyPath`
    // under "body".
    QUILLMAR_NESTED_ENUM(CodingKeys, id, name, blurb, symbol, instructions, hash, pinnedHash, extraFrontmatter,
                         files, body, category)

    // Symbol of a skill whose JSON names none.
    static constexpr QStringView kDefaultSymbol = u"book.closed";

    QString id;
    // Written as the "name" front-matter line.
    QString name;
    // One line; written as the "description" front-matter line.
    QString blurb;
    // Platform symbol image shown for the skill.
    QString symbol;
    // Markdown body of SKILL.md; empty while a body fetched on demand is still missing.
    QString instructions;
    // "sha256:<hex>" as declared by the publisher.
    std::optional<QString> declaredHash;
    // The content hash fixed by a pin.
    std::optional<QString> pinnedHash;
    // Further front-matter lines of the source SKILL.md, verbatim.
    std::optional<QString> extraFrontmatter;
    std::optional<QList<SkillFile>> files;
    // Where the catalog serves the body when it was not sent inline.
    std::optional<QString> bodyPath;
    // Slug of the shelf the skill is shown on.
    std::optional<QString> category;

    // The body still has to be fetched: a body path is known and the instructions are empty.
    [[nodiscard]] bool needsBody() const { return bodyPath.has_value() && instructions.isEmpty(); }
    // The helper files whose path `SkillFile::isSafePath` accepts, in order. Staging writes
    // only these.
    [[nodiscard]] QList<SkillFile> stageableFiles() const;
    // The SKILL.md text: front matter with the name, the description and the extra lines,
    // then the instructions exactly as they are (no newline added at the end).
    [[nodiscard]] QString skillMarkdown() const;
    // A copy whose `pinnedHash` is `hash`, or absent when `hash` is absent or empty.
    [[nodiscard]] Skill pinned(const std::optional<QString>& hash) const;
    // A copy without `pinnedHash`.
    [[nodiscard]] Skill unpinned() const { return pinned(std::nullopt); }

    void encode(JsonObjectWriter& out) const;
    static Skill decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(Skill, id, name, blurb, symbol, instructions, declaredHash, pinnedHash, extraFrontmatter,
                           files, bodyPath, category)
};

} // namespace quillmar

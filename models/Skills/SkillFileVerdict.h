#pragma once
// What one SKILL.md found in a skill pack or a plugin makes: a skill (its name, description,
// body and the front-matter lines it carries over) or nothing, with the reason it is left out.
// A file without a readable front-matter block or with a blank body is malformed; one whose
// "private" or "agent_only" value is "true", "yes" or "1" (any case), or whose body holds
// "THE-AGENT-ONLY", is private. Only scalar values count: a flag written as a list does not.
//
// Pure functions; any thread may call them.

#include "models/Coding/Hashing.h"
#include "models/Skills/SkillPack.h"

#include <QString>

#include <optional>

namespace quillmar {

struct SkillFileVerdict {
    // Set when the file yields no skill (never `collision`, which is the importer's call); the
    // other fields are then empty.
    std::optional<SkillPackExcludeReason> excluded;
    // The front matter's "name", else the fallback.
    QString name;
    // The front matter's "description" as written, else one derived from the body.
    QString description;
    // The body as parsed, untrimmed.
    QString body;
    // The front-matter lines of every key but "name", "description", "private" and
    // "agent_only"; none when nothing is left.
    std::optional<QString> extraFrontmatter;

    [[nodiscard]] bool isSkill() const { return !excluded; }

    // `text` is the file's text (an unreadable file is passed as the empty text);
    // `fallbackName` names a skill whose front matter has no name. Never throws.
    [[nodiscard]] static SkillFileVerdict evaluate(const QString& text, const QString& fallbackName);

    // A one-line description of at most 200 characters: the body's first paragraph line (not
    // a heading, quote, rule or code fence), else its first heading without the "#" marks,
    // else `fallback`; white space collapsed, and a longer line cut to 199 characters and "…".
    [[nodiscard]] static QString derivedDescription(const QString& body, const QString& fallback);

    QUILLMAR_RECORD_FIELDS(SkillFileVerdict, excluded, name, description, body, extraFrontmatter)
};

} // namespace quillmar

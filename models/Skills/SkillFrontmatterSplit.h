#pragma once
// Picks the front-matter lines of an imported SKILL.md that a skill carries over in
// `Skill::extraFrontmatter`: every line except those of the keys SKILL.md is written with
// anyway ("name", "description") and of the keys the caller leaves out. Works on the raw
// front-matter text line by line and never interprets a value; reading the file itself is
// the front-matter parser's job.
//
// Pure functions over one constant built on first use; any thread may call them.

#include <QSet>
#include <QString>

#include <optional>

namespace quillmar {

class SkillFrontmatterSplit {
public:
    SkillFrontmatterSplit() = delete;

    // {"name", "description"}: the keys `Skill::skillMarkdown` writes itself.
    [[nodiscard]] static const QSet<QString>& reservedKeys();

    // The kept lines of `rawFrontmatter` (the text between the two "---" lines), joined by
    // newlines, without blank lines at either end; none when nothing is left. A line's key
    // is the text before its first ":", trimmed of blanks and quotes and lower-cased; a line
    // of a reserved or excluded key goes, and so do the indented and blank lines after it.
    // Line breaks are read as LF or CR LF. Accepts any text.
    [[nodiscard]] static std::optional<QString> extraFrontmatter(const QString& rawFrontmatter,
                                                                 const QSet<QString>& excludedKeys = {});
};

} // namespace quillmar

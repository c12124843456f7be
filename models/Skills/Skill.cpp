/*
 * Converts skills and their helper files to and from JSON, renders a skill as markdown with a
 * frontmatter block, and selects the helper files that may be staged. Decoding keeps each
 * well-formed file row whatever its path; the path rule is applied later, in stageableFiles, so
 * code that reads the files member directly sees the unfiltered list.
 */
#include "models/Skills/Skill.h"

#include "models/Coding/Text.h"

namespace quillmar {

namespace {

using Key = Skill::CodingKeys;

// The enum value serves as an index into the raw value table, so the order of the enumerators and
// the order of the table must agree.
QStringView key(Key which)
{
    return textView(rawValuesOf<Key>()[static_cast<std::size_t>(which)]);
}

// Written out as ranges because QChar's own letter and digit tests also accept characters outside
// ASCII.
bool isAsciiLetterOrDigit(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

bool isSafeSegment(QStringView segment)
{
    // Empty segments come from a doubled or trailing slash, as in "a//b" or "a/". This test must
    // come first, since front() needs at least one character.
    if (segment.isEmpty())
        return false;
    // The stricter rule for the first character is what rejects ".", ".." and hidden names, as
    // well as names that start with a dash. Dots and dashes are fine later on, so "run-1.py"
    // passes.
    const char16_t first = segment.front().unicode();
    if (!isAsciiLetterOrDigit(first) && first != u'_')
        return false;
    for (const QChar c : segment) {
        const char16_t u = c.unicode();
        if (!isAsciiLetterOrDigit(u) && u != u'_' && u != u'.' && u != u'-')
            return false;
    }
    return true;
}

} // namespace

bool SkillFile::isSafePath(QStringView path)
{
    // The name is compared with the whole path, so only a top-level SKILL.md is refused and
    // "docs/SKILL.md" passes.
    if (path.isEmpty() || path == u"SKILL.md" || path.startsWith(u'/'))
        return false;
    // The segment rule admits ASCII only, which also covers every non-ASCII character.
    for (const QStringView segment : path.split(u'/')) {
        if (!isSafeSegment(segment))
            return false;
    }
    return true;
}

void SkillFile::encode(JsonObjectWriter& out) const
{
    out.write(u"path", path);
    out.write(u"content", content);
}

// Both members are required, so a row lacking either one fails here and is the kind of row that
// Skill::decode drops.
SkillFile SkillFile::decode(const JsonObjectReader& in)
{
    SkillFile file;
    file.path = in.required<QString>(u"path");
    file.content = in.required<QString>(u"content");
    return file;
}

// Keeps the original order and any repeated paths. A skill without files and one whose files are
// all refused both give an empty list.
QList<SkillFile> Skill::stageableFiles() const
{
    QList<SkillFile> out;
    if (!files)
        return out;
    for (const SkillFile& file : *files) {
        if (SkillFile::isSafePath(file.path))
            out.append(file);
    }
    return out;
}

QString Skill::skillMarkdown() const
{
    QString frontmatter = u"name: " + name + u"\ndescription: " + blurb;
    if (extraFrontmatter) {
        // Trimming keeps stray blank lines away from the closing fence, and extra text that is
        // only whitespace adds no line at all.
        const QString extra = text::trimmed(*extraFrontmatter);
        if (!extra.isEmpty())
            frontmatter += u'\n' + extra;
    }
    return u"---\n" + frontmatter + u"\n---\n\n" + instructions;
}

// Leaves this skill unchanged and returns a copy. An empty hash counts as none, so passing one
// clears an existing pin.
Skill Skill::pinned(const std::optional<QString>& hash) const
{
    Skill copy = *this;
    copy.pinnedHash = hash && !hash->isEmpty() ? hash : std::nullopt;
    return copy;
}

void Skill::encode(JsonObjectWriter& out) const
{
    out.write(key(Key::id), id);
    out.write(key(Key::name), name);
    out.write(key(Key::blurb), blurb);
    out.write(key(Key::symbol), symbol);
    out.write(key(Key::instructions), instructions);
    // The stored key and the member differ in name here, and again for body and bodyPath. The
    // decoder has to use the same pairs.
    out.write(key(Key::hash), declaredHash);
    out.write(key(Key::pinnedHash), pinnedHash);
    out.write(key(Key::extraFrontmatter), extraFrontmatter);
    out.write(key(Key::files), files);
    out.write(key(Key::body), bodyPath);
    out.write(key(Key::category), category);
}

Skill Skill::decode(const JsonObjectReader& in)
{
    Skill skill;
    // Only id and name are required. A missing blurb or instructions becomes empty text, and a
    // missing symbol becomes the default, which encoding then writes out explicitly.
    skill.id = in.required<QString>(key(Key::id));
    skill.name = in.required<QString>(key(Key::name));
    skill.blurb = in.defaulted<QString>(key(Key::blurb), QString());
    skill.symbol = in.defaulted<QString>(key(Key::symbol), kDefaultSymbol.toString());
    skill.instructions = in.defaulted<QString>(key(Key::instructions), QString());
    skill.declaredHash = in.optional<QString>(key(Key::hash));
    skill.pinnedHash = in.optional<QString>(key(Key::pinnedHash));
    skill.extraFrontmatter = in.optional<QString>(key(Key::extraFrontmatter));
    // Helper files are read row by row: a bad row is dropped, and a member that is no list
    // at all leaves the skill without files rather than failing it.
    skill.files = in.lenientList<SkillFile>(key(Key::files));
    skill.bodyPath = in.optional<QString>(key(Key::body));
    skill.category = in.optional<QString>(key(Key::category));
    return skill;
}

} // namespace quillmar

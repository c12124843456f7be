/*
 * Checks the Skill record from JSON to the markdown text written for an agent. The decoding tests
 * separate the strict members from the file list, where bad entries are dropped without failing
 * the skill. Later tests cover equality and hashing, the rule for when a body still has to be
 * loaded, the layout of the markdown, and the path rule that decides which helper files may be
 * staged. Unsafe paths survive decoding and encoding; they are filtered out only when stageable
 * files are asked for.
 */
#include "models/Skills/Skill.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;

namespace {

// The initialiser is positional, so it depends on the order in which Skill declares its members.
// Every optional is filled, which lets the tests below notice one that is lost or reset. The
// second file has an unsafe path on purpose: the record must carry it unchanged.
Skill fullSkill()
{
    return Skill{u"tdd"_qs,
                 u"Test first"_qs,
                 u"Write the failing test before the fix."_qs,
                 u"checkmark.seal"_qs,
                 u"# Steps\n\n1. Red\n2. Green\n"_qs,
                 u"sha256:abc"_qs,
                 u"sha256:def"_qs,
                 u"license: MIT"_qs,
                 QList<SkillFile>{{u"scripts/run.sh"_qs, u"#!/bin/sh\n"_qs}, {u"../escape"_qs, u"x"_qs}},
                 u"skills/tdd/SKILL.md"_qs,
                 u"engineering"_qs};
}

TEST(Skill, MinimalObjectTakesDefaultsAndWritesOnlyTheFiveKeys)
{
    const auto skill = decodeJson<Skill>(R"({"id":"tdd","name":"Test first"})");
    // Only the symbol has a default that isn't empty. Blurb and instructions become empty strings,
    // and the six optional members stay absent.
    EXPECT_EQ(skill, (Skill{u"tdd"_qs, u"Test first"_qs, QString(), u"book.closed"_qs, QString(), std::nullopt, std::nullopt,
                            std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
    // Defaulted members are written even when the input lacked them, while absent optionals are
    // left out. The keys come out in alphabetical order.
    EXPECT_EQ(encodeJson(skill),
              QByteArray(R"({"blurb":"","id":"tdd","instructions":"","name":"Test first","symbol":"book.closed"})"));

    // Null is read as missing for every defaulted or optional member.
    const auto nulls = decodeJson<Skill>(R"({"id":"tdd","name":"Test first","blurb":null,"symbol":null,)"
                                         R"("instructions":null,"hash":null,"pinnedHash":null,"extraFrontmatter":null,)"
                                         R"("files":null,"body":null,"category":null})");
    EXPECT_EQ(nulls, skill);
}

TEST(Skill, RoundTripsEveryFieldUnderItsOwnKey)
{
    const Skill skill = fullSkill();
    const QJsonObject json = toJson(skill).toObject();
    EXPECT_EQ(json.value(u"hash").toString(), u"sha256:abc"_qs);
    EXPECT_EQ(json.value(u"body").toString(), u"skills/tdd/SKILL.md"_qs);
    // Two fields have JSON keys that differ from their C++ names: declaredHash is stored as hash
    // and bodyPath as body.
    EXPECT_FALSE(json.contains(u"declaredHash") || json.contains(u"bodyPath"));
    EXPECT_EQ(json.keys().size(), 11);
    EXPECT_EQ(fromJson<Skill>(json), skill);
    EXPECT_EQ(qHash(fromJson<Skill>(json)), qHash(skill));

    // The field names are not keys: "declaredHash" and "bodyPath" are ignored.
    const auto renamed = decodeJson<Skill>(R"({"id":"a","name":"A","declaredHash":"sha256:1","bodyPath":"x"})");
    EXPECT_FALSE(renamed.declaredHash || renamed.bodyPath);

    // This list follows the order of the enumerators, unlike the keys of a QJsonObject, which are
    // sorted.
    QStringList keys;
    for (const Skill::CodingKeys key : allCases<Skill::CodingKeys>())
        keys.append(rawValue(key));
    EXPECT_EQ(keys, QStringList({u"id"_qs, u"name"_qs, u"blurb"_qs, u"symbol"_qs, u"instructions"_qs, u"hash"_qs,
                                 u"pinnedHash"_qs, u"extraFrontmatter"_qs, u"files"_qs, u"body"_qs, u"category"_qs}));
}

TEST(Skill, DecodingFailsOnIdentityOrWrongTypesButNotOnFiles)
{
    // Id and name must be present and not null. The other members here may be missing, but a value
    // of the wrong type throws; nothing is converted, so the number 7 does not become a name. A
    // top-level value that isn't an object fails too.
    const QByteArray failing[] = {
        R"({"name":"A"})",
        R"({"id":"a"})",
        R"({"id":null,"name":"A"})",
        R"({"id":"a","name":7})",
        R"({"id":"a","name":"A","blurb":1})",
        R"({"id":"a","name":"A","symbol":true})",
        R"({"id":"a","name":"A","instructions":[]})",
        R"({"id":"a","name":"A","hash":{}})",
        R"({"id":"a","name":"A","pinnedHash":2})",
        R"({"id":"a","name":"A","extraFrontmatter":false})",
        R"({"id":"a","name":"A","body":3})",
        R"({"id":"a","name":"A","category":["x"]})",
        R"("a skill")",
    };
    for (const QByteArray& json : failing)
        EXPECT_THROW((void)decodeJson<Skill>(json), DecodingError) << json.toStdString();

    // Of the five entries only the first has both a path and a content of type string. The others
    // (no content, a bare string, null, a numeric path) are skipped one by one.
    const auto oneGood = decodeJson<Skill>(
        R"({"id":"a","name":"A","files":[{"path":"x.md","content":"x"},{"path":"y.md"},"z",null,{"path":1,"content":"c"}]})");
    EXPECT_EQ(oneGood.files, (QList<SkillFile>{{u"x.md"_qs, u"x"_qs}}));

    // A files value that is not a list reads as absent, and the rest of the skill is kept.
    const auto unreadable = decodeJson<Skill>(R"({"id":"a","name":"A","blurb":"kept","files":"x.md"})");
    EXPECT_FALSE(unreadable.files.has_value());
    EXPECT_EQ(unreadable.blurb, u"kept"_qs);

    // An empty list is not the same as no list: it stays present and is written back as an empty
    // array.
    const auto empty = decodeJson<Skill>(R"({"id":"a","name":"A","files":[]})");
    ASSERT_TRUE(empty.files.has_value());
    EXPECT_TRUE(empty.files->isEmpty());
    EXPECT_EQ(toJson(empty).toObject().value(u"files"), QJsonValue(QJsonArray{}));
}

TEST(Skill, ListOfLenientRowsLosesOnlyTheBadSkill)
{
    // The middle entry has no name and would throw if decoded alone. The lenient reader drops just
    // that row, and a and c keep their order.
    const QJsonObject catalog{
        {u"skills"_qs, QJsonArray{QJsonObject{{u"id"_qs, u"a"_qs}, {u"name"_qs, u"A"_qs}}, QJsonObject{{u"id"_qs, u"b"_qs}},
                                 QJsonObject{{u"id"_qs, u"c"_qs}, {u"name"_qs, u"C"_qs}}}}};
    const CodingContext context;
    const QList<Skill> skills = JsonObjectReader(catalog, context).lenientListOrEmpty<Skill>(u"skills");
    ASSERT_EQ(skills.size(), 2);
    EXPECT_EQ(skills.at(0).id, u"a"_qs);
    EXPECT_EQ(skills.at(1).id, u"c"_qs);
}

TEST(Skill, EveryFieldTakesPartInEqualityAndHash)
{
    const Skill base = fullSkill();
    QList<Skill> changed;
    // Eleven fields need thirteen copies because files is changed in three ways: reordered,
    // removed and emptied.
    for (int i = 0; i < 13; ++i)
        changed.append(base);
    changed[0].id = u"tdd2"_qs;
    changed[1].name = u"Other"_qs;
    changed[2].blurb.clear();
    changed[3].symbol = u"book.closed"_qs;
    changed[4].instructions += u'\n';
    changed[5].declaredHash.reset();
    changed[6].pinnedHash = u"sha256:000"_qs;
    changed[7].extraFrontmatter = QString();
    // Swapping two files changes no content, so this shows that their order counts.
    changed[8].files->swapItemsAt(0, 1);
    changed[9].files.reset();
    changed[10].bodyPath = QString();
    changed[11].category.reset();
    changed[12].files = QList<SkillFile>{};
    for (const Skill& skill : changed) {
        EXPECT_NE(skill, base);
        EXPECT_NE(qHash(skill), qHash(base));
    }
    // Both differ from the base, but they must also differ from each other, since absent and empty
    // files are distinct states.
    EXPECT_NE(changed[9], changed[12]);
    EXPECT_NE(qHash(changed[9]), qHash(changed[12]));
}

TEST(Skill, NeedsBodyOnlyWithABodyPathAndNoInstructions)
{
    Skill skill = fullSkill();
    EXPECT_FALSE(skill.needsBody());
    skill.instructions.clear();
    EXPECT_TRUE(skill.needsBody());
    // What counts is that a body path is present, not what it says: an empty path still asks for a
    // body, and only reset() ends that.
    skill.bodyPath = QString();
    EXPECT_TRUE(skill.needsBody());
    skill.bodyPath.reset();
    EXPECT_FALSE(skill.needsBody());
}

TEST(Skill, SkillMarkdownText)
{
    Skill skill = fullSkill();
    // The extra text is trimmed at both ends, losing the blank lines and the two leading spaces,
    // while the line break between its two entries stays. It follows the description inside the
    // front matter.
    skill.extraFrontmatter = u"\n  license: MIT\nallowed-tools: Bash\n\n"_qs;
    EXPECT_EQ(skill.skillMarkdown(), u"---\nname: Test first\ndescription: Write the failing test before the fix.\n"
                                       u"license: MIT\nallowed-tools: Bash\n---\n\n# Steps\n\n1. Red\n2. Green\n"_qs);

    // Blank extra lines add nothing; the text ends where the instructions end.
    for (const std::optional<QString>& extra : {std::optional<QString>(), std::optional(u" \n\t\n"_qs), std::optional(QString())}) {
        skill.extraFrontmatter = extra;
        skill.instructions = u"Body"_qs;
        EXPECT_EQ(skill.skillMarkdown(), u"---\nname: Test first\ndescription: Write the failing test before the fix.\n---\n\nBody"_qs);
    }

    // Name and description are written as they are, unquoted.
    const Skill plain{u"x"_qs, u"a: b"_qs, u"\"quoted\""_qs, QString(), QString(), {}, {}, {}, {}, {}, {}};
    // With no instructions the text still ends with the blank line after the closing dashes.
    EXPECT_EQ(plain.skillMarkdown(), u"---\nname: a: b\ndescription: \"quoted\"\n---\n\n"_qs);
}

TEST(Skill, HelperFilePathRule)
{
    // Each part between slashes must start with an ASCII letter, digit or underscore and go on
    // with those, dots or hyphens. That rules out empty parts, dot and dot-dot, hidden names and
    // names that look like options. SKILL.md is refused at the top level only, where it would take
    // the place of the skill's own file; docs/SKILL.md is accepted.
    const std::pair<const char*, bool> cases[] = {
        {"scripts/run.sh", true},
        {"ref/v1.2-final.md", true},
        {"_private/_x", true},
        {"9lives.txt", true},
        {"docs/SKILL.md", true},
        {"README", true},
        {"", false},
        {"SKILL.md", false},
        {"/etc/passwd", false},
        {"a//b", false},
        {"a/", false},
        {"..", false},
        {"../x", false},
        {"a/../b", false},
        {".", false},
        {"./a", false},
        {"a/.", false},
        {".env", false},
        {"a/.hidden", false},
        {"-rf", false},
        {"my file.md", false},
        {"a\\b", false},
        {"r\xC3\xA9sum\xC3\xA9.md", false},
        {"caf\xC3\xA9/x", false},
        {"a:b", false},
        {"a\nb", false},
    };
    // The escaped bytes in the table are UTF-8, so the paths must go through fromUtf8 for the
    // accented letters to reach the check as single characters.
    for (const auto& [path, safe] : cases)
        EXPECT_EQ(SkillFile::isSafePath(QString::fromUtf8(path)), safe) << path;

    // A full-width solidus is not a separator, and is refused as non-ASCII.
    EXPECT_FALSE(SkillFile::isSafePath(QStringLiteral("a\uFF0F..")));
}

TEST(Skill, StageableFilesKeepSafePathsInOrder)
{
    Skill skill = fullSkill();
    skill.files = QList<SkillFile>{{u"b.md"_qs, u"1"_qs}, {u"../up"_qs, u"2"_qs}, {u"SKILL.md"_qs, u"3"_qs},
                                   {u"a/c.md"_qs, u"4"_qs}, {u".git/config"_qs, u"5"_qs}};
    // The result follows the list and is not sorted, so b.md stays ahead of a/c.md.
    EXPECT_EQ(skill.stageableFiles(), (QList<SkillFile>{{u"b.md"_qs, u"1"_qs}, {u"a/c.md"_qs, u"4"_qs}}));
    skill.files.reset();
    EXPECT_TRUE(skill.stageableFiles().isEmpty());
}

} // namespace

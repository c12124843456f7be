#include "models/Skills/Skill.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;

namespace {

QString q(const char* text) { return QString::fromUtf8(text); }

Skill fullSkill()
{
    return Skill{q("tdd"),
                 q("Test first"),
                 q("Write the failing test before the fix."),
                 q("checkmark.seal"),
                 q("# Steps\n\n1. Red\n2. Green\n"),
                 q("sha256:abc"),
                 q("sha256:def"),
                 q("license: MIT"),
                 QList<SkillFile>{{q("scripts/run.sh"), q("#!/bin/sh\n")}, {q("../escape"), q("x")}},
                 q("skills/tdd/SKILL.md"),
                 q("engineering")};
}

TEST(Skill, MinimalObjectTakesDefaultsAndWritesOnlyTheFiveKeys)
{
    const auto skill = decodeJson<Skill>(R"({"id":"tdd","name":"Test first"})");
    EXPECT_EQ(skill, (Skill{q("tdd"), q("Test first"), QString(), q("book.closed"), QString(), std::nullopt, std::nullopt,
                            std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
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
    EXPECT_EQ(json.value(u"hash").toString(), q("sha256:abc"));
    EXPECT_EQ(json.value(u"body").toString(), q("skills/tdd/SKILL.md"));
    EXPECT_FALSE(json.contains(u"declaredHash") || json.contains(u"bodyPath"));
    EXPECT_EQ(json.keys().size(), 11);
    EXPECT_EQ(fromJson<Skill>(json), skill);
    EXPECT_EQ(qHash(fromJson<Skill>(json)), qHash(skill));

    // The field names are not keys: "declaredHash" and "bodyPath" are ignored.
    const auto renamed = decodeJson<Skill>(R"({"id":"a","name":"A","declaredHash":"sha256:1","bodyPath":"x"})");
    EXPECT_FALSE(renamed.declaredHash || renamed.bodyPath);

    QStringList keys;
    for (const Skill::CodingKeys key : allCases<Skill::CodingKeys>())
        keys.append(rawValue(key));
    EXPECT_EQ(keys, QStringList({q("id"), q("name"), q("blurb"), q("symbol"), q("instructions"), q("hash"),
                                 q("pinnedHash"), q("extraFrontmatter"), q("files"), q("body"), q("category")}));
}

TEST(Skill, DecodingFailsOnIdentityOrWrongTypesButNotOnFiles)
{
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

    const auto oneGood = decodeJson<Skill>(
        R"({"id":"a","name":"A","files":[{"path":"x.md","content":"x"},{"path":"y.md"},"z",null,{"path":1,"content":"c"}]})");
    EXPECT_EQ(oneGood.files, (QList<SkillFile>{{q("x.md"), q("x")}}));

    const auto unreadable = decodeJson<Skill>(R"({"id":"a","name":"A","blurb":"kept","files":"x.md"})");
    EXPECT_FALSE(unreadable.files.has_value());
    EXPECT_EQ(unreadable.blurb, q("kept"));

    const auto empty = decodeJson<Skill>(R"({"id":"a","name":"A","files":[]})");
    ASSERT_TRUE(empty.files.has_value());
    EXPECT_TRUE(empty.files->isEmpty());
    EXPECT_EQ(toJson(empty).toObject().value(u"files"), QJsonValue(QJsonArray{}));
}

TEST(Skill, ListOfLenientRowsLosesOnlyTheBadSkill)
{
    const QJsonObject catalog{
        {q("skills"), QJsonArray{QJsonObject{{q("id"), q("a")}, {q("name"), q("A")}}, QJsonObject{{q("id"), q("b")}},
                                 QJsonObject{{q("id"), q("c")}, {q("name"), q("C")}}}}};
    const CodingContext context;
    const QList<Skill> skills = JsonObjectReader(catalog, context).lenientListOrEmpty<Skill>(u"skills");
    ASSERT_EQ(skills.size(), 2);
    EXPECT_EQ(skills.at(0).id, q("a"));
    EXPECT_EQ(skills.at(1).id, q("c"));
}

TEST(Skill, EveryFieldTakesPartInEqualityAndHash)
{
    const Skill base = fullSkill();
    QList<Skill> changed;
    for (int i = 0; i < 13; ++i)
        changed.append(base);
    changed[0].id = q("tdd2");
    changed[1].name = q("Other");
    changed[2].blurb.clear();
    changed[3].symbol = q("book.closed");
    changed[4].instructions += u'\n';
    changed[5].declaredHash.reset();
    changed[6].pinnedHash = q("sha256:000");
    changed[7].extraFrontmatter = QString();
    changed[8].files->swapItemsAt(0, 1);
    changed[9].files.reset();
    changed[10].bodyPath = QString();
    changed[11].category.reset();
    changed[12].files = QList<SkillFile>{};
    for (const Skill& skill : changed) {
        EXPECT_NE(skill, base);
        EXPECT_NE(qHash(skill), qHash(base));
    }
    EXPECT_NE(changed[9], changed[12]);
    EXPECT_NE(qHash(changed[9]), qHash(changed[12]));
}

TEST(Skill, NeedsBodyOnlyWithABodyPathAndNoInstructions)
{
    Skill skill = fullSkill();
    EXPECT_FALSE(skill.needsBody());
    skill.instructions.clear();
    EXPECT_TRUE(skill.needsBody());
    skill.bodyPath = QString();
    EXPECT_TRUE(skill.needsBody());
    skill.bodyPath.reset();
    EXPECT_FALSE(skill.needsBody());
}

TEST(Skill, SkillMarkdownText)
{
    Skill skill = fullSkill();
    skill.extraFrontmatter = q("\n  license: MIT\nallowed-tools: Bash\n\n");
    EXPECT_EQ(skill.skillMarkdown(), q("---\nname: Test first\ndescription: Write the failing test before the fix.\n"
                                       "license: MIT\nallowed-tools: Bash\n---\n\n# Steps\n\n1. Red\n2. Green\n"));

    // Blank extra lines add nothing; the text ends where the instructions end.
    for (const std::optional<QString>& extra : {std::optional<QString>(), std::optional(q(" \n\t\n")), std::optional(QString())}) {
        skill.extraFrontmatter = extra;
        skill.instructions = q("Body");
        EXPECT_EQ(skill.skillMarkdown(), q("---\nname: Test first\ndescription: Write the failing test before the fix.\n---\n\nBody"));
    }

    // Name and description are written as they are, unquoted.
    const Skill plain{q("x"), q("a: b"), q("\"quoted\""), QString(), QString(), {}, {}, {}, {}, {}, {}};
    EXPECT_EQ(plain.skillMarkdown(), q("---\nname: a: b\ndescription: \"quoted\"\n---\n\n"));
}

TEST(Skill, HelperFilePathRule)
{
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
    for (const auto& [path, safe] : cases)
        EXPECT_EQ(SkillFile::isSafePath(q(path)), safe) << path;

    // A full-width solidus is not a separator, and is refused as non-ASCII.
    EXPECT_FALSE(SkillFile::isSafePath(QStringLiteral("a\uFF0F..")));
}

TEST(Skill, StageableFilesKeepSafePathsInOrder)
{
    Skill skill = fullSkill();
    skill.files = QList<SkillFile>{{q("b.md"), q("1")}, {q("../up"), q("2")}, {q("SKILL.md"), q("3")},
                                   {q("a/c.md"), q("4")}, {q(".git/config"), q("5")}};
    EXPECT_EQ(skill.stageableFiles(), (QList<SkillFile>{{q("b.md"), q("1")}, {q("a/c.md"), q("4")}}));
    skill.files.reset();
    EXPECT_TRUE(skill.stageableFiles().isEmpty());
}

} // namespace

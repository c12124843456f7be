/*
 * Holds the built-in skill catalogue to its expected content: the metadata of each entry in list
 * order, the phrases its instructions must keep, and exact lookup by id. The first test reads the
 * whole list and passes it through SkillCategory::grouped, so a changed category shows up there as
 * well. The other two go through builtInSkill, and the last ties that lookup back to the list.
 * Adding, removing or reordering a skill means changing the rows here too.
 */
#include "models/Skills/SkillCatalog.h"
#include "models/Skills/SkillCategory.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;

TEST(SkillCatalog, TheNineBuiltInSkills)
{
    struct Row {
        const char* id;
        const char* name;
        const char* blurb;
        const char* symbol;
        const char* category;
    };
    // Rows stand in catalogue order, because they are matched to the skills by index. A null
    // category means the skill must have none.
    const Row rows[] = {
        {"quillmar-result", "Structured result", "End runs with a machine-readable result block.", "curlybraces",
         nullptr},
        {"document-pipeline", "Document pipeline",
         "Extract a validated, provenance-tagged record from documents in /app/inbox.", "doc.text.magnifyingglass",
         nullptr},
        {"capture-ingestion", "Capture ingestion",
         "Organize a capture collection into a capture-manifest@1: groups, duplicates, best shots.",
         "square.stack.3d.up", nullptr},
        {"clean-pr", "Open a clean PR", "Small, well-described pull requests.", "arrow.triangle.pull",
         "software-development"},
        {"tdd", "Test-driven", "Write a failing test first, then the code.", "checkmark.seal",
         "software-development"},
        {"conventional-commits", "Conventional commits", "feat/fix/chore commit messages.", "text.badge.checkmark",
         "software-development"},
        {"code-review", "Careful review", "Review for correctness first.", "eye", "software-development"},
        {"ship-checklist", "Deploy checklist", "Verify before you ship.", "airplane.departure",
         "software-development"},
        {"concise-writing", "Concise writing", "Clear, plain, no fluff.", "text.alignleft", "productivity"},
    };
    const QList<Skill>& skills = SkillCatalog::builtInSkills();
    // Must be an ASSERT: the loop indexes rows by the skills' count, and a longer catalogue would
    // read past the end of the array.
    ASSERT_EQ(skills.size(), std::size(rows));
    for (qsizetype i = 0; i < skills.size(); ++i) {
        const Skill& skill = skills[i];
        const Row& row = rows[i];
        // The checks below run on the same lines for every skill; the trace adds the id to a
        // failure message so that it tells which skill broke.
        SCOPED_TRACE(row.id);
        EXPECT_EQ(skill.id, QString::fromUtf8(row.id));
        EXPECT_EQ(skill.name, QString::fromUtf8(row.name));
        EXPECT_EQ(skill.blurb, QString::fromUtf8(row.blurb));
        EXPECT_EQ(skill.symbol, QString::fromUtf8(row.symbol));
        // The null test keeps "no category" apart from an empty one: QString::fromUtf8 turns a
        // null pointer into a null string, which would still fill the optional.
        EXPECT_EQ(skill.category, row.category ? std::optional(QString::fromUtf8(row.category)) : std::nullopt);
        // These are optionals, so the check is for presence: a field set to an empty string or an
        // empty list fails as well.
        EXPECT_FALSE(skill.declaredHash || skill.pinnedHash || skill.extraFrontmatter || skill.files ||
                     skill.bodyPath);
        EXPECT_FALSE(skill.instructions.isEmpty());
    }
    // The same list every time.
    EXPECT_EQ(&SkillCatalog::builtInSkills(), &skills);

    // One productivity skill, five for software development and the three rows without a category
    // make up the nine. The group without a category comes last, although its skills open the
    // catalogue.
    const auto groups = SkillCategory::grouped(skills);
    ASSERT_EQ(groups.size(), 3);
    EXPECT_EQ(groups[0].first.slug, u"productivity"_qs);
    EXPECT_EQ(groups[0].second.size(), 1);
    EXPECT_EQ(groups[1].first.slug, u"software-development"_qs);
    EXPECT_EQ(groups[1].second.size(), 5);
    EXPECT_EQ(groups[2].first, SkillCategory::other());
    EXPECT_EQ(groups[2].second.size(), 3);
}

TEST(SkillCatalog, InstructionsCarryTheirPoints)
{
    // Each phrase is a case-sensitive substring of the instructions. The text around it may be
    // reworded freely, but changing a command, path, field name or limit listed here fails the
    // test. A longer phrase also fixes order and punctuation: the commit types must appear as that
    // one comma-separated run.
    const std::pair<const char*, std::vector<const char*>> cases[] = {
        {"quillmar-result",
         {"```quillmar-result", "exactly once", "under 2 KB", "verified", "Never wrap it in another fence",
          "leave the block out entirely", "\"amount\"", "\"vendor\"", "\"status\"", "numbers as numbers",
          "no comments"}},
        {"document-pipeline",
         {"leafmill", "/usr/local/bin/leafmill", "/opt/quillmar/pipeline", "README prevails", "/app/inbox",
          "/opt/quillmar/goldens", "generate", "probe", "has_text_layer", "ocr_route", "parse", "bbox", "confidence",
          "schema", "invoice@1", "validate --schema <id> <record.json>", "At most 3 attempts",
          "classification_confidence", "never borrow or invent", "```quillmar-result", "exactly once",
          "`provenance`", "[left, top, right, bottom]"}},
        {"capture-ingestion",
         {"/app/inbox", "_collection.json", "QUILLMAR_CAPABILITY_URL", "QUILLMAR_INGEST_TOKEN", "\"balanced\"",
          "\"mediaPaths\"", "Authorization", "Bearer", "`resolved`", "vision.semantic", "vision.classify",
          "vision.caption", "vision.extract", "curl", "do not guess at pixels", "capture-manifest@1", "`best`",
          "`duplicates`", "Nothing is deleted", "`tags`", "`timeline`", "capturedStart", "capturedEnd",
          "```quillmar-result", "exactly once", "Never invent assets or metadata"}},
        {"clean-pr", {"one logical change", "imperative title", "test plan", "risks", "secrets"}},
        {"tdd", {"failing test", "right reason", "least code", "green", "characterization tests", "error paths"}},
        {"conventional-commits",
         {"type(scope): summary", "feat, fix, docs, style, refactor, perf, test, build, ci, chore", "72 characters",
          "no trailing period", "breaking changes"}},
        {"code-review",
         {"Correctness", "Security", "injection", "Clarity", "risky paths", "file and line", "praise"}},
        {"ship-checklist",
         {"build passes", "lint is clean", "migrations", "reversible", "secrets", "roll-back plan", "announced",
          "logs and metrics"}},
        {"concise-writing", {"active voice", "concrete nouns", "point first", "hedging", "Examples"}},
    };
    // A missing skill ends the test, since the optional is dereferenced next. A missing phrase is
    // only recorded, so one run reports every phrase that was lost.
    for (const auto& [id, phrases] : cases) {
        const std::optional<Skill> skill = SkillCatalog::builtInSkill(QString::fromUtf8(id));
        ASSERT_TRUE(skill) << id;
        for (const char* phrase : phrases)
            EXPECT_TRUE(skill->instructions.contains(QString::fromUtf8(phrase))) << id << ": " << phrase;
    }
}

TEST(SkillCatalog, LookupIsExact)
{
    const std::optional<Skill> result = SkillCatalog::builtInSkill(u"quillmar-result");
    ASSERT_TRUE(result);
    // Compares the whole skill, not just the id, and depends on "quillmar-result" staying first in
    // the list.
    EXPECT_EQ(*result, SkillCatalog::builtInSkills().constFirst());
    // Neither letter case nor a trailing blank is forgiven, and an empty id finds nothing instead
    // of falling back to some default skill.
    EXPECT_EQ(SkillCatalog::builtInSkill(u"Quillmar-Result"), std::nullopt);
    EXPECT_EQ(SkillCatalog::builtInSkill(u""), std::nullopt);
    EXPECT_EQ(SkillCatalog::builtInSkill(u"quillmar-result "), std::nullopt);
}

// Every member of the skill records counts for equality, hashing and the JSON form.

#include "models/Skills/Skill.h"
#include "models/Skills/SkillPin.h"

#include "TestText.h"
#include "RecordChecks.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::tests;

namespace {

// Leaves the hashes, files, body path and category unset, so a row that sets one of them is a
// change against this start.
Skill sampleSkill()
{
    Skill skill;
    skill.id = q("tdd");
    skill.name = q("Test first");
    skill.blurb = q("Write the test before the code");
    skill.symbol = q("checkmark");
    skill.instructions = q("# Steps\n1. Red\n2. Green");
    return skill;
}

TEST(SkillFields, SkillsAndTheirFiles)
{
    // A row names one member and gives it a value other than the sample's; an edit that wrote the
    // old value back would test nothing.
    checkFieldChanges<SkillFile>(SkillFile{q("scripts/run.sh"), q("echo hi")}, {
        {"path", [](SkillFile& f) { f.path = q("scripts/other.sh"); }},
        {"content", [](SkillFile& f) { f.content = q("echo bye"); }},
    });

    Skill sample = sampleSkill();
    // One file has to be present, since a later row writes to (*s.files)[0]. Another row clears
    // files before that, so the rows hold only if every edit gets its own copy of the sample. A
    // missing list and an empty one count as two different values.
    sample.files = QList<SkillFile>{SkillFile{q("a.txt"), q("A")}};
    checkFieldChanges<Skill>(sample, {
        {"id", [](Skill& s) { s.id = q("review"); }},
        {"name", [](Skill& s) { s.name = q("Review"); }},
        {"blurb", [](Skill& s) { s.blurb = q("Read it twice"); }},
        {"symbol", [](Skill& s) { s.symbol = q("eye"); }},
        {"instructions", [](Skill& s) { s.instructions += q("\n3. Refactor"); }},
        {"declaredHash", [](Skill& s) { s.declaredHash = q("sha256:abc"); }},
        {"pinnedHash", [](Skill& s) { s.pinnedHash = q("sha256:def"); }},
        {"extraFrontmatter", [](Skill& s) { s.extraFrontmatter = q("license: MIT"); }},
        {"files", [](Skill& s) { s.files = std::nullopt; }},
        {"a file's content", [](Skill& s) { (*s.files)[0].content = q("B"); }},
        {"bodyPath", [](Skill& s) { s.bodyPath = q("skills/tdd/SKILL.md"); }},
        {"category", [](Skill& s) { s.category = q("testing"); }},
        {"no files rather than none", [](Skill& s) { s.files = QList<SkillFile>{}; }},
    });
}

TEST(SkillFields, Pins)
{
    // A pin built from a skill keeps a copy of it, which the last row reaches through p.skill.
    // That row edits the copy alone and leaves the pin's hash as it was, so the copy must count by
    // itself.
    checkFieldChanges<SkillPin>(SkillPin(sampleSkill(), sampleDate()), {
        {"skillID", [](SkillPin& p) { p.skillID = q("review"); }},
        {"hash", [](SkillPin& p) { p.hash = q("sha256:0000"); }},
        {"pinnedAt", [](SkillPin& p) { p.pinnedAt = sampleDate(1); }},
        {"skill", [](SkillPin& p) { p.skill = std::nullopt; }},
        {"the pinned skill's text", [](SkillPin& p) { p.skill->instructions += u'!'; }},
    });
}

} // namespace

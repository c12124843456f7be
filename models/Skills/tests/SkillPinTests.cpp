/*
 * Checks SkillPin, a record that ties a skill's id to a content hash, a pin time and an optional
 * copy of the skill. The tests build a pin from a skill that already carries a pinned hash, so
 * they can see that the stored copy loses that one field and keeps the rest. They then follow the
 * pin through JSON and back, through the defaults for missing members and the inputs that must
 * throw, and end with equality and qHash.
 */
#include "models/Skills/SkillPin.h"

#include "models/Skills/SkillContentHash.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;

namespace {

// Both hashes are set, and to different texts, so a test can tell whether the declared one or the
// pinned one was dropped.
Skill pinnableSkill()
{
    return Skill{.id = u"clean-pr"_qs,
                 .name = u"Clean PR"_qs,
                 .blurb = u"Small, reviewable pull requests."_qs,
                 .symbol = u"arrow.triangle.pull"_qs,
                 .instructions = u"Keep each change small."_qs,
                 .declaredHash = u"sha256:declared"_qs,
                 .pinnedHash = u"sha256:earlier"_qs,
                 .extraFrontmatter = std::nullopt,
                 .files = std::nullopt,
                 .bodyPath = std::nullopt,
                 .category = u"engineering"_qs};
}

} // namespace

TEST(SkillPin, MadeFromASkillKeepsACopyWithoutItsPin)
{
    const Skill skill = pinnableSkill();
    const Date at = Date::fromUnixSeconds(1'700'000'000);
    const SkillPin pin(skill, at);
    EXPECT_EQ(pin.skillID, u"clean-pr"_qs);
    EXPECT_EQ(pin.hash, SkillContentHash::of(skill));
    EXPECT_TRUE(SkillContentHash::isWellFormed(pin.hash));
    EXPECT_EQ(pin.pinnedAt, at);
    ASSERT_TRUE(pin.skill);
    EXPECT_FALSE(pin.skill->pinnedHash);
    EXPECT_EQ(*pin.skill, skill.unpinned());
    EXPECT_EQ(pin.skill->declaredHash, skill.declaredHash) << "only the pinned hash is removed";
}

TEST(SkillPin, PinnedAndUnpinnedCopies)
{
    const Skill skill = pinnableSkill();
    EXPECT_EQ(skill.pinned(u"sha256:new"_qs).pinnedHash, u"sha256:new"_qs);
    // A null string counts as no pin, just like nullopt; it must not leave a present but empty
    // hash behind.
    EXPECT_FALSE(skill.pinned(QString()).pinnedHash);
    EXPECT_FALSE(skill.pinned(std::nullopt).pinnedHash);
    EXPECT_FALSE(skill.unpinned().pinnedHash);

    Skill rest = skill.pinned(u"sha256:new"_qs);
    // Putting the old pin back cancels the one intended difference, so the comparison below covers
    // all the other fields at once.
    rest.pinnedHash = skill.pinnedHash;
    EXPECT_EQ(rest, skill) << "every other field unchanged";
}

TEST(SkillPin, JsonFormDefaultsAndFailures)
{
    const SkillPin pin(pinnableSkill(), Date::fromUnixSeconds(1'700'000'000));
    const QJsonObject written = toJson(pin, DateForm::iso8601Seconds).toObject();
    // QJsonObject returns its keys sorted, so this list is alphabetical and not in field order.
    EXPECT_EQ(written.keys(), (QStringList{u"hash"_qs, u"pinnedAt"_qs, u"skill"_qs, u"skillID"_qs}));
    EXPECT_EQ(written.value(u"pinnedAt").toString(), u"2023-11-14T22:13:20Z"_qs);
    EXPECT_FALSE(written.value(u"skill").toObject().contains(u"pinnedHash"));
    EXPECT_EQ(fromJson<SkillPin>(written, DateForm::iso8601Seconds), pin);

    SkillPin bare = pin;
    bare.skill = std::nullopt;
    EXPECT_FALSE(toJson(bare).toObject().contains(u"skill"));

    // Only the id and the hash are required. A missing pin time becomes second 0 of the Unix
    // epoch, and a missing skill stays absent.
    const auto minimal = decodeJson<SkillPin>(R"({"skillID":"tdd","hash":"sha256:ab"})");
    EXPECT_EQ(minimal, (SkillPin(u"tdd"_qs, u"sha256:ab"_qs, Date::fromUnixSeconds(0), std::nullopt)));

    // In turn: no hash, no id, a hash of the wrong type, a date that can't be parsed, and a nested
    // skill without its name. The last two show that an optional or defaulted member that is
    // present must still decode; it is not quietly dropped.
    const QByteArray failing[] = {
        R"({"skillID":"tdd"})",
        R"({"hash":"sha256:ab"})",
        R"({"skillID":"tdd","hash":7})",
        R"({"skillID":"tdd","hash":"sha256:ab","pinnedAt":"yesterday"})",
        R"({"skillID":"tdd","hash":"sha256:ab","skill":{"id":"tdd"}})",
    };
    for (const QByteArray& json : failing)
        EXPECT_THROW((void)decodeJson<SkillPin>(json), DecodingError) << json.toStdString();
}

TEST(SkillPin, EqualityAndHashCoverEveryField)
{
    const SkillPin pin(pinnableSkill(), Date::fromUnixSeconds(10));
    SkillPin other = pin;
    EXPECT_EQ(other, pin);
    EXPECT_EQ(qHash(other), qHash(pin));

    const std::function<void(SkillPin&)> changes[] = {
        [](SkillPin& p) { p.skillID += u'x'; },
        [](SkillPin& p) { p.hash += u'0'; },
        [](SkillPin& p) { p.pinnedAt = p.pinnedAt.addingSeconds(1); },
        [](SkillPin& p) { p.skill = std::nullopt; },
        [](SkillPin& p) { p.skill->instructions += u'!'; },
    };
    for (const auto& change : changes) {
        // Each change gets a fresh copy of the pin. The last one dereferences the skill, which
        // would be invalid if it ran on the copy whose skill had just been cleared.
        SkillPin changed = pin;
        change(changed);
        EXPECT_NE(changed, pin);
        EXPECT_NE(qHash(changed), qHash(pin));
    }
}

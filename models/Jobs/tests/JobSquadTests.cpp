/*
 * Exercises the reading, writing and lookup rules of squads and their roles. Structural errors,
 * such as a missing leader or a blank brief, must throw, while optional settings of the wrong type
 * fall back to defaults and numbers out of range are clamped. Most cases start from JSON through
 * `squadFrom`; a few build the squad directly to show that the constructor clamps as well.
 */
#include "models/Jobs/Squad.h"

#include "CodingMatchers.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <limits>

using namespace quillmar;
using namespace quillmar::tests;

namespace {

Squad squadFrom(const char* json)
{
    return decodeJson<Squad>(QByteArray(json));
}

} // namespace

// With just an id and a brief, the leader's name is taken from the id and the limits from the
// defaults.
TEST(JobSquad, MinimalSquadDefaultsAndWritesOnlyWhatDiffers)
{
    const Squad squad = squadFrom(R"({"leader":{"id":"lead","brief":"Plans the work"}})");
    EXPECT_FALSE(squad.instructions);
    EXPECT_TRUE(squad.members.isEmpty());
    EXPECT_FALSE(squad.maxConcurrent);
    EXPECT_EQ(squad.maxWaves, 3);
    EXPECT_EQ(squad.maxDepth, 2);
    EXPECT_EQ(squad.leader.name, u"lead"_qs);
    EXPECT_EQ(squad.leader.instances, 1);
    EXPECT_FALSE(squad.leader.plans);

    const QJsonObject written = toJson(squad).toObject();
    // A squad at its defaults writes its leader alone. The name is written although it was derived
    // from the id, and the keys are listed alphabetically because QJsonObject sorts them.
    EXPECT_EQ(written.keys(), QStringList{u"leader"_qs});
    EXPECT_EQ(written.value(u"leader").toObject().keys(), QStringList({u"brief"_qs, u"id"_qs, u"name"_qs}));

    // Each member differs from its default, so none is left out: six keys for the squad, seven for
    // the leader. Zero waves and a depth of 4 sit on their bounds and survive the round trip
    // unclamped.
    Squad full(u"Be terse"_qs, Squad::Role(u"lead"_qs, u"Lead"_qs, u"Plans"_qs, u"delegate@1"_qs, {u"tdd"_qs}, 2, true),
               {Squad::Role(u"dev"_qs, std::nullopt, u"Builds"_qs)}, 3, 0, 4);
    EXPECT_EQ(toJson(full).toObject().size(), 6);
    EXPECT_EQ(fromJson<Squad>(toJson(full)), full);
    EXPECT_EQ(toJson(full.leader).toObject().size(), 7);
}

TEST(JobSquad, RolesNeedAnIDAndBrief)
{
    // Blank means empty after trimming, so spaces, or a newline and a tab, count as missing text.
    // The rule covers members as well as the leader.
    for (const char* json : {R"({"leader":{"id":"  ","brief":"b"}})", R"({"leader":{"id":"a","brief":"\n\t"}})",
                             R"({"leader":{"id":"a","brief":"b"},"members":[{"id":"","brief":"b"}]})"}) {
        EXPECT_THAT([json] { squadFrom(json); },
                    ThrowsDecodingError(DecodingErrorKind::dataCorrupted, u"a squad role needs a non-empty id and brief"_qs))
            << json;
    }
    // An absent brief is a different error kind from a blank one.
    EXPECT_THAT([] { squadFrom(R"({"leader":{"id":"a"}})"); }, ThrowsDecodingError(DecodingErrorKind::keyNotFound));
    for (const char* json : {R"({})", R"({"leader":"a"})", R"({"leader":{"id":"a","brief":"b"},"members":"x"})",
                             R"({"leader":{"id":3,"brief":"b"}})"})
        EXPECT_THROW(squadFrom(json), DecodingError) << json;

    // Id and brief are stored trimmed, and the fallback name is the trimmed id. A name given
    // explicitly keeps its spaces, as " A " shows below.
    const Squad trimmed = squadFrom(R"({"leader":{"id":"  lead \n","brief":" b "}})");
    EXPECT_EQ(trimmed.leader.id, u"lead"_qs);
    EXPECT_EQ(trimmed.leader.name, u"lead"_qs);
    EXPECT_EQ(trimmed.leader.brief, u"b"_qs);
    EXPECT_EQ(squadFrom(R"({"leader":{"id":"a","brief":"b","name":" A "}})").leader.name, u" A "_qs);
}

TEST(JobSquad, BoundsAreClampedAndBadValuesFallBack)
{
    struct Case {
        const char* extra;
        std::optional<int> maxConcurrent;
        int maxWaves;
        int maxDepth;
    };
    // Depth is held between 1 and 4, waves at 0 or more and concurrency at 1 or more, so 9 becomes
    // 4 and -2 becomes 0. Strings and booleans are not converted to numbers: "5" waves gives the
    // default 3.
    const Case cases[] = {
        {R"("maxDepth":9)", std::nullopt, 3, 4},
        {R"("maxDepth":0)", std::nullopt, 3, 1},
        {R"("maxWaves":-2)", std::nullopt, 0, 2},
        {R"("maxConcurrent":0)", 1, 3, 2},
        {R"("maxWaves":"5","maxDepth":true,"maxConcurrent":"2")", std::nullopt, 3, 2},
    };
    for (const Case& c : cases) {
        // The fixed part ends in a comma, so `extra` has to hold at least one member for the JSON
        // to parse.
        const QByteArray json = QByteArray(R"({"leader":{"id":"a","brief":"b"},)") + c.extra + "}";
        const Squad squad = decodeJson<Squad>(json);
        EXPECT_EQ(squad.maxConcurrent, c.maxConcurrent) << c.extra;
        EXPECT_EQ(squad.maxWaves, c.maxWaves) << c.extra;
        EXPECT_EQ(squad.maxDepth, c.maxDepth) << c.extra;
    }
    const Squad loose = squadFrom(
        R"({"instructions":5,"leader":{"id":"a","brief":"b","instances":0,"skills":"x","plans":"yes","contract":1}})");
    EXPECT_FALSE(loose.instructions);
    EXPECT_EQ(loose.leader.instances, 1);
    EXPECT_TRUE(loose.leader.skills.isEmpty());
    EXPECT_FALSE(loose.leader.plans);
    EXPECT_FALSE(loose.leader.contract);

    // Direct construction follows the same rules.
    const Squad built(std::nullopt, Squad::Role(u"a"_qs, std::nullopt, u"b"_qs, std::nullopt, {}, -3), {}, -1, -1, 7);
    EXPECT_EQ(built.leader.instances, 1);
    EXPECT_EQ(built.maxConcurrent, 1);
    EXPECT_EQ(built.maxWaves, 0);
    EXPECT_EQ(built.maxDepth, 4);
}

TEST(JobSquad, RolesSeatsAndSkills)
{
    const Squad squad = squadFrom(R"({"leader":{"id":"lead","brief":"b","instances":5},"members":[)"
                                  R"({"id":"dev","brief":"b","instances":3},{"id":"qa","brief":"b"},)"
                                  R"({"id":"lead","brief":"another"}]})");
    // The leader counts as a role, and a member repeating the id "lead" is kept, giving 1 + 3 = 4.
    EXPECT_EQ(squad.roles().size(), 4);
    // With a duplicate id the leader wins the lookup. Ids are case-sensitive, so "QA" finds
    // nothing.
    EXPECT_EQ(squad.role(u"lead"_qs)->brief, u"b"_qs);
    EXPECT_EQ(squad.role(u"qa"_qs)->id, u"qa"_qs);
    EXPECT_FALSE(squad.role(u"QA"_qs));
    // Seats sum the members' instances, 3 + 1 + 1 = 5; the leader's own 5 are not counted.
    EXPECT_EQ(squad.memberSeatCount(), 5);
    EXPECT_EQ(Squad(std::nullopt, squad.leader).memberSeatCount(), 0);
    const Squad crowded = squadFrom(R"({"leader":{"id":"lead","brief":"b"},"members":[)"
                                    R"({"id":"a","brief":"b","instances":2147483647},)"
                                    R"({"id":"b","brief":"b","instances":2147483647}]})");
    // The sum is 4294967294, beyond a 32-bit int, so the count has to be added up in 64 bits.
    EXPECT_EQ(crowded.memberSeatCount(), qint64{2} * 2147483647);

    // Counts beyond the range of int are held at a bound, not replaced by the default.
    const Squad wide = squadFrom(R"({"leader":{"id":"lead","brief":"b","instances":10000000000},)"
                                 R"("maxDepth":10000000000,"maxWaves":-10000000000,"maxConcurrent":10000000000})");
    EXPECT_EQ(wide.leader.instances, std::numeric_limits<int>::max());
    EXPECT_EQ(wide.maxDepth, 4);
    EXPECT_EQ(wide.maxWaves, 0);
    EXPECT_EQ(wide.maxConcurrent, std::numeric_limits<int>::max());

    const Squad::Role role(u"r"_qs, std::nullopt, u"b"_qs, std::nullopt, {u"a"_qs, u"b"_qs, u"a"_qs});
    // Order and repeats survive the filter: a, b, a against a known "a" gives a, a, and leaves b
    // unresolved.
    EXPECT_EQ(role.resolvedSkills({u"a"_qs}), QStringList({u"a"_qs, u"a"_qs}));
    EXPECT_EQ(role.unresolvedSkills({u"a"_qs}), QStringList{u"b"_qs});
    EXPECT_EQ(SessionSquadKey::concurrency, u"squadConcurrency");
}

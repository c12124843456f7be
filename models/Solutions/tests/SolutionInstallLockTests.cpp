/*
 * Follows an install lock through its life: made for a solution, compared with the skills of the
 * moment, repinned, and written to and read from JSON. Making one picks a pack and a runtime and
 * pins a content hash for each listed skill that is found; drift is then the difference between
 * those pins and freshly computed hashes. Repinning replaces the pins and leaves the rest of the
 * lock alone. Times are passed in or come from a manual clock, so no result depends on when the
 * tests run.
 */
#include "models/Solutions/SolutionInstallLock.h"

#include "models/Foundation/Clock.h"
#include "models/Runtime/RuntimePack.h"
#include "models/Skills/SkillContentHash.h"
#include "models/Solutions/AgentCapabilityCatalog.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;

namespace {

// Taken with `sha256sum` over "tdd\0Test first\0\0Red, then green." and over the same with
// ", then refactor." in place of the last full stop.
const char* const kTddPin = "sha256:9ad687af0b2bf3f2422bb4a082dd50cde4154e47c366ac1b03eca2d783b30448";
// The pin of the same skill after an edit of its instructions; id and name are unchanged.
const char* const kTddRefactorPin = "sha256:cd9545ad1b9d3b891804c01a8ecf7ef577c7c1aebe24a63639f80ae8bc11b52a";

// The name is part of the hashed text, so "tdd" must be called "Test first" for its hash to equal
// the constants above. Other ids serve as their own name, as no fixed hash depends on them.
Skill lockSkill(const QString& id, const QString& instructions)
{
    Skill skill;
    skill.id = id;
    skill.name = id == u"tdd" ? u"Test first"_qs : id;
    skill.symbol = u"book.closed"_qs;
    skill.instructions = instructions;
    return skill;
}

// These instructions are hashed character by character: changing even the full stop breaks each
// comparison with kTddPin.
Skill tddLockSkill() { return lockSkill(u"tdd"_qs, u"Red, then green."_qs); }

// An empty requirements list is stored as set but empty, not as absent.
Solution lockedSolution(QStringList requirements, QStringList skillIDs)
{
    Solution solution;
    solution.id = u"engineering"_qs;
    solution.name = u"Engineering"_qs;
    solution.machineRequirements = std::move(requirements);
    solution.skillIDs = std::move(skillIDs);
    return solution;
}

// The two lists point in opposite directions: capabilities are what the pack offers a solution,
// agentRequires is what it asks of the runtime.
RuntimePack lockPack(const QString& id, const QString& version, QStringList capabilities, QStringList agentRequires)
{
    RuntimePack pack;
    pack.id = id;
    pack.version = version;
    pack.capabilities = std::move(capabilities);
    pack.agentRequires = std::move(agentRequires);
    return pack;
}

// Builds the context by hand so that a test can choose the clock, or pass null for none.
SolutionInstallLock decodeLock(const QByteArray& json, const Clock* clock)
{
    const CodingContext context{DateForm::wire, clock};
    return SolutionInstallLock::decode(JsonObjectReader(parseJson(json).toObject(), context));
}

} // namespace

TEST(SolutionInstallLock, MadeWithAChosenOrAutomaticRuntime)
{
    const Solution solution = lockedSolution({u"code_review"_qs}, {u"tdd"_qs});
    const QList<RuntimePack> packs{lockPack(u"quillmar.rireza"_qs, u"2.1.0"_qs, {u"code_review"_qs, u"qa"_qs},
                                            {u"tool_calling"_qs, u"shell"_qs})};
    // The order matters: acp stands first but lacks the shell that the pack asks for, so an
    // automatic choice has to pass over it and take codex.
    const QList<AgentCapabilityProfile> profiles{*AgentCapabilityCatalog::profile(u"acp"),
                                                 *AgentCapabilityCatalog::profile(u"codex")};
    const QList<Skill> skills{tddLockSkill()};
    const Date at = Date::fromUnixSeconds(1'700'000'000);

    // A runtime without a profile resolves with the fallback profile; the lock is made even
    // though that profile cannot drive the pack.
    const SolutionInstallLock chosen =
        SolutionInstallLock::make(solution, packs, profiles, RuntimeSelection::runtime(u"zed"_qs), skills, at);
    EXPECT_EQ(chosen, SolutionInstallLock(u"engineering"_qs, u"quillmar.rireza"_qs, u"2.1.0"_qs, u"zed"_qs, false, at,
                                          {{u"tdd"_qs, QString::fromLatin1(kTddPin)}}));

    const SolutionInstallLock automatic =
        SolutionInstallLock::make(solution, packs, profiles, RuntimeSelection::automatic(), skills, at);
    // The lock records the runtime that was found, not the wish for an automatic one; the flag
    // beside it keeps that wish.
    EXPECT_EQ(automatic.resolvedRuntime, u"codex"_qs);
    EXPECT_TRUE(automatic.automatic);

    // Choosing the runtime the system would pick is still not automatic.
    EXPECT_FALSE(
        SolutionInstallLock::make(solution, packs, profiles, RuntimeSelection::runtime(u"codex"_qs), skills, at).automatic);

    // No pack meets the requirements: empty pack fields.
    const SolutionInstallLock unmet = SolutionInstallLock::make(lockedSolution({u"gpu"_qs}, {}), packs, profiles,
                                                                RuntimeSelection::automatic(), skills, at);
    // With nothing asked of the agent, the first profile in the list is compatible.
    EXPECT_EQ(unmet, SolutionInstallLock(u"engineering"_qs, QString(), QString(), u"acp"_qs, true, at, {}));
}

TEST(SolutionInstallLock, SkillPinsFollowTheSolutionsSkillIDs)
{
    const Skill tdd = tddLockSkill();
    const Skill otherTdd = lockSkill(u"tdd"_qs, u"Something else."_qs);
    const Skill commits = lockSkill(u"conventional-commits"_qs, u"feat: ..."_qs);
    const Skill unlisted = lockSkill(u"visual-report"_qs, u"Charts."_qs);
    // Four ids that give two pins: "missing" matches no skill and gets no entry, and the second
    // "tdd" falls on the same key as the first.
    const Solution solution = lockedSolution({}, {u"tdd"_qs, u"missing"_qs, u"conventional-commits"_qs, u"tdd"_qs});

    // Two skills share the id "tdd" and the first one in the list is pinned; with the other order
    // the hash would be that of "Something else." The skill that the solution does not list is
    // ignored.
    const QMap<QString, QString> pins = SolutionInstallLock::computeSkillPins(solution, {unlisted, tdd, otherTdd, commits});
    // The first pin is compared with a fixed hash, the second only with what SkillContentHash
    // gives now.
    EXPECT_EQ(pins, (QMap<QString, QString>{{u"tdd"_qs, QString::fromLatin1(kTddPin)},
                                            {u"conventional-commits"_qs, SkillContentHash::of(commits)}}));
    EXPECT_TRUE(SolutionInstallLock::computeSkillPins(solution, {}).isEmpty());
    EXPECT_TRUE(SolutionInstallLock::computeSkillPins(lockedSolution({}, {}), {tdd}).isEmpty());
}

TEST(SolutionInstallLock, RepinningAndDrift)
{
    const Date at = Date::fromUnixSeconds(1'600'000'000);
    const Solution solution = lockedSolution({}, {u"tdd"_qs, u"conventional-commits"_qs});
    const Skill commits = lockSkill(u"conventional-commits"_qs, u"feat: ..."_qs);
    // No packs and no profiles are needed here: a lock is still made for the named runtime, with
    // the pins filled in.
    const SolutionInstallLock lock = SolutionInstallLock::make(
        solution, {}, {}, RuntimeSelection::runtime(u"pi"_qs), {tddLockSkill(), commits}, at);
    // The checks below compare against both pins, so the test stops here if one is absent.
    ASSERT_EQ(lock.skillPins.size(), 2);

    EXPECT_TRUE(lock.driftedSkills({tddLockSkill(), commits}).isEmpty());
    EXPECT_TRUE(lock.driftedSkills({}).isEmpty()) << "pinned skills missing from the list are not reported";
    EXPECT_TRUE(lock.driftedSkills({lockSkill(u"visual-report"_qs, u"x"_qs)}).isEmpty()) << "unpinned skills";

    // Presentation fields are outside the content; so are the declared and pinned hashes.
    Skill restyled = tddLockSkill();
    restyled.symbol = u"star"_qs;
    restyled.category = u"engineering"_qs;
    restyled.pinnedHash = u"sha256:whatever"_qs;
    restyled.declaredHash = QString::fromLatin1(kTddPin);
    EXPECT_TRUE(lock.driftedSkills({restyled}).isEmpty());

    // Changed instructions drift, whatever the skill says of its own hashes; the first of
    // two skills with one id is the one compared.
    Skill changed = lockSkill(u"tdd"_qs, u"Red, then green, then refactor."_qs);
    changed.pinnedHash = QString::fromLatin1(kTddPin);
    changed.declaredHash = QString::fromLatin1(kTddPin);
    const auto drifted = lock.driftedSkills({changed, tddLockSkill(), commits});
    // A drift holds the pinned hash first and the current one second. The unchanged
    // conventional-commits skill has no entry.
    EXPECT_EQ(drifted, (QMap<QString, SolutionInstallLock::Drift>{
                           {u"tdd"_qs, {QString::fromLatin1(kTddPin), QString::fromLatin1(kTddRefactorPin)}}}));

    // A pin that differs only in letter case from the current hash has drifted too.
    SolutionInstallLock upper = lock;
    // This also turns the "sha256:" prefix into capitals; pins are compared as plain text. The
    // change is made on a copy, as the lock itself is used again below.
    upper.skillPins[u"tdd"_qs] = QString::fromLatin1(kTddPin).toUpper();
    EXPECT_EQ(upper.driftedSkills({tddLockSkill()}).keys(), QStringList{u"tdd"_qs});

    // Repinning takes the skills as they are now and keeps everything else.
    const SolutionInstallLock repinned = lock.repinned(solution, {changed});
    EXPECT_EQ(repinned.resolvedAt, at);
    EXPECT_EQ(repinned.resolvedRuntime, u"pi"_qs);
    EXPECT_FALSE(repinned.automatic);
    // The pins are built anew and not merged: conventional-commits was pinned before, was not
    // passed in, and so drops out, leaving one pin of two.
    EXPECT_EQ(repinned.skillPins, (QMap<QString, QString>{{u"tdd"_qs, QString::fromLatin1(kTddRefactorPin)}}));
    // The commits skill is no longer pinned, so passing it here reports nothing.
    EXPECT_TRUE(repinned.driftedSkills({changed, commits}).isEmpty());
}

TEST(SolutionInstallLock, JsonFormDefaultsAndFailures)
{
    const ManualClock clock(Date::fromUnixSeconds(1'234'567'890));
    // The solution id alone is enough. The rest falls back to empty pack fields, claude-code,
    // automatic, the clock's time and no pins.
    const SolutionInstallLock minimal = decodeLock(R"({"solutionID":"engineering"})", &clock);
    EXPECT_EQ(minimal, SolutionInstallLock(u"engineering"_qs, QString(), QString(), u"claude-code"_qs, true,
                                           clock.now(), {}));

    // A decoder without a clock never reads the wall clock: the date is then required.
    EXPECT_THROW((void)decodeLock(R"({"solutionID":"engineering"})", nullptr), DecodingError);
    EXPECT_EQ(decodeLock(R"({"solutionID":"e","resolvedAt":"2020-01-02T03:04:05.000Z"})", nullptr).resolvedAt,
              *dates::parseWire(u"2020-01-02T03:04:05.000Z"));

    const QJsonObject written = toJson(minimal).toObject();
    // QJsonObject returns its keys sorted, so this order says nothing about the order of writing.
    // The automatic member is written under the key "auto".
    EXPECT_EQ(written.keys(), (QStringList{u"auto"_qs, u"resolvedAt"_qs, u"resolvedPackID"_qs,
                                           u"resolvedPackVersion"_qs, u"resolvedRuntime"_qs, u"skillPins"_qs,
                                           u"solutionID"_qs}));
    // An empty set of pins is written as an empty object and not left out.
    EXPECT_EQ(written.value(u"skillPins"), QJsonValue(QJsonObject{}));

    const SolutionInstallLock full(u"s"_qs, u"quillmar.docs"_qs, u"1.2.0"_qs, u"codex"_qs, false,
                                   Date::fromUnixSeconds(1'700'000'000), {{u"tdd"_qs, QString::fromLatin1(kTddPin)}});
    // The same form is used to write and to read. The sample's date falls on a whole second, so a
    // form without fractions can give it back unchanged.
    for (const DateForm form : {DateForm::wire, DateForm::platformDefault, DateForm::iso8601Seconds})
        EXPECT_EQ(fromJson<SolutionInstallLock>(toJson(full, form), form), full);

    // The first three fail on the solution id, which has no default. The others have a valid id
    // and one value of the wrong kind: a default stands in for a missing key, not for a bad value.
    const QByteArray failing[] = {
        R"({})",
        R"({"solutionID":null})",
        R"({"solutionID":1})",
        R"({"solutionID":"s","resolvedPackID":2})",
        R"({"solutionID":"s","resolvedPackVersion":[]})",
        R"({"solutionID":"s","resolvedRuntime":{}})",
        R"({"solutionID":"s","auto":"yes"})",
        R"({"solutionID":"s","resolvedAt":"soon"})",
        R"({"solutionID":"s","skillPins":[]})",
        R"({"solutionID":"s","skillPins":{"tdd":1}})",
    };
    // A clock is passed, so a missing resolvedAt is not what makes these inputs fail.
    for (const QByteArray& json : failing)
        EXPECT_THROW((void)decodeLock(json, &clock), DecodingError) << json.toStdString();
}

TEST(SolutionInstallLock, EqualityAndHashCoverEveryField)
{
    const SolutionInstallLock lock(u"s"_qs, u"p"_qs, u"1"_qs, u"codex"_qs, false, Date::fromUnixSeconds(5),
                                   {{u"tdd"_qs, u"sha256:1"_qs}});
    const std::function<void(SolutionInstallLock&)> changes[] = {
        [](SolutionInstallLock& l) { l.solutionID += u'x'; },
        [](SolutionInstallLock& l) { l.resolvedPackID += u'x'; },
        [](SolutionInstallLock& l) { l.resolvedPackVersion += u'x'; },
        [](SolutionInstallLock& l) { l.resolvedRuntime += u'x'; },
        [](SolutionInstallLock& l) { l.automatic = true; },
        [](SolutionInstallLock& l) { l.resolvedAt = l.resolvedAt.addingSeconds(1); },
        [](SolutionInstallLock& l) { l.skillPins[u"tdd"_qs] = u"sha256:2"_qs; },
    };
    EXPECT_EQ(qHash(SolutionInstallLock(lock)), qHash(lock));
    for (const auto& change : changes) {
        // Each change gets a fresh copy; otherwise the changes would add up and a field that is
        // not compared could hide behind an earlier one.
        SolutionInstallLock changed = lock;
        change(changed);
        EXPECT_NE(changed, lock);
        // Unequal records may share a hash in general. For these fixed values they must not, which
        // shows that the changed field goes into the hash.
        EXPECT_NE(qHash(changed), qHash(lock));
    }
}

// The pin ledger on a real file in a temporary folder with a manual clock: staging under one
// scope and under two, what pins do when a skill changes, the file's form, the files that read
// as an empty book and the copy of them kept aside.

#include "QuillmarCore/SkillPackGit/SkillPinLedger.h"

#include "models/Foundation/Clock.h"
#include "models/Skills/SkillContentHash.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace quillmar;
using namespace quillmar::skillpackgit;

namespace {

// The default text makes two calls with the same id produce equal skills; passing other
// instructions is how the tests give a skill a different content hash.
Skill pinSkill(const QString& id, const QString& instructions = u"Keep it small."_qs)
{
    Skill skill;
    skill.id = id;
    skill.name = id;
    skill.symbol = u"book.closed"_qs;
    skill.instructions = instructions;
    return skill;
}

QStringList pinStagedIDs(const QList<Skill>& skills)
{
    QStringList ids;
    for (const Skill& skill : skills)
        ids.append(skill.id);
    return ids;
}

// A file that can't be opened reads as empty bytes, so a comparison with expected content fails
// instead of the helper.
QByteArray pinFileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writePinFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Gives each test a fresh folder and a clock that moves only when told to, so pin times can be
// compared exactly.
class SkillPinLedgerTest : public ::testing::Test {
protected:
    QString file() const { return dir.path() + u"/SkillPacks/skill-pins.json"_qs; }
    // Builds a new ledger on every call, so what one call knows of an earlier one has to come
    // through the file. The clock is captured by way of this and read at call time, so later
    // advances count.
    SkillPinLedger ledger() const
    {
        return SkillPinLedger(file(), [this] { return clock.now(); });
    }

    QTemporaryDir dir;
    ManualClock clock{Date::fromUnixSeconds(1'700'000'000)};
};

} // namespace

TEST_F(SkillPinLedgerTest, EmptyKeyOrNoCandidatesLeaveTheFileUntouched)
{
    const QList<Skill> skills{pinSkill(u"a"_qs)};
    // Without a scope key or without candidates, staging passes the skills through and reports no
    // outcomes.
    for (const auto& [candidates, scope] : {std::pair{skills, QString()}, std::pair{QList<Skill>{}, u"sol"_qs}}) {
        const SkillStagingPlan plan = ledger().stage(candidates, scope);
        EXPECT_EQ(plan.skills, candidates);
        EXPECT_TRUE(plan.outcomes.isEmpty());
    }
    EXPECT_FALSE(QFileInfo::exists(dir.path() + u"/SkillPacks"_qs)) << "not even the folder is made";
}

TEST_F(SkillPinLedgerTest, FirstStagingPinsThenChangesAreRestoredRefusedOrUpgraded)
{
    const Skill a = pinSkill(u"a"_qs);
    const Skill b = pinSkill(u"b"_qs);
    const SkillStagingPlan first = ledger().stage({a, b}, u"sol"_qs);
    EXPECT_EQ(first.skills, (QList<Skill>{a, b}));
    // A skill seen for the first time counts as matched against its own hash, so the first staging
    // produces no messages.
    EXPECT_EQ(first.outcomes.value(u"a"_qs), SkillPinOutcome::matched(SkillContentHash::of(a)));
    EXPECT_EQ(first.outcomes.value(u"b"_qs), SkillPinOutcome::matched(SkillContentHash::of(b)));
    EXPECT_TRUE(SkillPinRules::messages(first, u"sol"_qs).isEmpty());
    EXPECT_EQ(ledger().pins(u"sol"_qs),
              (QMap<QString, SkillPin>{{u"a"_qs, SkillPin(a, clock.now())}, {u"b"_qs, SkillPin(b, clock.now())}}));
    // Kept as the reference for the next step, which must leave the file byte for byte the same.
    const QByteArray written = pinFileBytes(file());
    EXPECT_TRUE(written.contains("\"pinnedAt\": \"2023-11-14T22:13:20Z\"")) << written.constData();
    EXPECT_TRUE(written.startsWith("{\n    \"scopes\": {\n        \"sol\": {\n")) << "pretty-printed";

    // A changed in the catalog: the pinned copy stands in its place and the file stays.
    clock.advanceSeconds(3600);
    const Skill aChanged = pinSkill(u"a"_qs, u"Other text."_qs);
    // The clock has moved an hour, yet a is still staged from the copy inside its pin, with the
    // old instructions. The unchanged b comes along as before.
    const SkillStagingPlan restored = ledger().stage({aChanged, b}, u"sol"_qs);
    EXPECT_EQ(restored.skills, (QList<Skill>{a, b}));
    EXPECT_EQ(restored.outcomes.value(u"a"_qs).kind(), SkillPinOutcome::Kind::restored);
    EXPECT_EQ(restored.changedSkillIDs(), QStringList{u"a"_qs});
    EXPECT_FALSE(restored.isClean());
    EXPECT_EQ(SkillPinRules::messages(restored, u"sol"_qs).size(), 1);
    // A restore must not rewrite the file; a new pin time or hash here would quietly accept the
    // changed skill.
    EXPECT_EQ(pinFileBytes(file()), written);

    // Approved on the phone: the new version is staged and its pin moves.
    const Skill approved = aChanged.pinned(SkillContentHash::of(aChanged));
    // The skill now carries the hash of its own new content, which is what turns a restore into an
    // upgrade. The changed text alone was not enough above.
    const SkillStagingPlan upgraded = ledger().stage({approved, b}, u"sol"_qs);
    EXPECT_EQ(upgraded.skills, (QList<Skill>{approved, b}));
    EXPECT_EQ(upgraded.outcomes.value(u"a"_qs),
              SkillPinOutcome::upgraded(SkillContentHash::of(a), SkillContentHash::of(aChanged)));
    // The moved pin equals one made from the skill without its approval mark, and it takes the
    // current clock time, one hour after the first.
    EXPECT_EQ(ledger().pins(u"sol"_qs).value(u"a"_qs), SkillPin(aChanged, clock.now()));
    // Once the pin has moved, the same content matches without any approval mark.
    EXPECT_EQ(ledger().stage({aChanged, b}, u"sol"_qs).outcomes.value(u"a"_qs),
              SkillPinOutcome::matched(SkillContentHash::of(aChanged)));

    // A pin written without its copy: the changed skill is withheld.
    writePinFile(file(), R"({"scopes":{"sol":{"a":{"skillID":"a","hash":"sha256:00","pinnedAt":"2026-01-01T00:00:00Z"}}}})");
    // There is no copy to restore a from, so it is left out, while b is new to this book and is
    // staged as usual.
    const SkillStagingPlan refused = ledger().stage({aChanged, b}, u"sol"_qs);
    EXPECT_EQ(pinStagedIDs(refused.skills), QStringList{u"b"_qs});
    // The outcome names the recorded hash first and the hash found now second.
    EXPECT_EQ(refused.outcomes.value(u"a"_qs), SkillPinOutcome::refused(u"sha256:00"_qs, SkillContentHash::of(aChanged)));
    EXPECT_EQ(refused.withheldSkillIDs(), QStringList{u"a"_qs});
}

// A declared hash that differs from the computed one blocks the skill, whatever its pin says.
TEST_F(SkillPinLedgerTest, BrokenIntegrityIsPinnedYetAlwaysWithheld)
{
    Skill broken = pinSkill(u"x"_qs);
    broken.declaredHash = u"sha256:bad"_qs;
    // The first round meets no pin and the second meets the one just written. Both must give the
    // same failure, so a matching pin can't let the skill in.
    for (int round = 0; round < 2; ++round) {
        const SkillStagingPlan plan = ledger().stage({broken}, u"sol"_qs);
        EXPECT_TRUE(plan.skills.isEmpty());
        EXPECT_EQ(plan.outcomes.value(u"x"_qs),
                  SkillPinOutcome::integrityFailed(u"sha256:bad"_qs, SkillContentHash::of(broken)));
    }
    EXPECT_EQ(ledger().pins(u"sol"_qs).keys(), QStringList{u"x"_qs});
}

TEST_F(SkillPinLedgerTest, ScopesPinIndependentlyRepinAndForget)
{
    const Skill a = pinSkill(u"a"_qs);
    const Skill aChanged = pinSkill(u"a"_qs, u"Other text."_qs);
    (void)ledger().stage({a}, u"one"_qs);
    // Moving the clock between the stagings gives the two scopes different pin times, which the
    // last check depends on.
    clock.advanceSeconds(60);
    (void)ledger().stage({aChanged}, u"two"_qs);
    // The same changed skill gets opposite answers: scope one pinned the original and restores it,
    // scope two pinned the changed text and matches.
    EXPECT_EQ(ledger().stage({aChanged}, u"one"_qs).outcomes.value(u"a"_qs).kind(), SkillPinOutcome::Kind::restored);
    EXPECT_EQ(ledger().stage({aChanged}, u"two"_qs).outcomes.value(u"a"_qs).kind(), SkillPinOutcome::Kind::matched);

    clock.advanceSeconds(60);
    // Repinning replaces the pin without an approval mark on the skill, and the book it returns is
    // the one saved to the file.
    const SkillPinBook repinned = ledger().repin({aChanged}, u"one"_qs);
    EXPECT_EQ(repinned.pin(u"a"_qs, u"one"_qs), SkillPin(aChanged, clock.now()));
    EXPECT_EQ(ledger().load(), repinned);
    ledger().forget(u"one"_qs);
    EXPECT_EQ(ledger().load().scopes.keys(), QStringList{u"two"_qs});
    // Scope two still has its time from the first advance, 1'700'000'000 + 60, untouched by the
    // repin and forget in scope one.
    EXPECT_EQ(ledger().pins(u"two"_qs).value(u"a"_qs).pinnedAt, Date::fromUnixSeconds(1'700'000'060));
}

TEST_F(SkillPinLedgerTest, UndecodableFilesReadEmptyAndAreKeptAsideBeforeTheNextSave)
{
    const QByteArray onePin = R"({"scopes":{"old":{"a":{"skillID":"a","hash":"sha256:00","pinnedAt":"2026-01-01T00:00:00Z"}}}})";
    struct Case {
        const char* name;
        QByteArray bytes;
        bool decodes;
    };
    // The flag decodes says whether the bytes read as a book. The empty object is a valid book
    // without scopes, so it must not be kept aside even though it loads as empty, just like the
    // damaged ones.
    const Case cases[] = {
        {"an empty object", "{}", true},
        {"one pin", onePin, true},
        {"broken JSON", "{\"scopes\":", false},
        {"a pin without its hash", R"({"scopes":{"old":{"a":{"skillID":"a"}}}})", false},
        {"fractional seconds", QByteArray(onePin).replace("00:00:00Z", "00:00:00.5Z"), false},
        {"not an object", "[]", false},
        // More than one reading, or nested past the parser.
        {"a skill pinned twice in one scope",
         R"({"scopes":{"old":{"a":{"skillID":"a","hash":"sha256:00","pinnedAt":"2026-01-01T00:00:00Z"},)"
         R"("a":{"skillID":"a","hash":"sha256:ff","pinnedAt":"2026-01-01T00:00:00Z"}}}})",
         false},
        {"a hash given twice, once escaped",
         R"({"scopes":{"old":{"a":{"skillID":"a","hash":"sha256:00","h\u0061sh":"sha256:ff","pinnedAt":"2026-01-01T00:00:00Z"}}}})",
         false},
        {"a lone surrogate in a scope key", R"({"scopes":{"\ud800":{}}})", false},
        {"nested deeper than the parser goes", "{\"x\":" + QByteArray(5000, '[') + QByteArray(5000, ']') + "}", false},
        {"larger than the limit", QByteArray(SkillPinLedger::kMaxFileBytes + 1, ' ') + "{}", false},
    };
    const QString aside = file() + u".unreadable"_qs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the copy kept aside by the previous case, which would otherwise spoil the check
        // that a readable file leaves none. The temporary folder goes too, and mkpath makes it
        // again.
        QDir(dir.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(dir.path() + u"/SkillPacks"_qs));
        writePinFile(file(), c.bytes);
        // Loading never throws on bad content here; only the case with one pin shows a scope.
        EXPECT_EQ(ledger().load().scopes.keys(), c.decodes && c.bytes == onePin ? QStringList{u"old"_qs} : QStringList{});
        (void)ledger().stage({pinSkill(u"a"_qs)}, u"sol"_qs);
        EXPECT_TRUE(ledger().load().scopes.contains(u"sol"_qs));
        if (c.decodes) {
            EXPECT_FALSE(QFileInfo::exists(aside));
        } else {
            // The copy must hold the damaged bytes exactly, even though the main file now holds a
            // new book.
            EXPECT_EQ(pinFileBytes(aside), c.bytes) << "kept aside once, as it was";
        }
    }

    // A later undecodable file replaces the copy; a link is moved aside, its target untouched.
    const QString target = dir.path() + u"/elsewhere.json"_qs;
    // The target holds a perfectly readable book, so the empty load below is due to the link and
    // not to the content.
    writePinFile(target, onePin);
    // QFile::link does not replace an existing file, so the ledger from the last case has to go
    // first. Its copy kept aside stays, and is what the link must replace.
    ASSERT_TRUE(QFile::remove(file()));
    ASSERT_TRUE(QFile::link(target, file()));
    EXPECT_TRUE(ledger().load().scopes.isEmpty()) << "a link reads as no book";
    (void)ledger().stage({pinSkill(u"a"_qs)}, u"sol"_qs);
    EXPECT_TRUE(QFileInfo(aside).isSymLink());
    EXPECT_FALSE(QFileInfo(file()).isSymLink());
    EXPECT_EQ(pinFileBytes(target), onePin);
    EXPECT_EQ(ledger().load().scopes.keys(), QStringList{u"sol"_qs});
}

TEST_F(SkillPinLedgerTest, SaveMakesTheFolderAndReportsWhatFails)
{
    const SkillPinBook book = SkillPinBook{}.pinningNew({pinSkill(u"a"_qs)}, u"sol"_qs, clock.now());
    // Neither new nor deeper exists yet, so save has to make more than one level of folders.
    const SkillPinLedger deep(dir.path() + u"/new/deeper/skill-pins.json"_qs, [this] { return clock.now(); });
    deep.save(book);
    EXPECT_EQ(deep.load(), book);

    // A file where the folder should be: save throws, staging still answers.
    writePinFile(dir.path() + u"/SkillPacks"_qs, "x");
    // A regular file named SkillPacks blocks the folder, so the book can't be written. The error
    // reaches the caller of save and forget.
    EXPECT_THROW(ledger().save(book), Error);
    EXPECT_THROW(ledger().forget(u"sol"_qs), Error);
    // Staging hides the failed write and still answers as for a first pin, so an unwritable ledger
    // does not stop skills from being used.
    const SkillStagingPlan plan = ledger().stage({pinSkill(u"a"_qs)}, u"sol"_qs);
    EXPECT_EQ(pinStagedIDs(plan.skills), QStringList{u"a"_qs});
    EXPECT_EQ(plan.outcomes.value(u"a"_qs).kind(), SkillPinOutcome::Kind::matched);
}

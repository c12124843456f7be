// The pin book's changes and JSON form, the decision per candidate, the short hash and the
// sentences of a plan.

#include "models/Skills/SkillPinRules.h"

#include "models/Skills/SkillContentHash.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;

namespace {

// A fixed time, whose written form 2023-11-14T22:13:20Z the JSON test expects; changing it means
// changing that text.
const Date kPinnedAt = Date::fromUnixSeconds(1'700'000'000);

// Two skills made with one id differ only in their instructions, so a difference in their content
// hashes comes from that text.
Skill pinSkill(const QString& id, const QString& instructions = u"Keep it small."_qs)
{
    Skill skill;
    skill.id = id;
    skill.name = id;
    skill.symbol = u"book.closed"_qs;
    skill.instructions = instructions;
    return skill;
}

// Expected hashes are computed by the same function the rules rely on, so these tests check
// decisions and not the digest itself.
QString contentHash(const Skill& skill)
{
    return SkillContentHash::of(skill);
}

} // namespace

TEST(SkillPinBook, PinningNewKeepsOldPinsAndTheFirstOfAnIdRepinningReplaces)
{
    const Skill a = pinSkill(u"a"_qs);
    const Skill aLater = pinSkill(u"a"_qs, u"Other text."_qs);
    const Skill b = pinSkill(u"b"_qs);
    const Date later = kPinnedAt.addingSeconds(60);

    // Each change returns a new book and leaves the old one as it was, which is why first can be
    // used again further down.
    const SkillPinBook first = SkillPinBook{}.pinningNew({a, aLater}, u"sol"_qs, kPinnedAt);
    EXPECT_EQ(first.pins(u"sol"_qs).keys(), QStringList{u"a"_qs});
    EXPECT_EQ(first.pin(u"a"_qs, u"sol"_qs), SkillPin(a, kPinnedAt)) << "of two skills with one id only the first";

    // The id a is already pinned, so aLater is ignored and the old date stays; only b is added,
    // with the later date.
    const SkillPinBook second = first.pinningNew({aLater, b}, u"sol"_qs, later);
    EXPECT_EQ(second.pin(u"a"_qs, u"sol"_qs), SkillPin(a, kPinnedAt)) << "an existing pin is never touched";
    EXPECT_EQ(second.pin(u"b"_qs, u"sol"_qs), SkillPin(b, later));

    // Repinning replaces the copy, the hash and the date together. The pin of b is not in the list
    // and stays as it was.
    const SkillPinBook moved = second.repinning({aLater}, u"sol"_qs, later);
    EXPECT_EQ(moved.pin(u"a"_qs, u"sol"_qs), SkillPin(aLater, later));
    EXPECT_EQ(moved.pin(u"b"_qs, u"sol"_qs), second.pin(u"b"_qs, u"sol"_qs));

    EXPECT_EQ(SkillPinBook{}.pinningNew({}, u"new"_qs, kPinnedAt).scopes.keys(), QStringList{u"new"_qs})
        << "a new scope given no skills is stored empty";
    // Without a scope key both changes hand back an equal book, so no scope with an empty name
    // appears.
    EXPECT_EQ(first.pinningNew({b}, QString(), kPinnedAt), first);
    EXPECT_EQ(first.repinning({b}, QString(), kPinnedAt), first);
    EXPECT_FALSE(first.pin(u"a"_qs, u"other"_qs));
    EXPECT_TRUE(first.pins(u"other"_qs).isEmpty());

    // The keys sol and sol-2 share a beginning; removing the first must not take the second with
    // it.
    const SkillPinBook two = second.pinningNew({b}, u"sol-2"_qs, kPinnedAt);
    EXPECT_EQ(two.removingScope(u"sol"_qs).scopes.keys(), QStringList{u"sol-2"_qs});
}

TEST(SkillPinBook, JsonFormUnderScopes)
{
    const SkillPinBook book = SkillPinBook{}.pinningNew({pinSkill(u"a"_qs)}, u"sol"_qs, kPinnedAt);
    // Writing and reading have to use the same date form, or pinnedAt would not come back equal.
    const QJsonObject written = toJson(book, DateForm::iso8601Seconds).toObject();
    EXPECT_EQ(written.keys(), QStringList{u"scopes"_qs});
    const QJsonObject pin = written.value(u"scopes").toObject().value(u"sol").toObject().value(u"a").toObject();
    EXPECT_EQ(pin.value(u"pinnedAt").toString(), u"2023-11-14T22:13:20Z"_qs);
    EXPECT_EQ(fromJson<SkillPinBook>(written, DateForm::iso8601Seconds), book);

    // A missing scopes field reads as an empty book, while a damaged pin inside it is an error and
    // is not skipped.
    EXPECT_EQ(decodeJson<SkillPinBook>("{}"), SkillPinBook{});
    EXPECT_THROW((void)decodeJson<SkillPinBook>(R"({"scopes":{"sol":{"a":{"skillID":"a"}}}})"), DecodingError)
        << "one pin without its hash fails the book";
}

TEST(SkillPinRules, DecisionPerCandidate)
{
    const Skill pinned = pinSkill(u"a"_qs);
    Skill changed = pinSkill(u"a"_qs, u"New text."_qs);
    // Carries the hash of its own new text as its pinned hash, which is what marks the change as
    // approved and lets it replace the pinned version.
    Skill approved = changed.pinned(contentHash(changed));
    // Symbol and category lie outside the content hash, so this skill still matches its pin and is
    // staged with its new looks.
    Skill presentedOnly = pinned;
    presentedOnly.symbol = u"star"_qs;
    presentedOnly.category = u"design"_qs;
    Skill broken = pinned;
    broken.declaredHash = u"sha256:0000"_qs;
    // Declared hashes are compared letter by letter, so the right digest in capitals counts as a
    // mismatch.
    Skill upperCase = pinned;
    upperCase.declaredHash = contentHash(pinned).toUpper();
    Skill intact = pinned;
    intact.declaredHash = contentHash(pinned);
    // The text is new but the pinned hash is that of the old text. It names what the pin already
    // holds, so it approves nothing and the old copy is restored.
    Skill ownHash = changed.pinned(contentHash(pinned));

    const SkillPin withCopy(pinned, kPinnedAt);
    // Has the same hash as the pin above but no stored skill, so a changed candidate has nothing
    // to be restored from and is refused.
    const SkillPin withoutCopy(pinned.id, contentHash(pinned), kPinnedAt, std::nullopt);

    struct Case {
        const char* name;
        Skill candidate;
        std::optional<SkillPin> pin;
        SkillPinOutcome outcome;
        std::optional<Skill> staged;
    };
    // The declared hash is judged before the pin: broken has exactly the pinned content and still
    // fails, and upperCase fails with no pin at all. Only then is the content compared with the
    // pin, and after that the pinned hash decides between an upgrade and a restore.
    const Case cases[] = {
        {"no pin", changed, std::nullopt, SkillPinOutcome::unpinned(), changed},
        {"same content", pinned, withCopy, SkillPinOutcome::matched(contentHash(pinned)), pinned},
        {"symbol and category only", presentedOnly, withCopy, SkillPinOutcome::matched(contentHash(pinned)), presentedOnly},
        {"declared hash matches", intact, withCopy, SkillPinOutcome::matched(contentHash(pinned)), intact},
        {"changed, copy pinned", changed, withCopy, SkillPinOutcome::restored(contentHash(pinned), contentHash(changed)), pinned},
        {"changed, no copy", changed, withoutCopy, SkillPinOutcome::refused(contentHash(pinned), contentHash(changed)),
         std::nullopt},
        {"approved on the phone", approved, withCopy, SkillPinOutcome::upgraded(contentHash(pinned), contentHash(changed)),
         approved},
        {"pinned hash is the pin's own", ownHash, withCopy,
         SkillPinOutcome::restored(contentHash(pinned), contentHash(changed)), pinned},
        {"declared hash wrong, content pinned", broken, withCopy,
         SkillPinOutcome::integrityFailed(u"sha256:0000"_qs, contentHash(pinned)), std::nullopt},
        {"declared hash upper-case", upperCase, std::nullopt,
         SkillPinOutcome::integrityFailed(contentHash(pinned).toUpper(), contentHash(pinned)), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SkillPinBook book;
        // The scope exists even when the row has no pin, so that row tests an id missing from a
        // known scope.
        book.scopes[u"sol"_qs] = {};
        if (c.pin)
            book.scopes[u"sol"_qs].insert(c.pin->skillID, *c.pin);
        // An unpinned skill goes ahead of the candidate. It must be staged in every row, which
        // shows that withholding one skill does not stop the others and that order is kept.
        const SkillStagingPlan plan = SkillPinRules::plan({pinSkill(u"first"_qs), c.candidate}, u"sol"_qs, book);
        EXPECT_EQ(plan.outcomes.value(u"a"_qs), c.outcome);
        QList<Skill> expected{pinSkill(u"first"_qs)};
        if (c.staged)
            expected.append(*c.staged);
        EXPECT_EQ(plan.skills, expected);
        EXPECT_EQ(c.outcome.isStaged(), c.staged.has_value());
        // The unpinned first skill does not spoil a clean plan. The candidate does when it changed
        // since install or was not staged; a failed integrity check is caught by the second
        // condition.
        EXPECT_EQ(plan.isClean(), !c.outcome.changedSinceInstall() && c.outcome.isStaged());
        if (c.staged && c.outcome.kind() == SkillPinOutcome::Kind::restored) {
            EXPECT_FALSE(plan.skills.last().pinnedHash) << "the stored copy carries no pinned hash";
        }
    }
}

TEST(SkillPinRules, OneIdTwiceAndTheScopeKeyAsGiven)
{
    const Skill a = pinSkill(u"a"_qs);
    const Skill aChanged = pinSkill(u"a"_qs, u"New text."_qs);
    const SkillPinBook book = SkillPinBook{}.pinningNew({a}, u"sol"_qs, kPinnedAt);

    // The staged skills are a list and the outcomes are keyed by id. Both candidates are therefore
    // staged, the changed one as the pinned copy, while the map keeps one outcome.
    const SkillStagingPlan plan = SkillPinRules::plan({a, aChanged}, u"sol"_qs, book);
    EXPECT_EQ(plan.skills, (QList<Skill>{a, a})) << "each candidate staged on its own";
    EXPECT_EQ(plan.outcomes.value(u"a"_qs), SkillPinOutcome::restored(contentHash(a), contentHash(aChanged)))
        << "the later candidate's outcome stands";

    // The leading blank is not trimmed, so no scope is found and the changed skill counts as
    // unpinned.
    EXPECT_EQ(SkillPinRules::plan({aChanged}, u" sol"_qs, book).outcomes.value(u"a"_qs), SkillPinOutcome::unpinned())
        << "the key is matched exactly";
}

TEST(SkillPinRules, ShortHash)
{
    const QString full = u"sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"_qs;
    EXPECT_EQ(SkillPinRules::shortHash(full), u"01234567"_qs);
    // Seven characters are dropped without looking at them, as many as "sha256:" has, and up to
    // eight of the rest are kept. Here "md5:ab:" goes and "cdef" is left. Text of seven characters
    // or fewer gives an empty string.
    EXPECT_EQ(SkillPinRules::shortHash(u"md5:ab:cdef"_qs), u"cdef"_qs) << "the first seven whatever they are";
    EXPECT_EQ(SkillPinRules::shortHash(u"sha256:"_qs), QString());
    EXPECT_EQ(SkillPinRules::shortHash(u"abc"_qs), QString());
}

TEST(SkillPinRules, MessagesInIdOrderWithTheirTexts)
{
    // The two hashes differ within their first eight digits, so the upgrade sentence shows which
    // is the old one and which the new: 11111111, then 33333333.
    const QString h1 = u"sha256:1111111122222222"_qs;
    const QString h2 = u"sha256:3333333344444444"_qs;
    SkillStagingPlan plan;
    // The ids are listed out of order on purpose of the check below, which expects them sorted.
    // Matched and unpinned skills get no sentence, so six outcomes give four messages.
    plan.outcomes = {
        {u"zeta"_qs, SkillPinOutcome::upgraded(h1, h2)},
        {u"beta"_qs, SkillPinOutcome::refused(h1, h2)},
        {u"alpha"_qs, SkillPinOutcome::restored(h1, h2)},
        {u"gamma"_qs, SkillPinOutcome::integrityFailed(u"SHA256:X"_qs, h2)},
        {u"delta"_qs, SkillPinOutcome::matched(h1)},
        {u"epsilon"_qs, SkillPinOutcome::unpinned()},
    };
    EXPECT_EQ(SkillPinRules::messages(plan, u"Sol"_qs),
              (QStringList{
                  u"Skill \u201calpha\u201d changed since Sol was installed \u2014 staged the pinned version."_qs,
                  u"Skill \u201cbeta\u201d changed since Sol was installed and no pinned copy exists \u2014 not staged."_qs,
                  u"Skill \u201cgamma\u201d failed its catalog integrity check \u2014 not staged."_qs,
                  u"Skill \u201czeta\u201d was updated on your phone \u2014 Sol now uses the new version (11111111 \u2192 33333333)."_qs,
              }));
    EXPECT_FALSE(SkillPinRules::message(u"delta"_qs, plan.outcomes, u"Sol"_qs));
    // An id without an outcome gives no message, just like one that has nothing to report.
    EXPECT_FALSE(SkillPinRules::message(u"nobody"_qs, plan.outcomes, u"Sol"_qs));
    // The optional function is applied to the skill id and to the name of the scope, but not to
    // the sentence around them.
    EXPECT_EQ(SkillPinRules::message(u"alpha"_qs, plan.outcomes, u"Sol"_qs,
                                     [](const QString& text) -> QString { return u'<' + text + u'>'; }),
              u"Skill \u201c<alpha>\u201d changed since <Sol> was installed \u2014 staged the pinned version."_qs);

    // The lists overlap: beta was refused, so it is both changed and withheld. An upgrade counts
    // as neither, and gamma is withheld without being listed as changed.
    EXPECT_EQ(plan.changedSkillIDs(), (QStringList{u"alpha"_qs, u"beta"_qs}));
    EXPECT_EQ(plan.withheldSkillIDs(), (QStringList{u"beta"_qs, u"gamma"_qs}));
    EXPECT_EQ(plan.upgradedSkillIDs(), QStringList{u"zeta"_qs});
    EXPECT_FALSE(plan.isClean());
}

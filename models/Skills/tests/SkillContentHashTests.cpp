/*
 * Fixes the byte format behind skill hashes, so that a hash stored or declared earlier keeps
 * matching the same content. Sample skills go through canonicalText, whose exact text is checked,
 * and through of and ofSkills, whose digests are compared with constants computed independently.
 * Further tests cover which edits leave the hash alone, how files and skills are ordered, and what
 * counts as a well-formed hash text. The last test uses the same digest to tell absent, intact and
 * broken declared hashes apart.
 */
#include "models/Skills/SkillContentHash.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <functional>

using namespace quillmar;

namespace {

QString utf8(const char* text) { return QString::fromUtf8(text); }

// The digests below were taken with `sha256sum` over the canonical bytes written out by hand
// (printf with \0, \001, \002, \003), never from this code.
const char* const kTddDigest = "sha256:f8e2e57a2f54ab00cce386b8a63f96cdea76716c1e51d71240660ab147b335fc";
const char* const kEmptySkillDigest = "sha256:709e80c88487a2411e1ee4dfb9f22a861492d20c4765150c0c794abd70f8147c";
// SHA-256 of zero bytes, expected for a set of no skills; a single empty skill still has
// separators to hash and gives another digest.
const char* const kEmptyTextDigest = "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const char* const kCafeDigest = "sha256:f4faa0119f2035317d4da6eba353c76fd2dfa78fc932487a070945ae426d4d86";
// Covers the tdd, café and empty skills together, in whichever order they are passed.
const char* const kSetDigest = "sha256:b91e97bbfc5db2dd9691cb17e6bb68e66e03a3c94fe60370c513f7c672db1f98";

// Needs normalising in several ways: CR LF line ends, blanks after the last step, files out of
// path order and a script ending in a newline. The symbol and category are set too, although
// neither enters the hash.
Skill tddSkill()
{
    return Skill{.id = u"tdd"_qs,
                 .name = u"Test first"_qs,
                 .blurb = u"Write the failing test first."_qs,
                 .symbol = u"checkmark.seal"_qs,
                 .instructions = u"# Steps\r\n1. Red\r\n2. Green\r\n \t"_qs,
                 .declaredHash = std::nullopt,
                 .pinnedHash = std::nullopt,
                 .extraFrontmatter = u"license: MIT"_qs,
                 .files = QList<SkillFile>{{u"scripts/run.sh"_qs, u"#!/bin/sh\necho hi\n"_qs},
                                           {u"README.md"_qs, u"Read me"_qs}},
                 .bodyPath = std::nullopt,
                 .category = u"engineering"_qs};
}

// For the optional fields {} means absent, not present and empty. Tests that need one particular
// field start from this skill and set just that.
Skill emptySkill()
{
    return Skill{.id = {}, .name = {}, .blurb = {}, .symbol = u"book.closed"_qs, .instructions = {},
                 .declaredHash = {}, .pinnedHash = {}, .extraFrontmatter = {}, .files = {}, .bodyPath = {},
                 .category = {}};
}

// Composed é in the id, a check mark in the name, a character beyond U+FFFF in the body.
Skill cafeSkill()
{
    Skill skill = emptySkill();
    skill.id = utf8("caf\u00e9");
    skill.name = utf8("Caf\u00e9 \u2713");
    // One character, yet two UTF-16 units in the QString and four bytes in UTF-8.
    skill.instructions = QString::fromUcs4(U"\U0001F600");
    return skill;
}

// The size is passed because canonical text contains U+0000; without it, decoding would stop at
// the first one.
QString fromBytes(const char* bytes, qsizetype size) { return QString::fromUtf8(bytes, size); }

} // namespace

TEST(SkillContentHash, CanonicalTextAndDigestMatchTheHandWrittenBytes)
{
    // Id, name, blurb and instructions are separated by U+0000, and front matter follows as a
    // fifth part. Each file then adds U+0002, its path, U+0003 and its content. Against tddSkill,
    // the CRs and trailing blanks are gone and README.md has moved ahead of scripts/run.sh.
    const char tddBytes[] = "tdd\0Test first\0Write the failing test first.\0# Steps\n1. Red\n2. Green\0license: MIT"
                            "\002README.md\003Read me\002scripts/run.sh\003#!/bin/sh\necho hi";
    // The sizeof includes the literal's closing zero, which is not part of the canonical text,
    // hence the minus one.
    EXPECT_EQ(SkillContentHash::canonicalText(tddSkill()), fromBytes(tddBytes, sizeof tddBytes - 1));
    EXPECT_EQ(SkillContentHash::of(tddSkill()), utf8(kTddDigest));

    // All four texts empty and no files: three U+0000 and nothing else.
    EXPECT_EQ(SkillContentHash::canonicalText(emptySkill()), fromBytes("\0\0\0", 3));
    EXPECT_EQ(SkillContentHash::of(emptySkill()), utf8(kEmptySkillDigest));

    // The digest is over UTF-8 bytes, four of them for the character beyond U+FFFF.
    EXPECT_EQ(SkillContentHash::of(cafeSkill()), utf8(kCafeDigest));
    // Seven characters of "sha256:" and 64 hex digits.
    EXPECT_EQ(SkillContentHash::of(tddSkill()).size(), 71);
}

TEST(SkillContentHash, WhatChangesTheHashAndWhatDoesNot)
{
    struct Case {
        const char* name;
        std::function<void(Skill&)> change;
        bool sameHash;
    };
    // The hash ignores presentation and bookkeeping fields, line-end style, trailing blanks and
    // file order; a change of wording, letter case or inner spacing counts. The no-break space
    // marks the limit of the trimming: QString::trimmed() would remove it, so using that here
    // would change the hash. File edits go by the order in tddSkill, where index 0 is the script
    // and 1 the README.
    const Case cases[] = {
        {"symbol", [](Skill& s) { s.symbol = u"star"_qs; }, true},
        {"category", [](Skill& s) { s.category = std::nullopt; }, true},
        {"body path", [](Skill& s) { s.bodyPath = u"skills/tdd/SKILL.md"_qs; }, true},
        {"declared hash", [](Skill& s) { s.declaredHash = u"sha256:00"_qs; }, true},
        {"pinned hash", [](Skill& s) { s.pinnedHash = u"sha256:11"_qs; }, true},
        {"trailing blank, tab and CR LF", [](Skill& s) { s.blurb += u" \t\r\n"_qs; }, true},
        {"leading blank", [](Skill& s) { s.blurb.prepend(u' '); }, false},
        {"trailing no-break space", [](Skill& s) { s.blurb += utf8("\u00a0"); }, false},
        {"LF line ends for CR LF", [](Skill& s) { s.instructions = u"# Steps\n1. Red\n2. Green"_qs; }, true},
        {"lone CR is a line feed", [](Skill& s) { s.instructions = u"# Steps\r1. Red\r2. Green"_qs; }, true},
        {"inner blank line", [](Skill& s) { s.instructions = u"# Steps\n\n1. Red\n2. Green"_qs; }, false},
        {"letter case", [](Skill& s) { s.name = u"test first"_qs; }, false},
        {"file content trailing newlines", [](Skill& s) { (*s.files)[1].content += u"\r\n\n"_qs; }, true},
        {"files in another order", [](Skill& s) { std::swap((*s.files)[0], (*s.files)[1]); }, true},
        {"file path trailing blank", [](Skill& s) { (*s.files)[0].path += u' '; }, true},
        {"extra front matter dropped", [](Skill& s) { s.extraFrontmatter = std::nullopt; }, false},
    };
    const QString reference = SkillContentHash::of(tddSkill());
    for (const Case& c : cases) {
        // A fresh copy for each case, so that one change cannot hide or cause the result of the
        // next.
        Skill changed = tddSkill();
        c.change(changed);
        // Comparing with the flag tests both directions: edits that must keep the hash and edits
        // that must alter it.
        EXPECT_EQ(SkillContentHash::of(changed) == reference, c.sameHash) << c.name;
    }
}

TEST(SkillContentHash, EmptyAndAbsentExtrasAndFiles)
{
    Skill absent = tddSkill();
    absent.extraFrontmatter = std::nullopt;
    absent.files = std::nullopt;

    Skill empty = absent;
    // Present but empty, unlike the absent fields above; both must give the same text, with no
    // extra separator.
    empty.extraFrontmatter = QString();
    empty.files = QList<SkillFile>{};
    EXPECT_EQ(SkillContentHash::canonicalText(empty), SkillContentHash::canonicalText(absent));

    // Front matter of blanks and line feeds is present: a fifth, empty part with its separator.
    Skill blank = absent;
    // Whether front matter is present is decided before trimming: this text is not empty, so it
    // adds its separator, and then trims to nothing.
    blank.extraFrontmatter = u" \n\t\n"_qs;
    EXPECT_EQ(SkillContentHash::canonicalText(blank), SkillContentHash::canonicalText(absent) + QChar(u'\0'));
    EXPECT_NE(SkillContentHash::of(blank), SkillContentHash::of(absent));
}

TEST(SkillContentHash, FilesSortByRawScalarsAndKeepTheOrderOfEqualPaths)
{
    Skill skill = emptySkill();
    // Stored as a surrogate pair starting with 0xD83D, which is below 0xFF21, while the character
    // itself, 0x1F600, is above it. QString's own operator< compares units and would give the
    // wrong order.
    const QString astral = QString::fromUcs4(U"\U0001F600");
    const QString fullWidthA = utf8("\uff21");
    // Given out of order; by UTF-16 units the astral path would sort before U+FF21.
    skill.files = QList<SkillFile>{{astral, u"4"_qs}, {u"a.md"_qs, u"2"_qs}, {fullWidthA, u"3"_qs},
                                   {u"a"_qs, u"1"_qs}, {u"a"_qs, u"1b"_qs}};
    // "a" comes before "a.md" because it is a prefix of it. The two files at "a" stay as given,
    // "1" then "1b", so the sort has to be stable.
    const QString expected = fromBytes("\0\0\0", 3) + u"\u0002a\u0003" u"1" u"\u0002a\u0003" u"1b"
                             u"\u0002a.md\u0003" u"2\u0002" + fullWidthA + u"\u0003" u"3\u0002" + astral +
                             u"\u0003" u"4";
    EXPECT_EQ(SkillContentHash::canonicalText(skill), expected);

    // Paths are compared raw: a decomposed é is not its composed form.
    Skill composed = emptySkill();
    // Composed é is U+00E9, above "f" (U+0066), so its file goes last. The decomposed form starts
    // with a plain "e" (U+0065) and goes first, leaving "f" at the end.
    composed.files = QList<SkillFile>{{utf8("\u00e9"), u"x"_qs}, {u"f"_qs, u"y"_qs}};
    Skill decomposed = emptySkill();
    decomposed.files = QList<SkillFile>{{utf8("e\u0301"), u"x"_qs}, {u"f"_qs, u"y"_qs}};
    EXPECT_TRUE(SkillContentHash::canonicalText(composed).endsWith(utf8("\u0002\u00e9\u0003x")));
    EXPECT_TRUE(SkillContentHash::canonicalText(decomposed).endsWith(u"\u0002f\u0003y"_qs));
}

TEST(SkillContentHash, SetHashIgnoresOrderAndKeepsDuplicates)
{
    // No skills give an empty text, without any separator.
    EXPECT_EQ(SkillContentHash::canonicalText(QList<Skill>{}), QString());
    EXPECT_EQ(SkillContentHash::ofSkills({}), utf8(kEmptyTextDigest));

    const Skill a = tddSkill();
    const Skill b = cafeSkill();
    const Skill c = emptySkill();
    // The same constant for two input orders shows that the skills are sorted before they are
    // joined.
    EXPECT_EQ(SkillContentHash::ofSkills({a, b, c}), utf8(kSetDigest));
    EXPECT_EQ(SkillContentHash::ofSkills({c, a, b}), utf8(kSetDigest));
    EXPECT_EQ(SkillContentHash::ofSkills({a, b}), SkillContentHash::ofSkills({b, a}));
    // A repeated skill is not dropped: its text appears twice with U+0001 between the copies and
    // none after the last.
    EXPECT_NE(SkillContentHash::ofSkills({a, a}), SkillContentHash::ofSkills({a}));
    EXPECT_EQ(SkillContentHash::canonicalText(QList<Skill>{a, a}),
              SkillContentHash::canonicalText(a) + QChar(u'\u0001') + SkillContentHash::canonicalText(a));

    // Skills sort by their canonical (NFC) texts: a decomposed é sorts as é, after "f",
    // though its raw first letter "e" comes before.
    Skill decomposed = emptySkill();
    decomposed.id = utf8("e\u0301");
    Skill f = emptySkill();
    f.id = u"f"_qs;
    const QString expected =
        SkillContentHash::canonicalText(f) + QChar(u'\u0001') + SkillContentHash::canonicalText(decomposed);
    EXPECT_EQ(SkillContentHash::canonicalText(QList<Skill>{decomposed, f}), expected);
    EXPECT_EQ(SkillContentHash::canonicalText(QList<Skill>{f, decomposed}), expected);

    // Canonically equal but differently written skills still give one order.
    Skill composed = emptySkill();
    composed.id = utf8("\u00e9");
    // The two ids tie once normalised, so a sort by normalised text alone would leave them in
    // input order. The hash must not depend on which was passed first.
    EXPECT_EQ(SkillContentHash::ofSkills({composed, decomposed}), SkillContentHash::ofSkills({decomposed, composed}));
}

TEST(SkillContentHash, WellFormedHashText)
{
    // Drops the seven characters of "sha256:" and leaves the 64 digits, from which the malformed
    // variants are built.
    const QString digits = utf8(kTddDigest).mid(7);
    // Only the form is judged, so 64 zeros pass without belonging to any content. The length is
    // tested one short and one over, and blanks are not trimmed. The full-width cases rule out a
    // check built on QChar::isDigit() or isLetter(), which accept characters outside ASCII.
    const struct {
        QString text;
        bool wellFormed;
    } cases[] = {
        {utf8(kTddDigest), true},
        {u"sha256:"_qs + QString(64, u'0'), true},
        {u"sha256:"_qs + digits.toUpper(), false},
        {u"SHA256:"_qs + digits, false},
        {u"sha512:"_qs + digits, false},
        {u"sha256:"_qs + digits.left(63), false},
        {u"sha256:"_qs + digits + u'0', false},
        {u" sha256:"_qs + digits, false},
        {u"sha256:"_qs + digits + u' ', false},
        {u"sha256:"_qs + digits.left(63) + u'g', false},
        // Full-width digits and letters are not the hash text form.
        {u"sha256:"_qs + digits.left(63) + utf8("\uff10"), false},
        {u"sha256:"_qs + digits.left(63) + utf8("\uff41"), false},
        {digits, false},
        {QString(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SkillContentHash::isWellFormed(c.text), c.wellFormed) << c.text.toStdString();
}

TEST(SkillIntegrity, DeclaredHashComparedExactly)
{
    const QString actual = utf8(kTddDigest);
    const auto withDeclared = [](std::optional<QString> declared) {
        Skill skill = tddSkill();
        skill.declaredHash = std::move(declared);
        return SkillIntegrity::of(skill);
    };
    // An absent and an empty declared hash mean the same: nothing was declared, so nothing can be
    // broken.
    EXPECT_EQ(withDeclared(std::nullopt), SkillIntegrity::absent());
    EXPECT_EQ(withDeclared(QString()), SkillIntegrity::absent());
    EXPECT_EQ(withDeclared(actual), SkillIntegrity::intact());
    EXPECT_FALSE(withDeclared(actual).isBroken());

    // The same digest value in capitals. It counts as broken, because the texts are compared as
    // they stand and not as hex numbers.
    const QString upper = u"sha256:"_qs + actual.mid(7).toUpper();
    const QString wrongContent = u"sha256:"_qs + QString(64, u'a');
    // Only the last entry names a different digest; the others carry the right one with changed
    // letter case or extra white space.
    const QStringList declaredTexts{upper, u' ' + actual, actual + u'\n', u"SHA256:"_qs + actual.mid(7), wrongContent};
    for (const QString& declared : declaredTexts) {
        const SkillIntegrity integrity = withDeclared(declared);
        EXPECT_TRUE(integrity.isBroken()) << declared.toStdString();
        EXPECT_EQ(integrity, SkillIntegrity::broken(declared, actual)) << declared.toStdString();
        // The declared text comes back untouched, stray blank or newline included, so what is
        // reported is what the skill really said.
        EXPECT_EQ(integrity.declared(), declared);
        EXPECT_EQ(integrity.actual(), actual);
    }
    // Equality covers the actual hash too: these two differ in nothing else.
    EXPECT_NE(SkillIntegrity::broken(u"a"_qs, u"b"_qs), SkillIntegrity::broken(u"a"_qs, u"c"_qs));
}

/*
 * Checks the composing of a bot's persona and the rules that may be added to it later. Whole
 * personas are compared with stored texts through `golden`, while short results are written out in
 * place. `ruleKey` is tested by itself because it decides when two rules are the same, which
 * matters both for rendering and for `admits`.
 */
#include "QuillmarCore/Bots/BotSoul.h"

#include "BotsGolden.h"

#include <gtest/gtest.h>

namespace quillmar::bots {
namespace {

TEST(BotSoul, ThePersonaIsTheIdentityHouseStyleAndStandingRules)
{
    // Both values carry outer white space, so the expected texts also prove the trimming.
    const QString name = QStringLiteral("  Fleet Doctor\n");
    const QString purpose = QStringLiteral(" Keeps the office Macs healthy. ");
    EXPECT_EQ(BotSoul::identity(name, purpose), QStringLiteral("You are Fleet Doctor. Keeps the office Macs healthy."));
    EXPECT_EQ(BotSoul::render(name, purpose, {}), golden("fleet-doctor.md"));
    // Blank amendments add no block.
    EXPECT_EQ(BotSoul::render(name, purpose, {QStringLiteral("  "), QString()}), golden("fleet-doctor.md"));
}

// The first two amendments share the key "answer in french", and nine numbered rules follow. That
// makes ten different keys, two more than the eight that are kept.
TEST(BotSoul, AgreedRulesFollowOncePerKeyAndTheNewestEightWin)
{
    QStringList amendments{QStringLiteral("(2025-03-01) Answer in French."), QStringLiteral("- answer in french!")};
    for (int n = 1; n <= 9; ++n)
        amendments.append(QStringLiteral("Rule number %1 holds.").arg(n));
    EXPECT_EQ(BotSoul::render(QStringLiteral("Fleet Doctor"), QStringLiteral("Keeps the office Macs healthy."),
                              amendments),
              golden("fleet-doctor-amended.md"));
    // With a repeated key the first wording stays, stamp included, and a rule gets one bullet
    // whether or not it came with its own.
    EXPECT_EQ(BotSoul::agreedRules({QStringLiteral("(2025-03-01) Answer in French."),
                                    QStringLiteral("- answer in french!")}),
              QStringLiteral("Rules you agreed to later:\n- (2025-03-01) Answer in French."));
    EXPECT_EQ(BotSoul::agreedRules({QStringLiteral(" \n")}), std::nullopt);
}

// Amendments are passed along to show that agreed rules cannot stand in for a missing name or
// purpose.
TEST(BotSoul, ABlankNameOrPurposeGivesNoPersona)
{
    const QStringList amendments{QStringLiteral("Answer in French.")};
    EXPECT_EQ(BotSoul::identity(QStringLiteral(" "), QStringLiteral("Keeps books.")), std::nullopt);
    EXPECT_EQ(BotSoul::render(QStringLiteral("Ledger"), QStringLiteral("\n\t"), amendments), std::nullopt);
    EXPECT_EQ(BotSoul::render(QString(), QStringLiteral("Keeps books."), amendments), std::nullopt);
}

// A bullet is removed before a stamp, and in that order only. The stamp needs a four-digit year,
// so "(25-03-01)" stays in the key.
TEST(BotSoul, RuleKeysIgnoreBulletStampCaseAndEndMarks)
{
    const struct {
        QString text;
        QString key;
    } cases[] = {
        {QStringLiteral("- Answer in French."), QStringLiteral("answer in french")},
        {QStringLiteral("*(2025-03-01)   Answer in French?!"), QStringLiteral("answer in french")},
        {QStringLiteral("  ...Answer in French. !"), QStringLiteral("answer in french")},
        // A stamp before a bullet leaves the bullet.
        {QStringLiteral("(2025-03-01) - Answer"), QStringLiteral("- answer")},
        // Only the start of the whole text is stripped.
        {QStringLiteral("Say so\n- twice"), QStringLiteral("say so\n- twice")},
        {QStringLiteral("(25-03-01) Short stamp"), QStringLiteral("(25-03-01) short stamp")},
    };
    // These rows have no label, so the text itself is printed on failure.
    for (const auto& c : cases)
        EXPECT_EQ(BotSoul::ruleKey(c.text), c.key) << c.text.toStdString();
}

TEST(BotSoul, AdmitsOneNewPlainSentenceOfTwentyToTwoHundredFortyCharacters)
{
    // The stored rule has a bullet and a stamp, so the copies below can be refused only if keys
    // are compared and not the raw texts.
    const QStringList existing{QStringLiteral("- (2025-03-01) Answer in French.")};
    const QString twenty = QStringLiteral("Reply in plain text.");
    // The rows on either side of the lower limit rest on this length, so a changed sentence stops
    // the test here.
    ASSERT_EQ(twenty.size(), 20);
    // The long rows are 14 characters, a run of "a" and a full stop: 14 + 225 + 1 = 240 is
    // admitted, one more is not. The row with many modal words holds five ("must", "always",
    // "should", "never", "do not"), one above the limit of four. "e.g. kilometres" passes as one
    // sentence because a small letter follows the dot.
    const struct {
        const char* label;
        QString rule;
        bool admitted;
    } cases[] = {
        {"nineteen characters", QStringLiteral("Reply in plain text"), false},
        {"twenty characters", twenty, true},
        {"twenty after trimming", u"  \n" + twenty + u"\t", true},
        {"240 characters", QStringLiteral("Keep it short ") + QString(225, u'a') + u'.', true},
        {"241 characters", QStringLiteral("Keep it short ") + QString(226, u'a') + u'.', false},
        {"two sentences", QStringLiteral("Reply in English. Keep answers short."), false},
        {"a full stop inside", QStringLiteral("Use metric units, e.g. kilometres and litres."), true},
        {"a line break", QStringLiteral("Reply in English and\nkeep answers short."), false},
        {"generic wording", QStringLiteral("Act as a helpful assistant always."), false},
        {"many modal words", QStringLiteral("You must always check, should never guess and do not lie."), false},
        {"the same key as an existing rule", QStringLiteral("answer in french   !!!"), false},
        {"a bulleted copy", QStringLiteral("* (2025-03-01) ANSWER IN FRENCH"), false},
        {"a different rule", QStringLiteral("Answer in French on Fridays."), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BotSoul::admits(c.rule, existing), c.admitted) << c.label;
}

} // namespace
} // namespace quillmar::bots

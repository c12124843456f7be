/*
 * Checks how `BotQuestion::make` turns a text and a list of choices into a question or a refusal,
 * and how a finished question recommends and answers. `make` returns a variant, so the tests
 * establish which alternative it holds before they read it. The later tests cover identity,
 * equality and the picks made by the user.
 */
#include "QuillmarCore/Bots/BotQuestion.h"

#include <gtest/gtest.h>

namespace quillmar::bots {
namespace {

// Shared by the rows that are left with fewer than two different choices after cleaning.
const QString kTooFewChoices = QStringLiteral(
    "ask_question needs at least two DIFFERENT choices \u2014 with one there is nothing to decide, so say it in a "
    "sentence instead of asking.");

// Choices are cleaned first and counted afterwards. "Yes", "yes" and "YES " are one choice, and
// "Recommended" alone becomes empty, so both rows are refused. Of six choices with "A" and "a",
// the repeat goes before the limit of four applies, so "D" is kept and "E" is cut.
TEST(BotQuestion, MakesACleanQuestionOrRefusesWithTheSentenceForTheModel)
{
    // In "Now (Rec(Recommended)ommended)" removing the inner mark joins the rest into a new
    // "(Recommended)", so one pass of removal would not be enough.
    const struct {
        const char* name;
        QString text;
        QStringList choices;
        QStringList expected; // empty when refused
        QString refusal;
    } cases[] = {
        {"blank question with good choices", QStringLiteral(" \n\t"), {QStringLiteral("A"), QStringLiteral("B")}, {},
         QStringLiteral("ask_question needs a question to ask.")},
        {"blank question and no choices", QString(), {}, {}, QStringLiteral("ask_question needs a question to ask.")},
        {"one choice in three cases", QStringLiteral("Go?"),
         {QStringLiteral("Yes"), QStringLiteral("yes"), QStringLiteral("YES ")}, {}, kTooFewChoices},
        {"marks removed", QStringLiteral("Go?"), {QStringLiteral("Ship it (Recommended)"), QStringLiteral("Wait")},
         {QStringLiteral("Ship it"), QStringLiteral("Wait")}, {}},
        {"bracketed mark in another case", QStringLiteral("Go?"),
         {QStringLiteral("[recommended] Deploy"), QStringLiteral("Hold (RECOMMENDED)")},
         {QStringLiteral("Deploy"), QStringLiteral("Hold")}, {}},
        {"a mark inside a mark", QStringLiteral("Go?"),
         {QStringLiteral("Now (Rec(Recommended)ommended)"), QStringLiteral("Unrecommended path")},
         {QStringLiteral("Now"), QStringLiteral("Un path")}, {}},
        {"a choice that is only the mark", QStringLiteral("Go?"),
         {QStringLiteral("Recommended"), QStringLiteral("Later")}, {}, kTooFewChoices},
        {"five choices keep four", QStringLiteral("Which?"),
         {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D"), QStringLiteral("E")},
         {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")}, {}},
        {"repeats do not use up the four", QStringLiteral("Which?"),
         {QStringLiteral("A"), QStringLiteral("a"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D"),
          QStringLiteral("E")},
         {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")}, {}},
        {"empty and blank choices skipped", QStringLiteral("Which?"),
         {QStringLiteral("A"), QString(), QStringLiteral("  "), QStringLiteral("B")},
         {QStringLiteral("A"), QStringLiteral("B")}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto made = BotQuestion::make(c.text, c.choices, false);
        // An empty list can stand for a refusal because an accepted question has at least two
        // choices.
        if (c.expected.isEmpty()) {
            // ASSERT leaves the test here on the wrong alternative; `std::get` below would
            // otherwise throw.
            ASSERT_TRUE(std::holds_alternative<BotQuestion::Refusal>(made));
            EXPECT_EQ(message(std::get<BotQuestion::Refusal>(made)), c.refusal);
        } else {
            ASSERT_TRUE(std::holds_alternative<BotQuestion>(made));
            EXPECT_EQ(std::get<BotQuestion>(made).choices, c.expected);
        }
    }
}

TEST(BotQuestion, KeepsTheTrimmedTextTheFlagAndANewIdentity)
{
    const QStringList choices{QStringLiteral("Tonight"), QStringLiteral("Tomorrow")};
    // The first text is padded and the second is not, so after trimming the two questions differ
    // only in their ids.
    const auto first = BotQuestion::make(QStringLiteral("\n When should it run? "), choices, true);
    const auto second = BotQuestion::make(QStringLiteral("When should it run?"), choices, true);
    ASSERT_TRUE(std::holds_alternative<BotQuestion>(first));
    ASSERT_TRUE(std::holds_alternative<BotQuestion>(second));
    const BotQuestion& question = std::get<BotQuestion>(first);
    EXPECT_EQ(question.text, QStringLiteral("When should it run?"));
    EXPECT_TRUE(question.multiSelect);
    EXPECT_FALSE(question.id.isNull());
    EXPECT_NE(question.id, std::get<BotQuestion>(second).id);
    // Equality includes the id: the same text, choices and flag asked twice are two questions.
    EXPECT_NE(question, std::get<BotQuestion>(second));
}

TEST(BotQuestion, RecommendsTheFirstChoiceOfASingleSelectAndAnswersFromExactPicks)
{
    const auto made = BotQuestion::make(QStringLiteral("Which?"), {QStringLiteral("A"), QStringLiteral("B")}, false);
    ASSERT_TRUE(std::holds_alternative<BotQuestion>(made));
    // A copy, because `made` is const and the flag is changed further down.
    BotQuestion question = std::get<BotQuestion>(made);
    EXPECT_EQ(question.recommendedChoice(), QStringLiteral("A"));
    // Picks that are not among the choices are dropped, and the rest still give an answer.
    EXPECT_EQ(question.answer({QStringLiteral("B"), QStringLiteral("Z")}), QStringLiteral("B"));
    // With no valid pick there is no answer at all, which is different from an empty one. The next
    // line shows that case matters here, although `make` ignores it when it looks for repeats.
    EXPECT_EQ(question.answer({QStringLiteral("Z")}), std::nullopt);
    EXPECT_EQ(question.answer({QStringLiteral("b")}), std::nullopt);
    EXPECT_EQ(question.answer({}), std::nullopt);
    // The answer follows the order of the picks, not that of the choices.
    EXPECT_EQ(question.answer({QStringLiteral("B"), QStringLiteral("A")}), QStringLiteral("B, A"));
    // Only the flag changes, so the lost recommendation on the next line comes from it alone.
    question.multiSelect = true;
    EXPECT_EQ(question.recommendedChoice(), std::nullopt);
    EXPECT_EQ(question.answer({QStringLiteral("A"), QStringLiteral("B")}), QStringLiteral("A, B"));
}

} // namespace
} // namespace quillmar::bots

/*
 * Checks the hints given on a persona text and the sentence counting that goes with them. A review
 * returns a list of findings in a fixed order, and each finding has one sentence of advice. The
 * table rows come mostly in pairs, a text that just triggers a heuristic and a similar one that
 * does not, so a shifted threshold shows up. Sentence breaks are counted separately, and the
 * one-sentence test builds a further rule about line breaks on top of them.
 */
#include "QuillmarCore/Bots/PersonaReview.h"

#include <gtest/gtest.h>

namespace quillmar::bots {
namespace {

using BotSoul::Finding;

struct ReviewCase {
    const char* label;
    QString text;
    // Compared as a whole list, so order and repeats matter as well as which findings are present.
    QList<Finding> findings;
};

TEST(PersonaReview, EachHeuristicHitsAndMisses)
{
    const QString fourDashes = QStringLiteral("- Check the logs\n- Restart the job\n- Tell the owner\n- Close the ticket");
    // Phrases are matched as plain substrings, so "disagree with" hits through "agree with".
    // Generic wording counts only in a short text: the row of nine words hits and the one of
    // fourteen does not. Of the six words in "never never never never never never" only the second
    // and fourth count: the ends lack a space on one side, and the third and fifth would reuse a
    // space already taken. The last row shows that findings follow the fixed order, not their
    // place in the text.
    const QList<ReviewCase> cases = {
        {"blank", QStringLiteral("  \n\t "), {}},
        {"a plain purpose", QStringLiteral("Keeps the office Macs healthy."), {}},
        {"generic wording", QStringLiteral("You are a helpful assistant."), {Finding::drone}},
        {"generic wording in a long text",
         QStringLiteral("Unlike a helpful assistant, this one files the weekly expense reports for the team."), {}},
        {"generic wording across a line break of nine words",
         QStringLiteral("An AI assistant\nfor the\u2028team that files reports"), {Finding::drone}},
        {"agree and stay positive", QStringLiteral("Always agree with the customer and stay positive."),
         {Finding::sycophant}},
        {"inside disagree", QStringLiteral("Never disagree with them"), {Finding::sycophant}},
        {"a personality phrase", QStringLiteral("Be sassy."), {Finding::tryHard}},
        {"three exclamation marks", QStringLiteral("Ship it! Now! Go!"), {Finding::tryHard}},
        {"two exclamation marks", QStringLiteral("Ship it! Now!"), {}},
        {"three emoji", QStringLiteral("Ships releases \U0001F680\U0001F525\u2705"), {Finding::tryHard}},
        // A flag and a toned hand are one emoji each.
        {"two emoji of several scalars", QStringLiteral("Ships releases \U0001F1EB\U0001F1F7 \U0001F44D\U0001F3FD"), {}},
        {"four dashed lines", fourDashes, {Finding::wallOfRules}},
        {"three dashed lines", QStringLiteral("- Check the logs\n- Restart the job\n- Tell the owner"), {}},
        {"four numbered lines",
         QStringLiteral("1. Read the ticket\n2. Find the host\n3) Fix it\n  4. Report back"), {Finding::wallOfRules}},
        {"numbers without a list mark", QStringLiteral("1 host\n2 hosts\n3 hosts\n4 hosts"), {}},
        {"five modal words", QStringLiteral("You must always check. You should never guess. Do not lie."),
         {Finding::wallOfRules}},
        {"one modal word", QStringLiteral("Never guess."), {}},
        // Only words between single spaces count, and no two share a space.
        {"modal words by punctuation", QStringLiteral("always, never. must! should? always"), {}},
        {"repeated modal words", QStringLiteral("never never never never never never"), {}},
        {"every kind, in order", QStringLiteral("*a\n*b\n*c\n*helpful assistant: agree with me, witty!"),
         {Finding::wallOfRules, Finding::drone, Finding::sycophant, Finding::tryHard}},
    };
    for (const ReviewCase& c : cases)
        EXPECT_EQ(BotSoul::review(c.text), c.findings) << c.label;
}

TEST(PersonaReview, EveryFindingHasItsSentence)
{
    // The wording is compared exactly. Where a sentence is split over two literals they are joined
    // as they stand, so the space at the end of the first is needed.
    EXPECT_EQ(BotSoul::message(Finding::drone),
              QStringLiteral("\"Helpful assistant\" is what every bot is by default. Say what THIS one does."));
    EXPECT_EQ(BotSoul::message(Finding::sycophant),
              QStringLiteral("Asking it to agree or stay upbeat makes it agree with wrong things. Say what it is for; "
                             "it will be civil on its own."));
    EXPECT_EQ(BotSoul::message(Finding::tryHard),
              QStringLiteral("A personality written in here reads as a costume by the third message. One or two "
                             "sentences of what it does wears better."));
    EXPECT_EQ(BotSoul::message(Finding::wallOfRules),
              QStringLiteral("This reads as a list of rules. A bot given twenty keeps one. Say what it is for and "
                             "leave the rules to it."));
}

TEST(PersonaReview, SentencesBreakAtATerminatorBeforeAnUpperCaseCharacter)
{
    // A break is a terminator, then whitespace, then an upper-case character. "ran. 3" fails on
    // the digit, "Stop!Go" on the missing space, and "2.0" on both. Two spaces still make one
    // break, and an accented capital counts, which gives 3 for the row with the question.
    const struct {
        QString text;
        int breaks;
        bool oneSentence;
    } cases[] = {
        {QStringLiteral("Do this. Then that."), 1, false},
        {QStringLiteral("Use metric units, e.g. kilometres."), 0, true},
        {QStringLiteral("It ran. 3 checks passed."), 0, true},
        {QStringLiteral("Version 2.0 ships."), 0, true},
        {QStringLiteral("Stop!Go on."), 0, true},
        {QStringLiteral("Why? \u00c9mile asked. Fine!  Then go."), 3, false},
        // The last two characters are never a terminator that counts.
        {QStringLiteral("A. B"), 1, false},
        {QStringLiteral("A. "), 0, true},
        {QStringLiteral(". A"), 1, false},
        {QStringLiteral("One line\nand another"), 0, false},
        {QStringLiteral("One line\u2029and another"), 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BotSoul::sentenceBreaks(c.text), c.breaks) << c.text.toStdString();
        // Having no breaks is not enough: a line feed or a paragraph separator also makes the text
        // more than one sentence, although the count stays 0.
        EXPECT_EQ(BotSoul::isOneSentence(c.text), c.oneSentence) << c.text.toStdString();
    }
}

} // namespace
} // namespace quillmar::bots

/*
 * Checks when a message is passed on by `BotEscalationGate::escalates`, using one table of inputs
 * and expected answers. A row gives the message, the bot's title and summary, its phrases and the
 * vocabulary switch, and leaves unused sources empty so that the answer can be traced to one of
 * them.
 */
#include "QuillmarCore/Bots/BotEscalationGate.h"

#include <gtest/gtest.h>

namespace quillmar::bots {
namespace {

using BotEscalationGate::VocabularyTests;

// The title and the action pre-check must work with the switch off: "schedule a backup every
// night" escalates with no title at all. "scan, inspect and audit the printer" appears twice with
// only the switch changed, which shows that its verbs belong to the vocabulary part.
TEST(BotEscalationGate, EscalatesOnTheTitleTheActionPreCheckOrTheVocabulary)
{
    // Several rows guard against loose matching. In "item andover theory" the words begin with
    // "it", "and" and "the" from the summary, so stems made from short or common words would
    // wrongly match. Blank phrases are tried because an empty string is contained in every text.
    // The last row fills the title, summary and phrases with the switch on and still expects no
    // escalation, so having a vocabulary is not enough without a match.
    const struct {
        const char* name;
        QString message;
        QString title;
        QString summary;
        QStringList phrases;
        VocabularyTests vocabulary;
        bool escalates;
    } cases[] = {
        {"title, switch off", QStringLiteral("is the network scan done"), QStringLiteral("Network scan"), {}, {},
         VocabularyTests::off, true},
        {"title in capitals", QStringLiteral("is the network scan done"), QStringLiteral("NETWORK SCAN"), {}, {},
         VocabularyTests::off, true},
        {"title without its diacritic", QStringLiteral("update the cafe menu"), QStringLiteral("Caf\u00e9 Menu"), {},
         {}, VocabularyTests::off, true},
        {"a blank title names nothing", QStringLiteral("hello  there"), QStringLiteral("  "), {}, {},
         VocabularyTests::off, false},
        {"the action pre-check, switch off", QStringLiteral("schedule a backup every night"), {}, {}, {},
         VocabularyTests::off, true},
        {"action verbs, switch off", QStringLiteral("scan, inspect and audit the printer"), {}, {}, {},
         VocabularyTests::off, false},
        {"action verbs, switch on", QStringLiteral("scan, inspect and audit the printer"), {}, {}, {},
         VocabularyTests::on, true},
        {"an action verb", QStringLiteral("can you check the printer"), {}, {}, {}, VocabularyTests::on, true},
        {"verbs are whole words", QStringLiteral("checking the printer"), {}, QStringLiteral("Check stuff"), {},
         VocabularyTests::on, false},
        {"a vocabulary word gives the stop word as a stem", QStringLiteral("checking the printer"), {},
         QStringLiteral("Checks stuff"), {}, VocabularyTests::on, true},
        {"a phrase with a space", QStringLiteral("low disk space again?"), {}, {}, {QStringLiteral("Disk Space")},
         VocabularyTests::on, true},
        {"a phrase with a space, switch off", QStringLiteral("low disk space again?"), {}, {},
         {QStringLiteral("disk space")}, VocabularyTests::off, false},
        {"a single-word phrase by its stem", QStringLiteral("where are my backups"), {}, {}, {QStringLiteral("backup")},
         VocabularyTests::on, true},
        {"no phrases", QStringLiteral("where are my backups"), {}, {}, {}, VocabularyTests::on, false},
        {"blank phrases match nothing", QStringLiteral("hello there"), {}, {}, {QString(), QStringLiteral(" ")},
         VocabularyTests::on, false},
        {"title and summary stems", QStringLiteral("the printing queue is stuck"), QStringLiteral("Printers"),
         QStringLiteral("Keeps office printers stocked"), {}, VocabularyTests::on, true},
        {"title and summary in capitals", QStringLiteral("how are the routers"), QStringLiteral("NETWORK"),
         QStringLiteral("WATCHES THE OFFICE ROUTERS"), {}, VocabularyTests::on, true},
        {"short words and stop words give no stems", QStringLiteral("item andover theory"), QStringLiteral("Its"),
         QStringLiteral("the and it on"), {}, VocabularyTests::on, false},
        {"digits split words", QStringLiteral("v2backup"), {}, {}, {}, VocabularyTests::on, true},
        {"nothing to go on", QStringLiteral("thanks a lot"), QStringLiteral("Printers"), QStringLiteral("Keeps paper"),
         {QStringLiteral("toner")}, VocabularyTests::on, false},
    };
    for (const auto& c : cases) {
        // Adds the row's name to a failure message, since the rows share one expectation.
        SCOPED_TRACE(c.name);
        // A failed EXPECT does not end the loop, so the remaining rows are still checked.
        EXPECT_EQ(BotEscalationGate::escalates(c.message, c.title, c.summary, c.phrases, c.vocabulary), c.escalates);
    }
}

} // namespace
} // namespace quillmar::bots

// The spoken script's text form: reading lines, giving voices, cutting long lines, writing.

#include "models/Listening/BriefScriptGrammar.h"

#include "QtPrinters.h"
#include "RecordChecks.h"
#include "TestText.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::tests;

namespace {

namespace Grammar = BriefScriptGrammar;

// Gives the turn a random id on each call, so two turns with the same words still differ. A test
// that compares ids has to keep the turn it built and not build it again.
BriefScriptTurn said(const char* speaker, const QString& text, QStringList tags = {})
{
    return BriefScriptTurn{randomUuid(), q(speaker), text, std::move(tags)};
}

// `count` characters of sentence ending in ".".
QString sentenceOf(qsizetype count)
{
    // Needs a count of at least 1: sentenceOf(60) is 59 letters and the full stop. With no space
    // or stop inside, the text offers no earlier place to cut.
    return QString(count - 1, u'a') + u'.';
}

TEST(ListeningGrammar, readsOneLine)
{
    // Twenty-four characters, the last an emoji with a skin tone; then twenty-five.
    const QString label24 = QString(23, u'x') + q("\U0001F44D\U0001F3FD");
    // The limit on a label counts visible characters, not UTF-16 units. The emoji with its skin
    // tone takes four units, so label24 is 27 units long yet counts as 24 and is accepted, while
    // this one counts as 25 and its whole line is read as text.
    const QString label25 = QString(24, u'x') + q("\U0001F44D\U0001F3FD");
    struct Case {
        QString line;
        // No value means the line gives no turn at all; an empty first string means a turn without
        // a label.
        std::optional<std::pair<QString, QString>> turn;
    };
    // The first colon ends the label, so "Alex: at 9:30 sharp" keeps its second colon in the text.
    // A label with nothing after it gives no turn, but a line that starts with a colon has no
    // label and is kept whole, colon included.
    const Case cases[] = {
        {q("Alex: Good morning."), std::pair{q("Alex"), q("Good morning.")}},
        {q(" \t Alex:\tGood morning. \t"), std::pair{q("Alex"), q("Good morning.")}},
        {q("Just words here"), std::pair{QString(), q("Just words here")}},
        {label24 + q(": Hi."), std::pair{label24, q("Hi.")}},
        {label25 + q(": Hi."), std::pair{QString(), label25 + q(": Hi.")}},
        {q(": no label"), std::pair{QString(), q(": no label")}},
        {q("Alex: at 9:30 sharp"), std::pair{q("Alex"), q("at 9:30 sharp")}},
        {q("Alex:"), std::nullopt},
        {q("Alex:   "), std::nullopt},
        {q("## Heading"), std::nullopt},
        {q("#"), std::nullopt},
        {q(" \t "), std::nullopt},
    };
    for (const Case& entry : cases) {
        const auto turn = Grammar::parseLine(entry.line);
        // Stops the test when only one side has a turn, because the lines below read both.
        ASSERT_EQ(turn.has_value(), entry.turn.has_value()) << entry.line.toStdString();
        if (!turn)
            continue;
        EXPECT_EQ(turn->speaker, entry.turn->first) << entry.line.toStdString();
        EXPECT_EQ(turn->text, entry.turn->second) << entry.line.toStdString();
        EXPECT_TRUE(turn->referenceTokens.isEmpty());
        EXPECT_FALSE(turn->id.isNull());
    }
    // The id is made for each reading and not derived from the words, so the same line read twice
    // gives two ids.
    EXPECT_NE(Grammar::parseLine(q("Alex: Hi."))->id, Grammar::parseLine(q("Alex: Hi."))->id);
}

TEST(ListeningGrammar, readsLinesEndedByLineFeedsOrCarriageReturns)
{
    // Headings, notes and blank lines drop out, which leaves three turns of the seven pieces.
    // "Three" has no label and does not take over Sam's, since giving voices is a separate step.
    const QList<BriefScriptTurn> turns = Grammar::parseTurns(q("## Opening\r\nAlex: One.\r\n\r\n\nSam: Two.\n# note\nThree"));
    ASSERT_EQ(turns.size(), 3);
    EXPECT_EQ(turns[0].speaker, u"Alex");
    EXPECT_EQ(turns[0].text, u"One.");
    EXPECT_EQ(turns[1].text, u"Two.");
    EXPECT_EQ(turns[2].speaker, QString());
    EXPECT_EQ(turns[2].text, u"Three");
    EXPECT_TRUE(Grammar::parseTurns(QString()).isEmpty());
}

TEST(ListeningGrammar, givesVoicesByTheOrderInWhichLabelsAppear)
{
    const auto speakersOf = [](const QList<BriefScriptTurn>& turns) {
        QStringList out;
        for (const BriefScriptTurn& turn : turns)
            out.append(turn.speaker);
        return out;
    };
    // Each turn carries a reference token so that the loop at the end can tell whether giving
    // voices keeps it.
    const auto turnsOf = [](std::initializer_list<const char*> labels) {
        QList<BriefScriptTurn> out;
        for (const char* label : labels)
            out.append(said(label, q("x"), {q("#1a2b3c4d")}));
        return out;
    };
    struct Case {
        std::initializer_list<const char*> labels;
        ListenStyle style;
        QStringList speakers;
    };
    // In a show, labels get the two voices in turn as they first appear, whatever the labels say:
    // "one" Alex, "two" Sam, "three" Alex, "four" Sam, and "three" again Alex. Case does not make
    // a new label. A turn without a label takes the voice before it, or the first voice at the
    // start, and uses up no place: after "" the label "Sam" is still the first and becomes Alex.
    // An anchor script has one voice throughout.
    const Case cases[] = {
        {{"B", "A", "", "B"}, ListenStyle::show, {q("Alex"), q("Sam"), q("Sam"), q("Alex")}},
        {{"", "Sam", "Alex"}, ListenStyle::show, {q("Alex"), q("Alex"), q("Sam")}},
        {{"host", "HOST"}, ListenStyle::show, {q("Alex"), q("Alex")}},
        {{"one", "two", "three", "four", "three"}, ListenStyle::show, {q("Alex"), q("Sam"), q("Alex"), q("Sam"), q("Alex")}},
        {{"B", "A", "", "Kim"}, ListenStyle::anchor, {q("Alex"), q("Alex"), q("Alex"), q("Alex")}},
        {{}, ListenStyle::show, {}},
    };
    for (const Case& entry : cases) {
        const QList<BriefScriptTurn> turns = turnsOf(entry.labels);
        const QList<BriefScriptTurn> given = Grammar::assignSpeakers(turns, entry.style, q("Alex"), q("Sam"));
        EXPECT_EQ(speakersOf(given), entry.speakers);
        for (qsizetype index = 0; index < given.size(); ++index) {
            // Only the speaker may change; the id and tokens must still match the turn at the same
            // index.
            EXPECT_EQ(given[index].id, turns[index].id);
            EXPECT_EQ(given[index].referenceTokens, turns[index].referenceTokens);
        }
    }
}

TEST(ListeningGrammar, cutsLongTurnsAtSentenceEnds)
{
    // The limit applies after trimming and includes its last character: 112 characters with the
    // outer space and line feed trim to 110 and keep their id. The next turn has 60 + 1 + 50 = 111
    // and has to be cut.
    const BriefScriptTurn fits = said("Alex", u' ' + sentenceOf(110) + u'\n', {q("#1a2b3c4d")});
    const BriefScriptTurn tooLong = said("Sam", sentenceOf(60) + u' ' + sentenceOf(50), {q("#00000000")});
    const BriefScriptTurn unbroken = said("Alex", QString(300, u'b'));
    const BriefScriptTurn blank = said("Alex", q(" \n \n "));
    const QList<BriefScriptTurn> out = Grammar::splitLongTurns({fits, tooLong, blank, unbroken},
                                                               Grammar::kMaxTurnCharacters);
    // Four come out of four by chance of the numbers: the blank turn vanishes and the long one
    // becomes two.
    ASSERT_EQ(out.size(), 4);
    EXPECT_EQ(out[0].id, fits.id);
    EXPECT_EQ(out[0].text, sentenceOf(110));
    // Both halves are new turns, yet each keeps the speaker and all the tokens of the turn they
    // came from.
    for (const int index : {1, 2}) {
        EXPECT_NE(out[index].id, tooLong.id);
        EXPECT_EQ(out[index].speaker, u"Sam");
        EXPECT_EQ(out[index].referenceTokens, tooLong.referenceTokens);
    }
    EXPECT_NE(out[1].id, out[2].id);
    EXPECT_EQ(out[1].text, sentenceOf(60));
    EXPECT_EQ(out[2].text, sentenceOf(50));
    // Cut or not, a turn longer than the limit is made anew.
    EXPECT_EQ(out[3].text.size(), 300);
    EXPECT_NE(out[3].id, unbroken.id);
    EXPECT_EQ(out[3].speaker, u"Alex");

    // The joining space counts too: 60 + 1 + 49 is 110 and fits, while 60 + 1 + 50 is 111 and
    // starts a new piece. A sentence over the limit by itself stays whole, and the next one is not
    // added to it.
    EXPECT_EQ(Grammar::packSentences({sentenceOf(60), sentenceOf(49)}, 110), QStringList{sentenceOf(60) + u' ' + sentenceOf(49)});
    EXPECT_EQ(Grammar::packSentences({sentenceOf(60), sentenceOf(50)}, 110), (QStringList{sentenceOf(60), sentenceOf(50)}));
    EXPECT_EQ(Grammar::packSentences({sentenceOf(120), q("Hi.")}, 110), (QStringList{sentenceOf(120), q("Hi.")}));
    // A stop ends a sentence only before white space or the end of the text, so "3.50" and
    // "Done...ok." stay in one piece, and a run such as "?!" closes a single sentence.
    EXPECT_EQ(Grammar::sentences(q("It costs 3.50 now. Really?!\nYes!  Done...ok. ")),
              (QStringList{q("It costs 3.50 now."), q("Really?!"), q("Yes!"), q("Done...ok.")}));
}

TEST(ListeningGrammar, writesTheTextFormThatReadsBack)
{
    // The first segment has an empty title and the second has one, so the text shows both forms: a
    // heading is written only where there is a title.
    BriefScript script{sampleUuid(1), sampleUuid(2), sampleDate(), ListenStyle::show, q("Alex"), q("Sam"), {}};
    script.segments = {BriefScriptSegment{sampleUuid(3), std::nullopt, QString(), {said("Alex", q("Morning."))}},
                       BriefScriptSegment{sampleUuid(4), BriefChapter::Kind::progress, q("Progress"),
                                          {said("Sam", q("Two done."), {q("#1a2b3c4d")}), said("Alex", q("Nice."))}}};
    const QString text = Grammar::render(script);
    EXPECT_EQ(text, q("Alex: Morning.\n\n## Progress\nSam: Two done.\nAlex: Nice."));
    // Speakers and words survive the text form. Ids are made anew on reading, and the reference
    // token on Sam's turn is not written, so neither can be compared for equality here.
    const QList<BriefScriptTurn> read = Grammar::parseTurns(text);
    const QList<BriefScriptTurn> written = script.allTurns();
    ASSERT_EQ(read.size(), written.size());
    for (qsizetype index = 0; index < read.size(); ++index) {
        EXPECT_EQ(read[index].speaker, written[index].speaker);
        EXPECT_EQ(read[index].text, written[index].text);
        EXPECT_NE(read[index].id, written[index].id);
    }
}

} // namespace

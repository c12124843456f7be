// Streamed text cut into spoken sentences, markdown stripped for speech, and the speech queue
// ledger with the note after a barge-in.

#include "QuillmarVoice/Speech/SpokenText.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar::voice;

namespace {

// Decodes as UTF-8 because some of the texts hold Japanese or a combining accent.
QString q(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

TEST(SpokenText, SentencesLeaveAsSoonAsTheSpaceAfterTheirTerminatorArrives)
{
    SentenceBuffer buffer(1);
    EXPECT_EQ(buffer.append(q("Hello world. How are")), QStringList{q("Hello world.")});
    // The question mark is the last character so far, so the sentence is held: only what follows
    // can show that it has ended. flush() then hands it out without waiting.
    EXPECT_EQ(buffer.append(q(" you?")), QStringList());
    EXPECT_FALSE(buffer.isEmpty());
    EXPECT_EQ(buffer.flush(), q("How are you?"));
    EXPECT_TRUE(buffer.isEmpty());
    EXPECT_EQ(buffer.flush(), std::nullopt);

    // A word split mid-way across chunks, and a fence split across chunks and lines: its
    // lines are spoken without the backticks.
    SentenceBuffer split(1);
    EXPECT_EQ(split.append(q("The build fin")), QStringList());
    EXPECT_EQ(split.append(q("ished. Run ``")), QStringList{q("The build finished.")});
    // A line break ends a sentence even without a terminator, so "Run" and the fence's "sh" leave
    // together and "make" follows. The two trailing backticks wait for the third in the next
    // chunk.
    EXPECT_EQ(split.append(q("`sh\nmake\n``")), (QStringList{q("Run sh"), q("make")}));
    EXPECT_EQ(split.append(q("` now")), QStringList());
    EXPECT_EQ(split.flush(), q("now"));

    // With a minimum of 20, "Hi." and "Hi. Yes!" (8 characters) are too short to leave alone, so
    // they wait and go out with the next sentence as one piece of 30 characters.
    SentenceBuffer merged(20);
    EXPECT_EQ(merged.append(q("Hi. Yes! ")), QStringList());
    EXPECT_EQ(merged.append(q("That is all done now. More")), QStringList{q("Hi. Yes! That is all done now.")});

    SentenceBuffer marks(1);
    // A piece that has no words left once its marks are stripped is dropped, both on append and on
    // flush, so no empty sentence is handed on to be spoken.
    EXPECT_EQ(marks.append(q("**Done**. - \n```x``` ")), QStringList{q("Done.")});
    EXPECT_EQ(marks.append(q("*** ")), QStringList());
    EXPECT_EQ(marks.flush(), std::nullopt);
}

TEST(SpokenText, BoundariesSkipAbbreviationsInitialsAndDecimals)
{
    struct Row {
        const char* text;
        int minimumLength;
        QStringList sentences;
    };
    // A digit before the period does not block a boundary ("5." ends a sentence), but a number
    // with a decimal point inside does ("3.14." stays open). With a minimum of 6, "a" and "a b"
    // are too short, so the lines gather until "a b longer line". A bare line feed cuts; the
    // carriage return and line feed pair does not. List numbers neither cut nor get spoken.
    const Row rows[] = {
        {"See e.g. this and more", 1, {}},
        {"Call J. Smith now", 1, {}},
        {"It is 5. Next", 1, {q("It is 5.")}},
        {"Pi is 3.5 or so", 1, {}},
        {"Use version 3.14. Next", 1, {}},
        {"Ends here.", 1, {}},
        {"- item\nmore", 1, {q("item")}},
        {"a\nb\nlonger line\nrest", 6, {q("a b longer line")}},
        {"One\r\nTwo", 1, {}},
        {"Wait! Why? Ok", 1, {q("Wait!"), q("Why?")}},
        {"終わり。 次", 1, {q("終わり。")}},
        // A letter with its accent is one character, so this is a single letter.
        {"A\u0301. Next", 1, {}},
        {"1. First\n2. Second\n", 1, {q("First"), q("Second")}},
    };
    for (const Row& row : rows) {
        SentenceBuffer buffer(row.minimumLength);
        EXPECT_EQ(buffer.append(q(row.text)), row.sentences) << row.text;
    }

    // Long sentences, with the terminator or an accented letter around any point of the scan.
    for (qsizetype length = 4090; length < 4100; ++length) {
        const QString word = QString(length, u'x');
        SentenceBuffer buffer(1);
        EXPECT_EQ(buffer.append(word + q(". Next")), QStringList{word + u'.'}) << length;
        // The e and its combining accent are two code units but one character; the growing word
        // moves the pair along, and the sentence must come out with the accent in place at every
        // length.
        SentenceBuffer accented(1);
        EXPECT_EQ(accented.append(q("A ") + word + q("e\u0301. Next")), QStringList{q("A ") + word + q("e\u0301.")})
            << length;
        // The terminator arrives last and alone, so the boundary must still be found when the
        // space comes in a later chunk.
        SentenceBuffer pending(1);
        EXPECT_EQ(pending.append(word + u'.'), QStringList()) << length;
        EXPECT_EQ(pending.append(q(" Then")), QStringList{word + u'.'}) << length;
    }
}

TEST(SpokenText, StrippingKeepsOnlyTheWords)
{
    struct Row {
        const char* markdown;
        const char* spoken;
    };
    // Here a fenced block is dropped whole, whereas SentenceBuffer speaks its lines. Brackets and
    // parentheses nest inside links, table bars stay, and a "<" or ">" standing alone between
    // numbers is no tag.
    const Row rows[] = {
        {"# Title\n\nSee [the docs](https://x.example/a) for **bold** and `code`.",
         "Title See the docs for bold and code."},
        {"```swift\nlet x = 1\n``` After", "After"},
        {"Before ```\ncode\n```", "Before"},
        {"snake_case and ~~gone~~", "snakecase and gone"},
        {"> quoted\n  - nested item\n    * deeper item\n10. tenth", "quoted nested item deeper item tenth"},
        {"![a diagram](img/d.png) shows it", "a diagram shows it"},
        {"Read [the [RFC] text](https://x.example/rfc_(draft)) today", "Read the [RFC] text today"},
        {"Say <b>this</b> and <img src=\"x.png\"/> <!-- hidden --> that", "Say this and that"},
        {"| Name | Count |\n|---|---|\n| a | 1 |", "| Name | Count | |---|---| | a | 1 |"},
        {"   \n\t ", ""},
        {"2 < 3 and 4 > 1", "2 < 3 and 4 > 1"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(SpokenText::stripMarkdown(q(row.markdown)), q(row.spoken)) << row.markdown;
    }
}

TEST(SpokenText, LedgerTellsTheModelWhatWasHeardAfterABargeIn)
{
    const QStringList three{q("One."), q("Two."), q("Three.")};
    // Builds a new ledger for each scenario, since interrupt() empties the one it is called on.
    const auto ledgerOf = [&three] {
        SpeechQueueLedger ledger;
        for (const QString& s : three) {
            ledger.enqueue(s);
        }
        return ledger;
    };

    SpeechQueueLedger cutOff = ledgerOf();
    EXPECT_EQ(cutOff.next(), q("One."));
    cutOff.began();
    cutOff.finished();
    cutOff.began();
    // "One." was begun and finished, "Two." only begun and "Three." never begun, which gives the
    // three parts: heard, cut off and not heard.
    const SpokenProgress progress = cutOff.interrupt();
    EXPECT_EQ(progress, (SpokenProgress{{q("One.")}, q("Two."), {q("Three.")}}));
    EXPECT_EQ(cutOff, SpeechQueueLedger());
    EXPECT_EQ(progress.noteForModel(),
              q("The person interrupted your previous spoken reply. They heard up to: \"One.\" This sentence was cut off "
                "partway: \"Two.\" They did not hear: \"Three.\" Do not repeat what they heard unless asked; answer "
                "what they say next."));

    SpeechQueueLedger unstarted = ledgerOf();
    // Nothing was begun, so there is no sentence cut off partway, and the note leaves that part
    // out.
    const SpokenProgress none = unstarted.interrupt();
    EXPECT_EQ(none, (SpokenProgress{{}, std::nullopt, three}));
    EXPECT_EQ(none.noteForModel(),
              q("The person interrupted your previous spoken reply. They heard none of it. They did not hear: \"One. "
                "Two. Three.\" Do not repeat what they heard unless asked; answer what they say next."));

    SpeechQueueLedger played = ledgerOf();
    while (!played.isDrained()) {
        played.began();
        // A sentence that is still playing keeps the ledger from being drained, even when it is
        // the last one.
        EXPECT_FALSE(played.isDrained());
        played.finished();
    }
    EXPECT_EQ(played.next(), std::nullopt);
    // Past the end, began() and finished() change nothing: the cursor stays at 3.
    played.began();
    played.finished();
    EXPECT_EQ(played.cursor(), 3);
    const SpokenProgress all = played.interrupt();
    EXPECT_FALSE(all.wasTruncated());
    // Everything was heard, so there is nothing to tell the model.
    EXPECT_EQ(all.noteForModel(), std::nullopt);

    SpeechQueueLedger empty;
    // began() on an empty ledger must not mark a sentence as playing, for there is none.
    empty.began();
    EXPECT_TRUE(empty.isDrained());
    EXPECT_FALSE(empty.isPlayingCurrent());
}

} // namespace

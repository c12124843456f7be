/*
 * Checks the text given to the voice model: the persona prompts against golden files, the cutting
 * of long commentary into chunks, and the two kinds of answer part. The prompts are compared
 * whole, so any wording change needs its golden file changed too. The chunk cases work on small
 * caps, where each cut can be followed by hand.
 */
#include "QuillmarVoice/Live/LiveAnswerPart.h"
#include "QuillmarVoice/Live/LiveCommentaryChunker.h"
#include "QuillmarVoice/Live/LiveMouthPrompt.h"

#include "QtPrinters.h"

#include <QFile>

#include <gtest/gtest.h>

namespace quillmar::voice {
namespace {

// The file is read without text translation, so line endings and a final newline count in the
// comparison. A file that can't be opened gives a sentence with its path, which then appears in
// the failed comparison instead of an unexplained empty string.
QString golden(const char* name)
{
    QFile file(QStringLiteral(QUILLMAR_LIVE_GOLDEN_DIR "/") + QString::fromLatin1(name));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("(missing golden ") + file.fileName() + QStringLiteral(")");
    return QString::fromUtf8(file.readAll());
}

TEST(LiveMouthPromptTest, BothPersonasNameTheBackendModel)
{
    // Each persona has one golden with a model name and one without, because the sentence about
    // the backend is worded differently when there is no name.
    EXPECT_EQ(LiveMouthPrompt::quillmarVoice(QStringLiteral("gpt-5.1-codex")), golden("quillmar-voice-named.txt"));
    EXPECT_EQ(LiveMouthPrompt::quillmarVoice(std::nullopt), golden("quillmar-voice-unnamed.txt"));
    EXPECT_EQ(LiveMouthPrompt::frontDesk(QStringLiteral("gpt-5.1-codex")), golden("front-desk-named.txt"));
    EXPECT_EQ(LiveMouthPrompt::frontDesk(std::nullopt), golden("front-desk-unnamed.txt"));
}

TEST(LiveMouthPromptTest, AnEmptyModelNameCountsAsANameAndNothingElseChanges)
{
    // An empty string is still a present value, so the wording for a named model is used and
    // leaves "which is ," with nothing in between. Only `std::nullopt` selects the unnamed
    // wording.
    EXPECT_TRUE(LiveMouthPrompt::quillmarVoice(QString()).contains(u"your backend, which is , the model this person chose. Speak"));
    EXPECT_TRUE(LiveMouthPrompt::frontDesk(QString()).contains(
        u"your backend, which is , chosen by the person whose desk this is. Speak"));
    // Not const, because `replace` edits the string in place. Once "M, " is cut from that
    // sentence, the rest must equal the unnamed prompt, which proves that the name changes nothing
    // else.
    QString named = LiveMouthPrompt::quillmarVoice(QStringLiteral("M"));
    EXPECT_EQ(named.replace(QStringLiteral("M, the model this person chose"), QStringLiteral("the model this person chose")),
              LiveMouthPrompt::quillmarVoice(std::nullopt));
}

TEST(LiveCommentaryChunkerTest, CutsAtWordBoundariesWithinTheByteCap)
{
    const QString emoji = QString::fromUtf8("\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB"); // woman technologist, 11 bytes
    const QString fourBytes = QString::fromUtf8("\xF0\x9F\x98\x80");
    // The cap counts UTF-8 bytes, not characters. In "hello world" with a cap of 8, the ninth byte
    // falls inside "world", so the cut goes back to after the space, which stays with "hello ". A
    // word with no space to go back to is cut at the cap, as "abcd", "efgh", "ij".
    const struct {
        QString text;
        qsizetype cap;
        QStringList chunks;
    } cases[] = {
        {QString(), 8, {}},
        {QStringLiteral("   \t\n  "), 8, {}},
        {QStringLiteral("hello world"), 8, {QStringLiteral("hello "), QStringLiteral("world")}},
        {QStringLiteral("one two three four"), 9, {QStringLiteral("one two "), QStringLiteral("three "), QStringLiteral("four")}},
        {QStringLiteral("abcdefghij"), 4, {QStringLiteral("abcd"), QStringLiteral("efgh"), QStringLiteral("ij")}},
        {QStringLiteral("  fits  "), 8, {QStringLiteral("  fits  ")}},
        // A character larger than the cap stands alone, and the space after it starts the next piece.
        {QStringLiteral("a ") + emoji + QStringLiteral(" b"), 6, {QStringLiteral("a "), emoji, QStringLiteral(" b")}},
        {QStringLiteral("a bcdefghi") + fourBytes, 10, {QStringLiteral("a "), QStringLiteral("bcdefghi") + fourBytes}},
        // Two-byte letters at the cap: never split, five of them fill ten bytes.
        {QString::fromUtf8("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"), 10,
         {QString::fromUtf8("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"), QString::fromUtf8("\xC3\xA9")}},
        {QString::fromUtf8("ab \xC3\xA9\xC3\xA9"), 6, {QStringLiteral("ab "), QString::fromUtf8("\xC3\xA9\xC3\xA9")}},
        // A combining mark stays with its letter.
        {QString::fromUtf8("abe\xCC\x81"), 4, {QStringLiteral("ab"), QString::fromUtf8("e\xCC\x81")}},
        {QStringLiteral("line one\nline two"), 9, {QStringLiteral("line one\n"), QStringLiteral("line two")}},
        {QStringLiteral(" lead and trail "), 6, {QStringLiteral(" lead "), QStringLiteral("and "), QStringLiteral("trail ")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString() + " / " + std::to_string(c.cap));
        const QStringList chunks = LiveCommentaryChunker::chunks(c.text, c.cap);
        EXPECT_EQ(chunks, c.chunks);
        // Joining the chunks must give back the text, spaces included. Blank text is left out
        // because it yields no chunks, so its spaces could not be restored.
        if (!c.chunks.isEmpty()) {
            EXPECT_EQ(chunks.join(QString()), c.text);
        }
    }
}

TEST(LiveAnswerPartTest, TextOfEitherCase)
{
    EXPECT_EQ(LiveAnswerPart::say(QStringLiteral("On it")).text(), QStringLiteral("On it"));
    EXPECT_EQ(LiveAnswerPart::note(QStringLiteral("build #12")).text(), QStringLiteral("build #12"));
    // The same text spoken and noted must differ, so equality covers the kind as well as the text.
    EXPECT_NE(LiveAnswerPart::say(QStringLiteral("x")), LiveAnswerPart::note(QStringLiteral("x")));
}

} // namespace
} // namespace quillmar::voice

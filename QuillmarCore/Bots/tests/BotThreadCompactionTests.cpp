/*
 * Checks how a long bot conversation is folded into a summary: when a fold is planned, how the
 * size is counted, which prompts are built, which replies are accepted, and how the stored text
 * records the number of messages it covers. Small builders make the messages, all from one worker
 * id and one phone id. Lengths are in characters as a reader sees them, not UTF-16 units, so the
 * inputs mix in combining accents and toned emoji. The prompts are compared with golden files; the
 * other expectations mostly stand in tables whose rows a failure trace identifies.
 */
#include "QuillmarCore/Bots/BotThreadCompaction.h"

#include "BotsGolden.h"

#include <gtest/gtest.h>

namespace quillmar::bots {
namespace {

const WorkerID kWorker = WorkerID::random();
const DeviceID kPhone = DeviceID::random();

// Each call draws a new id, so two messages with the same text still differ. The date is fixed, so
// nothing here depends on the clock.
ChatMessage message(ChatMessage::Author author, ChatMessage::Body body)
{
    return ChatMessage{QUuid::createUuid(), kWorker.rawValue(), std::move(author), std::move(body),
                       Date::fromUnixSeconds(1'700'000'000), std::nullopt, std::nullopt, std::nullopt};
}

ChatMessage said(const QString& text)
{
    return message(ChatMessage::Author::user(kPhone), ChatMessage::Body::text(text));
}

ChatMessage replied(const QString& text)
{
    return message(ChatMessage::Author::worker(kWorker), ChatMessage::Body::text(text));
}

ChatMessage image()
{
    return message(ChatMessage::Author::user(kPhone), ChatMessage::Body::imageReference(QStringLiteral("img-1")));
}

ChatMessage diff()
{
    return message(ChatMessage::Author::worker(kWorker), ChatMessage::Body::diff(QStringLiteral("+12 -3 in app.py")));
}

// `count` text messages of ten characters each; "e" with a combining accent is one character.
QList<ChatMessage> conversation(qsizetype count)
{
    QList<ChatMessage> messages;
    // Each message holds 20 UTF-16 units but counts as 10 characters, so thirteen of them make
    // 130. A count by QString::size() would give 260 and fail the row whose budget is exactly 130.
    for (qsizetype n = 0; n < count; ++n)
        messages.append(said(QStringLiteral("e\u0301").repeated(10)));
    return messages;
}

TEST(BotThreadCompaction, PlansFoldOnlyPastTheBudgetAndTheKeepCount)
{
    const QList<ChatMessage> twelve = conversation(12);
    const QList<ChatMessage> thirteen = conversation(13);
    // The three oldest messages hold no text to summarise, so keeping 12 of these 15 leaves
    // nothing worth folding, even over a budget of 1.
    QList<ChatMessage> mediaFirst{image(), diff(), said(QString())};
    mediaFirst += conversation(12);
    // A lone line feed does count as text. The size is 1 + 120 = 121, and 14 - 12 = 2 messages are
    // folded, the image along with the line feed.
    QList<ChatMessage> mediaThenText{image(), said(QStringLiteral("\n"))};
    mediaThenText += conversation(12);
    // A plan needs a positive budget, a size above it, more messages than the keep count and some
    // text among those to fold. The size adds up texts, summary and overhead: 130 + 5 + 5 = 140
    // fits a budget of 140 and exceeds 139. A negative keep count acts as 0, so -3 folds all
    // thirteen.
    const struct {
        const char* name;
        QList<ChatMessage> messages;
        QString summary;
        qsizetype overhead;
        qsizetype budget;
        qsizetype keep;
        qsizetype folded; // -1: no plan
    } cases[] = {
        {"budget 0", thirteen, QString(), 0, 0, 12, -1},
        {"negative budget", thirteen, QString(), 0, -5, 12, -1},
        {"twelve messages, keep 12", twelve, QString(), 0, 1, 12, -1},
        {"thirteen messages, keep 12", thirteen, QString(), 0, 100, 12, 1},
        {"size equal to the budget", thirteen, QString(), 0, 130, 12, -1},
        {"one over the budget", thirteen, QString(), 0, 129, 12, 1},
        {"summary and overhead count", thirteen, QStringLiteral("abcde"), 5, 140, 12, -1},
        {"summary and overhead one over", thirteen, QStringLiteral("abcde"), 5, 139, 12, 1},
        {"only an image, a diff and an empty text to fold", mediaFirst, QString(), 0, 1, 12, -1},
        {"a line feed is text to fold", mediaThenText, QString(), 0, 1, 12, 2},
        {"negative keep count folds all", thirteen, QString(), 0, 1, -3, 13},
        {"keep 0", thirteen, QString(), 0, 1, 0, 13},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto planned = BotThreadCompaction::plan(c.messages, c.summary, c.overhead, c.budget, c.keep);
        if (c.folded < 0) {
            EXPECT_EQ(planned, std::nullopt);
            continue;
        }
        // ASSERT leaves the whole test on failure, because the next lines dereference the plan.
        ASSERT_TRUE(planned.has_value());
        // The two parts must split the list in order, with no message lost or repeated: the oldest
        // ones are folded and the rest stay.
        EXPECT_EQ(planned->fold, c.messages.first(c.folded));
        EXPECT_EQ(planned->keep, c.messages.sliced(c.folded));
    }
}

TEST(BotThreadCompaction, ContextSizeCountsCharactersOfTextsOnly)
{
    const QList<ChatMessage> messages{said(QStringLiteral("h\u00e9llo")), image(), diff(),
                                      replied(QStringLiteral("\U0001F44D\U0001F3FD ok"))};
    // The summary is 3 characters whether an accent is combining or precomposed, the first text is
    // 5, and the toned thumb is one character, which makes 4 with " ok". The image and the diff
    // add nothing, and the overhead adds 7, for 19 in all.
    EXPECT_EQ(BotThreadCompaction::contextChars(messages, QStringLiteral("e\u0301t\u00e9"), 7), 3 + 5 + 4 + 7);
    EXPECT_EQ(BotThreadCompaction::contextChars({}, QString(), 0), 0);
}

TEST(BotThreadCompaction, PromptsAreTheGoldenTexts)
{
    EXPECT_EQ(BotThreadCompaction::systemPrompt(), golden("compaction-system.txt"));
    const QList<ChatMessage> exchanges{
        said(QStringLiteral("  Back up the NAS every night at 2.")),
        image(),
        replied(QStringLiteral("Scheduled: nightly at 02:00, to the blue drive.")),
        said(QStringLiteral(" \t ")),
        diff(),
        said(QStringLiteral("\n")),
        replied(QStringLiteral("The first run finished: 41 GB copied.")),
    };
    EXPECT_EQ(BotThreadCompaction::userPrompt(QStringLiteral("The person runs a three-desk office. "), exchanges),
              golden("compaction-user.txt"));
    // The exchanges are the same as above, but a summary of whitespace alone has its own golden
    // text.
    EXPECT_EQ(BotThreadCompaction::userPrompt(QStringLiteral(" \n"), exchanges),
              golden("compaction-user-no-summary.txt"));
}

TEST(BotThreadCompaction, AcceptsATrimmedReplyOfSixteenCharactersCutToTheLimit)
{
    const QString fifteen = QStringLiteral("a").repeated(15);
    // The last row calls first(4000), which needs a prompt of at least 4000 UTF-16 units; the 200
    // messages bring 7000 characters between them.
    const QString prompt = BotThreadCompaction::userPrompt(
        QString(), QList<ChatMessage>(200, said(QStringLiteral("Keep the backups on the blue drive."))));
    // Trimming comes before the length check, so 15 letters padded with whitespace are refused.
    // Fifteen accented letters are 30 UTF-16 units but still 15 characters, and are refused too. A
    // long reply is cut, not refused: 4001 accented letters keep 4000, which is 8000 units, and no
    // accent is parted from its letter.
    const struct {
        const char* name;
        std::optional<QString> reply;
        std::optional<QString> accepted;
    } cases[] = {
        {"no reply", std::nullopt, std::nullopt},
        {"empty", QString(), std::nullopt},
        {"15 characters after trimming", QString(u"\n " + fifteen + u"\t"), std::nullopt},
        {"15 characters of combined letters", QStringLiteral("e\u0301").repeated(15), std::nullopt},
        {"16 characters", QString(u" " + fifteen + u"b "), QString(fifteen + u"b")},
        {"too long", QStringLiteral("x").repeated(5000), QStringLiteral("x").repeated(4000)},
        {"cut between characters", QStringLiteral("e\u0301").repeated(4001), QStringLiteral("e\u0301").repeated(4000)},
        {"a repeat of the prompt is text like any other", prompt, prompt.first(4000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BotThreadCompaction::acceptSummary(c.reply), c.accepted);
    }
}

TEST(BotThreadCompaction, TheMarkerLineRoundTripsAndABadOneCoversNothing)
{
    // The text is trimmed before it is stored, so body() gives back the trimmed text and not the
    // exact input.
    const QString stamped = BotThreadCompaction::stamp(QStringLiteral("\n The office has three desks.  "), 42);
    EXPECT_EQ(stamped, QStringLiteral("<!-- covers: 42 -->\n\nThe office has three desks."));
    EXPECT_EQ(BotThreadCompaction::coveredCount(stamped), 42);
    EXPECT_EQ(BotThreadCompaction::body(stamped), QStringLiteral("The office has three desks."));
    EXPECT_EQ(BotThreadCompaction::stamp(QStringLiteral("Text"), -3), QStringLiteral("<!-- covers: 0 -->\n\nText"));

    // The count may have whitespace around it and a plus sign, but its digits must be ASCII. The
    // marker must open the text and be followed by a plain line feed or the end, so a CR LF spoils
    // it. 9223372036854775807 is the largest std::int64_t; one more gives 0 instead of wrapping
    // round.
    const struct {
        QString stored;
        std::int64_t covered;
    } cases[] = {
        {QStringLiteral("<!-- covers: 7 -->"), 7},
        {QStringLiteral("<!-- covers: \t+8  -->\nText"), 8},
        {QStringLiteral("<!-- covers: 9223372036854775807 -->\n"), 9223372036854775807},
        {QStringLiteral("<!-- covers: 9223372036854775808 -->\n"), 0},
        {QStringLiteral("<!-- covers: abc -->\n\nText"), 0},
        {QStringLiteral("<!-- covers: -7 -->\n\nText"), 0},
        {QStringLiteral("<!-- covers: 4 2 -->\n\nText"), 0},
        {QStringLiteral("<!-- covers: \uFF14\uFF12 -->\n\nText"), 0},
        {QStringLiteral("<!-- covers: + -->\n"), 0},
        {QStringLiteral("<!-- covers:  -->\n"), 0},
        {QStringLiteral("<!-- covers: -->\n"), 0},
        {QStringLiteral("<!-- covers: 5 -->\r\nText"), 0},
        {QStringLiteral("Text\n<!-- covers: 5 -->"), 0},
        {QStringLiteral("The office has three desks."), 0},
        {QString(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        EXPECT_EQ(BotThreadCompaction::coveredCount(c.stored), c.covered);
    }

    // A count beyond the conversation cannot be true of it and drops nothing.
    EXPECT_EQ(BotThreadCompaction::coveredCount(stamped, 42), 42);
    // The limit itself is allowed, but a count above it becomes 0 and is not clamped to 41.
    EXPECT_EQ(BotThreadCompaction::coveredCount(stamped, 41), 0);
    EXPECT_EQ(BotThreadCompaction::coveredCount(QStringLiteral("<!-- covers: -7 -->"), 10), 0);
}

TEST(BotThreadCompaction, TheBodyIsTheTextAfterAMarkerLine)
{
    // Without a line break after it the marker is returned as text, although coveredCount reads a
    // number from the same shape.
    EXPECT_EQ(BotThreadCompaction::body(QStringLiteral("<!-- covers: 3 -->")), QStringLiteral("<!-- covers: 3 -->"));
    // The marker line is removed even when its count cannot be read, so it does not end up in the
    // body.
    EXPECT_EQ(BotThreadCompaction::body(QStringLiteral("<!-- covers: x -->\n\n Text \n")), QStringLiteral("Text"));
    EXPECT_EQ(BotThreadCompaction::body(QStringLiteral(" Plain\nsummary ")), QStringLiteral("Plain\nsummary"));
}

} // namespace
} // namespace quillmar::bots

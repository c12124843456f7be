/*
 * Checks how a JSON manifest becomes a brief and which texts ask for such a manifest. Input enters
 * through decodeData, which wants the bytes to be one object, or through decodeText, which finds
 * the object inside prose; both are given a decoding time that stands in when the manifest has no
 * usable one. The tests follow the path from there: rejection, type check, title fallbacks, word
 * caps, times, identity and spoken length. The last two compare whole prompt texts, so any change
 * of wording has to be made here as well.
 */
#include "models/Brief/BriefManifest.h"

#include "models/Brief/BriefText.h"
#include "TestText.h"
#include "models/Brief/tests/NumberedWords.h"

#include <gtest/gtest.h>

namespace quillmar {
namespace {

using tests::numberedWords;
using tests::q;

// A fixed moment instead of the clock, so that a brief's dates can be compared exactly.
const QDateTime kDecodedAt = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

// Takes the strict byte path; tests that need prose around the object call decodeText themselves.
std::optional<BriefManifest::Decoded> decoded(const QString& json)
{
    return BriefManifest::decodeData(json.toUtf8(), kDecodedAt);
}

// Builds one chapter as JSON, with an item for each count and that many words in it. It has no
// title or kind, so the decoder's defaults apply. The texts go in unescaped and so must not
// contain quotes or backslashes.
QString chapterOfItems(const QList<int>& itemWords, const QString& summary = QString())
{
    QStringList items;
    for (const int count : itemWords)
        items.append(u'"' + numberedWords(count) + u'"');
    // Both values are filled in by one arg call, so a percent sign in the summary would not be
    // taken for a placeholder.
    return q(R"({"summary":"%1","items":[%2]})").arg(summary, items.join(u','));
}

TEST(BriefManifest, readsTheObjectOutOfProseAndRendersItAsMarkdown)
{
    // One input covers several rules. The type has blanks and capitals, and the headline has a
    // double space that must shrink to one. Of the five items, the number, the object with a
    // numeric text and the blank one are dropped without spoiling the chapter. The third chapter
    // has a title but no text, so it is dropped too.
    const auto manifest = BriefManifest::decodeText(q(
        "Here it is:\n{\"type\":\" Brief-Manifest \",\"title\":\"Week\",\"headline\":\"All  fine.\","
        "\"chapters\":[{\"title\":\"Builds\",\"kind\":\"overnight\",\"summary\":\"Green.\",\"items\":[\"One two\","
        "{\"text\":\" three \"},7,{\"text\":5},{\"text\":\" \"}]},"
        "{\"kind\":\"Overnight\",\"summary\":\"Only a summary.\"},{\"title\":\"Title alone\"}]}\nThanks."), kDecodedAt);
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->title, u"Week");
    EXPECT_EQ(manifest->chapterCount(), 2);
    EXPECT_EQ(manifest->brief.chapters[0].type, BriefChapter::Kind::overnight);
    // Kinds are matched by exact case, unlike the type: "Overnight" is no known kind and becomes a
    // topic.
    EXPECT_EQ(manifest->brief.chapters[1].type, BriefChapter::Kind::topic);
    EXPECT_EQ(manifest->brief.chapters[1].title, u"Chapter");
    // Headline 2, summaries 1 + 3, items 2 + 1.
    EXPECT_EQ(manifest->wordCount(), 9);
    EXPECT_EQ(manifest->brief.status, Brief::Status::ready);
    EXPECT_EQ(manifest->brief.generatedAt, Date::fromDateTime(kDecodedAt));
    // A manifest covers no period of its own, so the period starts at the moment of generation.
    EXPECT_EQ(manifest->brief.periodStart, manifest->brief.generatedAt);
    EXPECT_TRUE(manifest->brief.references.isEmpty());
    // The transcript carries the headline but not the title, and marks items with "•" where the
    // markdown writes "- ".
    EXPECT_EQ(manifest->brief.transcript, q("All fine.\n\nBuilds\nGreen.\n\u2022 One two\n\u2022 three\n\nChapter\n"
                                            "Only a summary."));
    EXPECT_EQ(manifest->markdown(), q("# Week\n\nAll fine.\n\n## Builds\n\nGreen.\n\n- One two\n- three\n"
                                      "\n## Chapter\n\nOnly a summary.\n"));
}

TEST(BriefManifest, fallsBackForTheDisplayTitle)
{
    const QString longHeadline = QString(130, u'h');
    // The cases go down the chain: headline, then summary, then the first chapter's title, then a
    // fixed text. The headline falls back along with the title. A long title is cut to 120
    // characters and "…", while the headline stays whole. In the last case the title is only a
    // tag, which is stripped and leaves nothing to show.
    const struct {
        QString json;
        QString title;
        QString headline;
    } cases[] = {
        {q(R"({"headline":"Lead","chapters":[{"summary":"s"}]})"), q("Lead"), q("Lead")},
        {q(R"({"summary":"From the summary","chapters":[{"summary":"s"}]})"), q("From the summary"),
         q("From the summary")},
        {q(R"({"headline":"%1","chapters":[{"summary":"s"}]})").arg(longHeadline),
         longHeadline.left(120) + QChar(0x2026), longHeadline},
        {q(R"({"chapters":[{"title":"First","summary":"s"}]})"), q("First"), q("First")},
        {q(R"({"title":" #1a2b3c4d ","chapters":[{"summary":"s"}]})"), q("Deep dive"), q("Deep dive")},
    };
    for (const auto& entry : cases) {
        const auto manifest = decoded(entry.json);
        ASSERT_TRUE(manifest) << entry.json.toStdString();
        EXPECT_EQ(manifest->title, entry.title);
        EXPECT_EQ(manifest->brief.headline, entry.headline);
    }
}

TEST(BriefManifest, givesNothingForWhatIsNoManifest)
{
    const QString fits = q(R"({"chapters":[{"summary":"s"}],"title":")");
    // The text is plain ASCII, so its length in QChars equals its bytes. The 2 is the closing
    // quote and brace, which makes the whole exactly kMaxBytes long.
    const QString padded = fits + QString(BriefManifest::kMaxBytes - fits.size() - 2, u'a') + q("\"}");
    ASSERT_EQ(padded.toUtf8().size(), BriefManifest::kMaxBytes);
    EXPECT_TRUE(decoded(padded));
    EXPECT_TRUE(BriefManifest::decodeText(padded, kDecodedAt));
    // One more letter than above puts it a single byte over the cap, and both ways in must refuse
    // it.
    const QString over = fits + QString(BriefManifest::kMaxBytes - fits.size() - 1, u'a') + q("\"}");
    EXPECT_FALSE(decoded(over));
    EXPECT_FALSE(BriefManifest::decodeText(over, kDecodedAt));

    // The cap of 16 counts entries before the empty ones are dropped. Sixteen chapters with only a
    // title use it up, and the one with a summary after them comes too late.
    const QString titlesOnly = QStringList(16, q(R"({"title":"t"})")).join(u',');
    // Chapters must be a non-empty array of objects with text in at least one of them. A stray "x"
    // among the chapters spoils the whole manifest, whereas a stray value among items is merely
    // left out.
    for (const QString& text : {
             q(""), q("no braces"), q("} before {"), q("{not json}"), q("[1]"), q(R"({"chapters":[]})"),
             q(R"({"chapters":{"summary":"s"}})"),
             q(R"({"type":"brief-manifest@2","chapters":[{"summary":"s"}]})"),
             q(R"({"chapters":[{"summary":"s"},"x"]})"), q(R"({"chapters":[{"title":"t"},{"title":"u","items":[" "]}]})"),
             // The seventeenth entry is never read.
             q(R"({"chapters":[%1,{"summary":"late"}]})").arg(titlesOnly),
         }) {
        EXPECT_FALSE(BriefManifest::decodeText(text, kDecodedAt)) << text.toStdString();
        EXPECT_FALSE(decoded(text)) << text.toStdString();
    }
    // Bytes are one object, not a text with one in it.
    EXPECT_FALSE(decoded(q(R"(Here: {"chapters":[{"summary":"s"}]})")));
    // White space around the object is allowed on the byte path; words are not.
    EXPECT_TRUE(BriefManifest::brief(q(R"( {"chapters":[{"summary":"s"}]} )").toUtf8(), kDecodedAt));
}

TEST(BriefManifest, recognisesTheTypeInAnyCaseAndBlanks)
{
    EXPECT_TRUE(BriefManifest::isManifestType(q(" Brief-Manifest\n")));
    EXPECT_TRUE(BriefManifest::acceptsType(q("brief-manifest@1")));
    EXPECT_TRUE(BriefManifest::acceptsType(q("BRIEF-MANIFEST@1 ")));
    EXPECT_FALSE(BriefManifest::acceptsType(q("brief-manifest@2")));
    EXPECT_FALSE(BriefManifest::acceptsType(q("markdown")));
    // A type that is missing, empty or not a string does not prevent decoding; only a string that
    // names something else does.
    for (const char* type : {R"(,"type":" Brief-Manifest ")", R"(,"type":"")", R"(,"type":7)", ""})
        EXPECT_TRUE(decoded(q(R"({"chapters":[{"summary":"s"}]%1})").arg(q(type)))) << type;
}

TEST(BriefManifest, cutsTextsToTheirCaps)
{
    // A headline of 80 words cut at the full stop of its 50th, or after 60 with "…".
    const auto stopped = decoded(q(R"({"headline":"%1","chapters":[{"summary":"s"}]})").arg(numberedWords(80, 50)));
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->brief.headline, numberedWords(50, 50));
    const auto open = decoded(q(R"({"headline":"%1","chapters":[{"summary":"s"}]})").arg(numberedWords(80)));
    ASSERT_TRUE(open);
    EXPECT_EQ(open->brief.headline, numberedWords(60) + QChar(0x2026));

    // Summaries to 140 words, items to 90, at most 16 items.
    const auto capped = decoded(q(R"({"chapters":[%1]})").arg(chapterOfItems(QList<int>(17, 100), numberedWords(150))));
    ASSERT_TRUE(capped);
    const BriefChapter& chapter = capped->brief.chapters[0];
    // The "…" is attached to the last word, so it does not count as a word of its own.
    EXPECT_EQ(BriefText::wordCount(chapter.summary), 140);
    ASSERT_EQ(chapter.items.size(), 16);
    EXPECT_EQ(BriefText::wordCount(chapter.items[0].text), 90);

    // A tag between two words and a blank before the full stop.
    const auto cleaned = decoded(q(R"({"chapters":[{"summary":"s","items":[{"text":" One #1a2b3c4d  two . "}]}]})"));
    ASSERT_TRUE(cleaned);
    EXPECT_EQ(cleaned->brief.chapters[0].items[0].text, u"One two.");
    // The tag is removed outright and not turned into a reference, so a manifest cannot point at
    // the user's records.
    EXPECT_TRUE(cleaned->brief.chapters[0].items[0].referenceTokens.isEmpty());

    // 5990 words already kept: the next chapter gets 10 more.
    QStringList first{chapterOfItems(QList<int>(16, 90)), chapterOfItems(QList<int>(16, 90)),
                      chapterOfItems(QList<int>(16, 90)), chapterOfItems(QList<int>(16, 90)),
                      chapterOfItems({90, 90, 50})};
    // Four chapters of 16 * 90 words make 5760, and 90 + 90 + 50 more make 5990. The sixth
    // chapter's summary of 20 words is cut to the 10 that remain, its item gets nothing, and the
    // seventh chapter is dropped.
    const auto full = decoded(q(R"({"chapters":[%1,%2,%3]})")
                                  .arg(first.join(u','), chapterOfItems({5}, numberedWords(20)),
                                       chapterOfItems({1}, q("late"))));
    ASSERT_TRUE(full);
    ASSERT_EQ(full->chapterCount(), 6);
    EXPECT_EQ(full->brief.chapters[5].summary, numberedWords(10) + QChar(0x2026));
    EXPECT_TRUE(full->brief.chapters[5].items.isEmpty());
    // Here the 10 words left are spent step by step: 4 on the summary, 3 on the first item, and
    // the last 3 on the second item, which is cut from 5. The third item is dropped.
    const auto rest = decoded(q(R"({"chapters":[%1,%2]})").arg(first.join(u','), chapterOfItems({3, 5, 2}, numberedWords(4))));
    ASSERT_TRUE(rest);
    const BriefChapter& last = rest->brief.chapters.last();
    ASSERT_EQ(last.items.size(), 2);
    EXPECT_EQ(last.items[1].text, numberedWords(3) + QChar(0x2026));
    // The headline is subtracted because it counts towards wordCount but not towards the total
    // cap.
    EXPECT_EQ(rest->wordCount() - BriefText::wordCount(rest->brief.headline), BriefManifest::kMaxTotalWords);
}

TEST(BriefManifest, readsTheGenerationTime)
{
    // The same instant as 2026-03-02 09:30 UTC, so the last case would expect this value if a bare
    // number were accepted.
    const Date given = Date::fromUnixSeconds(1772443800);
    // generated_at is tried first, then generatedAt, then the decoding time. A number or an
    // unreadable text is passed over and does not end the search. An offset is honoured: 10:30 at
    // +01:00 is 09:30 UTC.
    const struct {
        const char* members;
        Date expected;
    } cases[] = {
        {R"("generated_at":"2026-03-02T09:30:00.250Z")", given.addingSeconds(0.25)},
        {R"("generated_at":"2026-03-02T09:30:00Z")", given},
        {R"("generated_at":1772443800,"generatedAt":"2026-03-02T10:30:00+01:00")", given},
        {R"("generated_at":"yesterday","generatedAt":"2026-03-02T09:30:00Z")", given},
        {R"("generated_at":1772443800)", Date::fromDateTime(kDecodedAt)},
    };
    for (const auto& entry : cases) {
        const auto manifest = decoded(q(R"({%1,"chapters":[{"summary":"s"}]})").arg(q(entry.members)));
        ASSERT_TRUE(manifest) << entry.members;
        EXPECT_EQ(manifest->brief.generatedAt, entry.expected) << entry.members;
        EXPECT_EQ(manifest->brief.periodEnd, entry.expected);
    }
}

TEST(BriefManifest, theSameManifestGivesTheSameBriefID)
{
    const QByteArray bytes = R"({"title":"Week","chapters":[{"summary":"One.","items":["Two."]}]})";
    const auto first = BriefManifest::decodeData(bytes, kDecodedAt);
    // The minute between the two decodings shows that the brief's id comes from its content, not
    // from the time. Decoding the same manifest again therefore gives the same brief, while
    // chapters and items get new ids each time.
    const auto second = BriefManifest::decodeData(bytes, kDecodedAt.addSecs(60));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->brief.id, second->brief.id);
    EXPECT_NE(first->brief.chapters[0].id, second->brief.chapters[0].id);
    EXPECT_NE(first->brief.chapters[0].items[0].id, second->brief.chapters[0].items[0].id);
    // FNV-1a of "Week", U+0001 and the transcript "Week\n\nChapter\nOne.\n• Two.", from both bases.
    EXPECT_EQ(first->brief.id, QUuid(q("{85600d36-0061-dd2b-02b1-abdcd3b8a67b}")));
    // The new title changes the hashed text twice: as the title itself and, with no headline
    // given, as the first line of the transcript.
    const auto other = BriefManifest::decodeData(R"({"title":"Month","chapters":[{"summary":"One.","items":["Two."]}]})",
                                                 kDecodedAt);
    ASSERT_TRUE(other);
    EXPECT_NE(other->brief.id, first->brief.id);
}

TEST(BriefManifest, estimatesTheSpokenLength)
{
    // Nine chapters of 65 + 90 words make 1395, the last has 154 and the headline 1, together
    // 1550. Ten minutes for that means 155 words a minute.
    QStringList chapters;
    for (int n = 0; n < 10; ++n)
        chapters.append(chapterOfItems({90}, numberedWords(65)));
    // One headline word, ten chapters of 155 words less the headline's.
    chapters.last() = chapterOfItems({89}, numberedWords(65));
    const auto manifest = decoded(q(R"({"headline":"Episode","chapters":[%1]})").arg(chapters.join(u',')));
    ASSERT_TRUE(manifest);
    ASSERT_EQ(manifest->wordCount(), 1550);
    EXPECT_DOUBLE_EQ(manifest->estimatedSeconds(), 600.0);
}

TEST(BriefManifest, researchPromptAsksForTheEpisodesWords)
{
    // The topic is inserted as given, its line break included. With no length asked for, the
    // prompt speaks of 10 minutes and 1600 words.
    EXPECT_EQ(BriefManifest::researchPrompt(q("Solid-state batteries\nand their makers")), q(R"(Research this topic and deliver it as a podcast episode: Solid-state batteries
and their makers

Length: about 10 minutes of spoken audio — roughly 1600 words in total across all chapters.

Do the research first: find what is actually true and current, and prefer primary sources. Then finish your turn with ONE artifact block, exactly this shape and nothing after it:

<artifact type="brief-manifest@1" title="A short name for the episode">
{
  "title": "A short name for the episode",
  "headline": "One sentence saying what this episode is about.",
  "chapters": [
    {
      "title": "What the chapter covers",
      "summary": "One or two sentences leading the chapter.",
      "items": ["One point per line, as a complete spoken sentence."]
    }
  ]
}
</artifact>

Rules for the manifest:
- It is READ ALOUD. Plain sentences, no markdown, no bullet characters, no headings inside the text, no URLs spoken out, no code.
- Keep each item under 90 words and each chapter under 16 items. Four to eight chapters is a good episode.
- Say numbers the way a person says them.
- Never write a `#xxxxxxxx` tag — those belong to the user's own work and are stripped from anything you send.
- Valid JSON. No comments, no trailing commas, no prose inside the artifact block.)"));

    // The targets fit 155 words a minute rounded to the nearest hundred: 4 minutes give 620 and so
    // 600, 7 give 1085 and so 1100. Two minutes would give 310 but get the least target, 500, and
    // 90 minutes get no more than 40 do.
    const struct {
        std::optional<int> minutes;
        int words;
    } targets[] = {{std::nullopt, 1600}, {2, 500}, {4, 600}, {7, 1100}, {40, 6200}, {90, 6200}};
    for (const auto& entry : targets) {
        EXPECT_EQ(BriefManifest::researchWordTarget(entry.minutes), entry.words) << entry.minutes.value_or(-1);
        // The default length is already covered by the full comparison above. For the others the
        // prompt repeats the minutes as asked, even where the word target is limited: 90 minutes
        // still go with 6200 words.
        if (entry.minutes) {
            EXPECT_TRUE(BriefManifest::researchPrompt(q("x"), entry.minutes)
                            .contains(q("Length: about %1 minutes of spoken audio \u2014 roughly %2 words")
                                          .arg(*entry.minutes)
                                          .arg(entry.words)));
        }
    }
}

TEST(BriefManifest, skillTextTeachesTheManifest)
{
    // The limits written in this text (16 chapters, 16 items, 90 words an item, 6000 in total) are
    // the ones the decoder tests above rely on. When a cap changes, the text must change with it,
    // or writers will be told limits that the decoder does not keep.
    EXPECT_EQ(BriefManifest::skillText(), q(R"(---
name: audio-brief
description: Deliver a finished piece of work as a chaptered audio episode the user can listen to in Quillmar. Use when the user asked for a podcast, a briefing, a deep dive, a recap, or "read this to me" — and whenever a job's own contract names an audio deliverable.
---

# Audio brief (`brief-manifest@1`)

Quillmar's phone can SPEAK any artifact that follows this shape. It writes a two-host script from your chapters, renders it in the voices the user chose, and gives them a chapter list, a synced transcript, and an "ask about this line" button. You do not produce audio — you produce the words.

## Emit exactly one block

Finish your turn with:

<artifact type="brief-manifest@1" title="A short name for the episode">
{
  "title": "A short name for the episode",
  "headline": "One sentence saying what this is about.",
  "chapters": [
    {
      "title": "What this chapter covers",
      "summary": "One or two sentences leading the chapter.",
      "items": ["One point per line, as a complete spoken sentence."]
    }
  ]
}
</artifact>

`title`, `headline` and `summary` are optional; `chapters` is not, and a manifest with no chapter that has any text in it is discarded.

## Rules

- **It is read aloud.** Plain sentences only. No markdown, no bullet characters, no headings inside the text, no code, no URLs spoken out, no emoji.
- **Length.** At most 16 chapters, at most 16 items per chapter, at most 90 words per item, at most 6000 words in total. Anything past a cap is dropped silently — write inside them rather than discovering where they are.
- **Numbers as spoken.** "four dollars forty", not "$4.40".
- **No `#xxxxxxxx` tags.** Those are Quillmar's own citation tokens for the user's sessions and workers. They are stripped from anything you write, and a tag you invent can never become a link.
- **Valid JSON**, under 256 KB, with nothing after the closing tag.
- **One block per turn.** A second manifest in the same message is a second episode; emit it in a second turn if you mean it.

## Chapters

`kind` is optional and defaults to a plain topic chapter. Set it only when the chapter really is one of Quillmar's own brief chapters (`needsAttention`, `yourDay`, `overnight`, `openWork`, `progress`, `intelligence`, `recommendedAction`); anything else is read as a topic, which is the right answer for research.)"));
}

} // namespace
} // namespace quillmar

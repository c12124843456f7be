/*
 * Checks both directions of the exchange with the model: the system text, user text and response
 * format made from a plan, and the reply read back into a brief. No client or server takes part;
 * replies are handed to decode as strings. One plan serves the outgoing texts and another, with
 * set budgets and three known tags, the decoding. What decode accepts is measured against that
 * second plan, so kinds, titles, budgets and references in the results follow from it and not from
 * the reply alone.
 */
#include "models/Brief/BriefPrompt.h"

#include "models/Brief/BriefText.h"
#include "TestText.h"
#include "models/Brief/tests/NumberedWords.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace quillmar {
namespace {

using tests::numberedWords;
using tests::q;
using Kind = BriefChapter::Kind;

// A fixed instant for both the generation time and the end of the period, so the times of a
// decoded brief can be compared exactly.
const Date kGenerated = Date::fromUnixSeconds(1772443800);

FactPack::Reference reference(const char* token)
{
    // mid(1) drops the leading #, so #aaaaaaaa gets the id ID-aaaaaaaa. Two calls with the same
    // token give equal references, which the last test relies on.
    return {q(token), FactPack::Reference::Kind::task, q("ID-") + q(token).mid(1), q("Task ") + q(token)};
}

BriefPlan fixturePlan()
{
    BriefPlan plan;
    plan.situation = {q("- time: Mon 10:30"), q("- computer link: connected")};
    plan.windowLabel = q("the last 24 hours");
    plan.continuity = {q("Two things."), q("Needs attention: Fix the deploy.")};
    // Picks edge cases for the texts: a chapter with no facts and no words, and two chapters of
    // the same kind, told apart by their titles.
    plan.chapters = {{Kind::needsAttention, q("Needs attention"), {q("- deploy failed #aaaaaaaa"), q("- approve it")}, 120},
                     {Kind::topic, q("Deep"), {}, 0},
                     {Kind::topic, q("Deeper"), {q("- a fact")}, 40}};
    // Brings out the closing note about clipped facts in the user text.
    plan.truncated = true;
    return plan;
}

TEST(BriefPrompt, systemTextIsFixed)
{
    const QString expected = q(R"(You write one person's daily operations brief. They run a fleet of AI coding agents on their own machines; the facts below are their OWN work — their sessions, tasks, workers, failures and schedules — assembled on their phone. You are their chief of staff, not a status page.

You are given a PLAN: a fixed set of chapters, each with the facts it may speak from and a hard word budget. Write prose for exactly those chapters.

Rules, in the order they matter:
- ONLY the facts. Never invent a worker, a task, a number, a time or an error. If a chapter's facts are thin, its chapter is short — that is a correct brief, not a failed one.
- Lead with the point. The summary says what happened and why it matters; the items carry the specifics. Never open a chapter by describing what the chapter is about.
- Respect the word budget for each chapter. It is a cap, not a target. Going under is fine.
- Numbers are exact or absent. Never round a token count or a dollar figure into "a lot".
- Copy the #xxxxxxxx tags of the facts an item is about into that item's `tokens`. Copy them EXACTLY. Never invent a tag, and never put a tag in the prose text itself — the app renders them as buttons from the `tokens` list.
- Do not repeat the same event in two chapters. If a failure is in "Needs attention", the activity chapter does not mention it again.
- When you are given what the user was told LAST TIME, connect to it in one clause where it is genuinely the same thread of work ("the teardown path you were on yesterday…"). Do not force it, and never re-report yesterday's news as today's.
- No greeting, no sign-off, no "let me know if". They are reading, not chatting.)");
    EXPECT_EQ(BriefPrompt::system(), expected);
    // The size is in UTF-8 bytes, where the dashes and the ellipsis take three each. It is a
    // second guard: it still fails when the text is changed in both places alike, so a wanted
    // change has to update it too.
    EXPECT_EQ(BriefPrompt::system().toUtf8().size(), 1675);
}

TEST(BriefPrompt, userTextListsTheSituationTheLastBriefAndEveryChapter)
{
    // The line breaks are part of the comparison. A chapter without facts still gets its heading
    // with its budget of 0 words, followed by an empty line where the facts would be, and the text
    // ends in a line break.
    EXPECT_EQ(BriefPrompt::user(fixturePlan()), q(R"(SITUATION
- time: Mon 10:30
- computer link: connected

This brief covers the last 24 hours.

WHAT YOU TOLD THEM LAST TIME (do not repeat it; connect to it only where the work is genuinely the same thread)
- Two things.
- Needs attention: Fix the deploy.

CHAPTERS TO WRITE

### needsAttention — "Needs attention" (at most 120 words, summary and items together)
- deploy failed #aaaaaaaa
- approve it

### topic — "Deep" (at most 0 words, summary and items together)


### topic — "Deeper" (at most 40 words, summary and items together)
- a fact

Note: these facts were clipped to fit. Where a list says "more not listed", say "at least N" rather than treating it as complete.
)"));

    BriefPlan bare;
    bare.windowLabel = q("the 3 hours since your last brief");
    EXPECT_EQ(BriefPrompt::user(bare), q("SITUATION\n- (nothing reported)\n\nThis brief covers the 3 hours since your "
                                         "last brief.\n\nCHAPTERS TO WRITE\n"));
}

// The whole response format with `ids` as the chapter enum.
QJsonObject expectedFormat(const char* ids)
{
    // Not valid JSON until IDS is replaced by an array, so the replacement has to come before
    // parsing. It replaces every IDS in capitals, so the descriptions must not contain that word.
    QByteArray json = R"({
  "type": "json_schema",
  "json_schema": {
    "name": "quillmar_brief",
    "strict": true,
    "schema": {
      "type": "object",
      "additionalProperties": false,
      "required": ["headline", "chapters"],
      "properties": {
        "headline": {"type": "string", "description": "One sentence that says how much is worth knowing and what the single most important thing is. No greeting, no 'here is your brief'."},
        "chapters": {
          "type": "array",
          "description": "One entry per chapter you were given. Do not add chapters.",
          "items": {
            "type": "object",
            "additionalProperties": false,
            "required": ["chapter", "summary", "items"],
            "properties": {
              "chapter": {"type": "string", "enum": IDS, "description": "The id of the chapter, copied from the plan."},
              "summary": {"type": "string", "description": "The chapter's lead — the point, in one or two sentences, before any detail."},
              "items": {
                "type": "array",
                "description": "The individual things worth naming. Omit entirely when the summary already says everything.",
                "items": {
                  "type": "object",
                  "additionalProperties": false,
                  "required": ["text", "tokens"],
                  "properties": {
                    "text": {"type": "string", "description": "One thing, in one or two sentences."},
                    "tokens": {"type": "array", "items": {"type": "string"}, "description": "The #xxxxxxxx tags from the facts this item is about, copied exactly. Empty when the item is a count or a total rather than a specific thing."}
                  }
                }
              }
            }
          }
        }
      }
    }
  }
})";
    json.replace("IDS", ids);
    return QJsonDocument::fromJson(json).object();
}

TEST(BriefPrompt, responseFormatIsAStrictSchemaOfThePlansChapters)
{
    // The enum has one entry per chapter of the plan, in its order, and a repeated kind is
    // repeated.
    const QJsonObject expected = expectedFormat(R"(["needsAttention", "topic", "topic"])");
    // A slip in the literal would parse to an empty object, which could then match an equally
    // empty result; this rules that out.
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(BriefPrompt::responseFormat(fixturePlan()), expected);
    // Without chapters the enum is an empty array and the rest of the format stays the same.
    EXPECT_EQ(BriefPrompt::responseFormat(BriefPlan{}), expectedFormat("[]"));
}

// A plan of five chapters with the budgets 40, 60, 100, 180 and 30, three known tags.
BriefPlan decodingPlan()
{
    BriefPlan plan;
    // The facts stay empty because the decoding tests turn on kinds, titles and budgets.
    plan.chapters = {{Kind::needsAttention, q("Needs attention"), {}, 40},
                     {Kind::yourDay, q("Your day"), {}, 60},
                     {Kind::overnight, q("Overnight"), {}, 100},
                     {Kind::openWork, q("Open work"), {}, 180},
                     {Kind::progress, q("Progress"), {}, 30}};
    // A tag outside these three is unknown to decode, such as #12345678 or #99999999 in the
    // replies below.
    plan.references = {reference("#aaaaaaaa"), reference("#bbbbbbbb"), reference("#cccccccc")};
    plan.periodStart = kGenerated.addingSeconds(-3600);
    plan.periodEnd = kGenerated;
    return plan;
}

// "kind S/I,I" per chapter: the words of its summary and of each item, an item's tokens after it
// in brackets.
QString described(const Brief& brief)
{
    // For example "yourDay 1/1[#cccccccc #bbbbbbbb]" is a summary of one word and one item of one
    // word with two tokens. A chapter without items ends in the slash, as in "openWork 1/".
    QStringList chapters;
    for (const BriefChapter& chapter : brief.chapters) {
        QStringList items;
        for (const BriefItem& item : chapter.items) {
            items.append(QString::number(BriefText::wordCount(item.text)) +
                         (item.referenceTokens.isEmpty() ? QString() : u'[' + item.referenceTokens.join(u' ') + u']'));
        }
        chapters.append(rawValue(chapter.type) + u' ' + QString::number(BriefText::wordCount(chapter.summary)) + u'/' +
                        items.join(u','));
    }
    return chapters.join(QStringLiteral("; "));
}

TEST(BriefPrompt, decodesOnlyWhatThePlanAllows)
{
    // A hundred words are more than any summary or item gets from the budgets of this plan, so
    // each of these texts that is kept has to be cut.
    const QString hundred = numberedWords(100);
    const QString item100 = q(R"({"text":"%1","tokens":[]})").arg(hundred);
    // Seven items, one more than a chapter keeps, though here the words run out before the number
    // of items does.
    const QString manyItems = QStringList(7, item100).join(u',');
    // The expected counts fit this sharing: a summary gets two fifths of the budget but at least
    // 20 words, an item a quarter but at least 15, and the last item what is left. A budget of 60
    // gives 24, then 15, 15 and 6; a budget of 40 gives 20, 15 and 5. Items after that are
    // dropped. At 30 the summary takes 20 and one item the other 10.
    const QString caps = q(R"({"headline":"Caps.","chapters":[)") +
                         q(R"({"chapter":"needsAttention","summary":"%1","items":[%2]},)").arg(hundred, manyItems) +
                         q(R"({"chapter":"yourDay","summary":"%1","items":[%2]},)").arg(hundred, manyItems) +
                         q(R"({"chapter":"overnight","summary":"%1","items":[%2]},)").arg(hundred, manyItems) +
                         q(R"({"chapter":"openWork","summary":"%1","items":[%2]},)").arg(hundred, manyItems) +
                         q(R"({"chapter":"progress","summary":"%1","items":[%2]}]})").arg(numberedWords(40), manyItems);
    // The tags leave the prose together with the space before the full stop, so the headline
    // becomes "One thing." The token listed by the item comes first and the one found in its text
    // second.
    const QString plain = q(R"({"headline":"One #aaaaaaaa thing .","chapters":[{"chapter":"yourDay","summary":"Calm.",)"
                            R"("items":[{"text":"Standup #bbbbbbbb","tokens":["#cccccccc"]}]}]})");
    // Over four million characters without a brace. Alone it gives no brief, and in front of an
    // object it must not keep the object from being found.
    const QString prose(4 * 1024 * 1024, u'x');

    // A row holds a reply and what decode makes of it: the chapters as described() writes them,
    // the headline and the tags of the references. Surrounding prose is accepted, but two objects
    // in one reply give no brief, and neither does a reply without a chapter that can be used.
    const struct {
        QString answer;
        const char* chapters; // nullptr: no brief
        const char* headline;
        const char* references;
    } cases[] = {
        {plain, "yourDay 1/1[#cccccccc #bbbbbbbb]", "One thing.", "#bbbbbbbb #cccccccc"},
        {q("Here it is:\n```json\n") + plain + q("\n```\nEnjoy."), "yourDay 1/1[#cccccccc #bbbbbbbb]", "One thing.",
         "#bbbbbbbb #cccccccc"},
        {plain + u' ' + plain, nullptr, "", ""},
        {q("no object at all"), nullptr, "", ""},
        {q("} {"), nullptr, "", ""},
        {prose, nullptr, "", ""},
        {prose + plain, "yourDay 1/1[#cccccccc #bbbbbbbb]", "One thing.", "#bbbbbbbb #cccccccc"},
        // A kind in another case, one the plan lacks, or no string: skipped.
        {q(R"({"chapters":[{"chapter":"NeedsAttention","summary":"a"},{"chapter":"topic","summary":"b"},)"
           R"({"chapter":7,"summary":"c"},{"chapter":"openWork","summary":"d"}]})"),
         "openWork 1/", "", ""},
        {q(R"({"chapters":[{"chapter":"topic","summary":"b"}]})"), nullptr, "", ""},
        // The first entry of a kind claims it even when it comes out empty.
        {q(R"({"chapters":[{"chapter":"yourDay","summary":" \n","items":[]},{"chapter":"yourDay","summary":"Full."},)"
           R"({"chapter":"progress","summary":"p"}]})"),
         "progress 1/", "", ""},
        // Items absent, a string, holding a number; chapters not all objects.
        {q(R"({"chapters":[{"chapter":"yourDay","summary":"s","items":"x"},)"
           R"({"chapter":"overnight","summary":"s","items":[{"text":"a"},3]},{"chapter":"openWork","summary":"s"}]})"),
         "yourDay 1/; overnight 1/; openWork 1/", "", ""},
        {q(R"({"chapters":[{"chapter":"yourDay","summary":"s"},"x"]})"), nullptr, "", ""},
        // Tokens: unknown ones and repeats dropped, numbers spoil the list, tags in the text join.
        {q(R"({"chapters":[{"chapter":"openWork","summary":"","items":[)"
           R"({"text":"Fix #cccccccc now","tokens":["#bbbbbbbb","#12345678","#bbbbbbbb","#cccccccc"]},)"
           R"({"text":"Also #aaaaaaaa","tokens":[1,"#bbbbbbbb"]},{"text":"#aaaaaaaa","tokens":["#aaaaaaaa"]},)"
           R"({"text":"Bare #99999999"}]}]})"),
         "openWork 0/2[#bbbbbbbb #cccccccc],1[#aaaaaaaa],1", "", "#aaaaaaaa #bbbbbbbb #cccccccc"},
        // A tag only in the headline or a summary reaches no reference.
        {q(R"({"headline":"See #aaaaaaaa","chapters":[{"chapter":"yourDay","summary":"And #bbbbbbbb"}]})"),
         "yourDay 1/", "See", ""},
        // Budgets 40, 60, 100, 180 and 30 against 100-word texts (a 40-word summary at 30).
        {caps, "needsAttention 20/15,5; yourDay 24/15,15,6; overnight 40/25,25,10; openWork 72/45,45,18; progress 20/10",
         "Caps.", ""},
        // Seven items give six; an item of a tag alone takes no slot.
        {q(R"({"chapters":[{"chapter":"openWork","summary":"s","items":[{"text":"#aaaaaaaa"},)") +
             QStringList(7, q(R"({"text":"two words"})")).join(u',') + q("]}]}"),
         "openWork 1/2,2,2,2,2,2", "", ""},
        // Reading order, whatever the answer's; a long headline cut to 24 words.
        {q(R"({"headline":"%1","chapters":[{"chapter":"openWork","summary":"o"},{"chapter":"needsAttention",)"
           R"("summary":"n"},{"chapter":"yourDay","summary":"y"}]})").arg(numberedWords(30)),
         "needsAttention 1/; yourDay 1/; openWork 1/", "", ""},
    };
    const BriefPlan plan = decodingPlan();
    for (const auto& entry : cases) {
        // Cut short because one reply runs to megabytes and the label is printed on failure.
        const QString label = entry.answer.left(120);
        const std::optional<Brief> brief = BriefPrompt::decode(entry.answer, plan, kGenerated);
        // A null chapter text means that no brief may come back, so the other columns have nothing
        // to be compared with.
        if (!entry.chapters) {
            EXPECT_FALSE(brief) << label.toStdString();
            continue;
        }
        // Guards the dereferences below; a failure here ends the test and skips the remaining
        // rows.
        ASSERT_TRUE(brief) << label.toStdString();
        EXPECT_EQ(described(*brief), q(entry.chapters)) << label.toStdString();
        // The row with the 30-word headline leaves its expected headline empty. Its decoded
        // headline starts with w0, so it goes to the other branch and is compared with the same
        // words clipped to 24. Other rows with an empty text are compared as they are.
        if (*entry.headline || !brief->headline.startsWith(u"w0"))
            EXPECT_EQ(brief->headline, q(entry.headline)) << label.toStdString();
        else
            EXPECT_EQ(brief->headline, BriefText::clipped(numberedWords(30), 24));
        // The references come in the order of the plan, not of use: an item with #cccccccc before
        // #bbbbbbbb still gives #bbbbbbbb first.
        QStringList tokens;
        for (const FactPack::Reference& kept : brief->references)
            tokens.append(kept.token);
        EXPECT_EQ(tokens.join(u' '), q(entry.references)) << label.toStdString();
    }
}

TEST(BriefPrompt, aDecodedBriefIsReadyWithThePlansTitlesAndItsTranscript)
{
    // The unknown key "extra" and the title in the reply have no effect, and yourDay is put first
    // so that the order has to be restored from the plan.
    const QString answer = q(R"({"headline":"Two things.","extra":1,"chapters":[)"
                             R"({"chapter":"yourDay","summary":"A calm day.","items":[{"text":"Standup at ten.","tokens":[]}]},)"
                             R"({"chapter":"needsAttention","title":"Ignored","summary":"Fix #aaaaaaaa (#aaaaaaaa) it .",)"
                             R"("items":[{"text":"The deploy #aaaaaaaa failed .","tokens":["#aaaaaaaa"]}]}]})");
    const std::optional<Brief> brief = BriefPrompt::decode(answer, decodingPlan(), kGenerated);
    ASSERT_TRUE(brief);
    EXPECT_EQ(brief->status, Brief::Status::ready);
    EXPECT_EQ(brief->generatedAt, kGenerated);
    // The period is copied from the plan, which begins it an hour before the generation time.
    EXPECT_EQ(brief->periodStart, kGenerated.addingSeconds(-3600));
    EXPECT_EQ(brief->periodEnd, kGenerated);
    EXPECT_FALSE(brief->failure);
    // The reply carries no id, so decode has to give the brief one.
    EXPECT_FALSE(brief->id.isNull());
    ASSERT_EQ(brief->chapters.size(), 2);
    // The title comes from the plan's chapter, although the reply calls it "Ignored".
    EXPECT_EQ(brief->chapters[0].title, u"Needs attention");
    // Removing both tags also takes the emptied parentheses and the space before the full stop, so
    // "Fix #aaaaaaaa (#aaaaaaaa) it ." ends as "Fix it."
    EXPECT_EQ(brief->chapters[0].summary, u"Fix it.");
    EXPECT_EQ(brief->chapters[0].items[0].text, u"The deploy failed.");
    // The tag stands in the summary, in the item's text and in its tokens, and still gives a
    // single reference, equal in all its fields to the plan's.
    EXPECT_EQ(brief->references, QList<FactPack::Reference>{reference("#aaaaaaaa")});
    // An empty line parts the headline and the chapters; the title, the summary and each item with
    // its bullet take a line of their own.
    EXPECT_EQ(brief->transcript, q("Two things.\n\nNeeds attention\nFix it.\n\u2022 The deploy failed.\n\nYour day\n"
                                   "A calm day.\n\u2022 Standup at ten."));
    // Decoding the same reply again gives another id, so an id stands for one decoded brief and
    // not for its content.
    EXPECT_NE(brief->id, BriefPrompt::decode(answer, decodingPlan(), kGenerated)->id);
}

} // namespace
} // namespace quillmar

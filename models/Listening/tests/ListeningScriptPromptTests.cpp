// The spoken-script request and the reading of its answer: the segment ids, the system and user
// texts and the response format against files, the decoding's distrust of the answer and the
// script read straight from the brief.

#include "models/Listening/BriefScriptPrompt.h"

#include "ListeningScriptFixtures.h"
#include "QtPrinters.h"
#include "RecordChecks.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace quillmar::tests::spoken_script {

namespace {

// The brief most decoding cases read: a day chapter and one topic.
Brief smallBrief()
{
    // Offers the ids "opening", "yourDay" and "topic". The segment titles in the expected lines
    // come from these chapters, as the answers hold only ids.
    return brief("Quiet night.", {chapter(Kind::yourDay, "Your day"), chapter(Kind::topic, "Costs")});
}

QByteArray dataFile(const char* name)
{
    // The data directory macro has to be a string literal, since it is joined to the slash at
    // compile time. A file that cannot be opened is reported by name and then reads as empty, so
    // the comparison fails too. The bytes are read untranslated, so line endings count.
    QFile file(QStringLiteral(QUILLMAR_LISTENING_TEST_DATA "/") + QString::fromLatin1(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

QJsonArray speakerEnum(const QJsonObject& format)
{
    // A missing key on this path gives an undefined value and in the end an empty array, so a
    // change in the schema's shape shows up as a mismatch and not as a crash.
    return format[u"json_schema"][u"schema"][u"properties"][u"segments"][u"items"][u"properties"][u"turns"][u"items"]
        [u"properties"][u"speaker"][u"enum"]
            .toArray();
}

QJsonArray segmentEnum(const QJsonObject& format)
{
    return format[u"json_schema"][u"schema"][u"properties"][u"segments"][u"items"][u"properties"][u"chapter"][u"enum"]
        .toArray();
}

std::optional<BriefScript> decodeShow(const QString& answer, const Brief& brief)
{
    // Fixes the voices to Alex first and Sam second, the names that the answers in these tests are
    // written for.
    return BriefScriptPrompt::decode(answer, brief, ListenStyle::show, q("Alex"), q("Sam"), sampleDate());
}

QJsonObject turnObject(const QString& text)
{
    return QJsonObject{{q("speaker"), q("Alex")}, {q("text"), text}, {q("tokens"), QJsonArray{}}};
}

QString answerText(const QJsonArray& segments)
{
    // Goes through real JSON text, so the decoding starts from a string just as it does with a
    // model's reply.
    return QString::fromUtf8(QJsonDocument(QJsonObject{{q("segments"), segments}}).toJson(QJsonDocument::Compact));
}

// A script of `brief` made at `at` for the one narrator "Quillmar", with no second voice.
void expectNarrated(const BriefScript& script, const Brief& brief, Date at)
{
    EXPECT_EQ(script.briefID, brief.id);
    EXPECT_EQ(script.generatedAt, at);
    EXPECT_EQ(script.style, ListenStyle::anchor);
    EXPECT_EQ(script.speakerA, q("Quillmar"));
    EXPECT_TRUE(script.speakerB.isEmpty());
}

} // namespace

TEST(ListeningScriptPrompt, chapterIdsNumberTheRepeatsOfAKind)
{
    const QList<BriefChapter> chapters{chapter(Kind::topic, "A"), chapter(Kind::yourDay, "B"),
                                       chapter(Kind::topic, "C"), chapter(Kind::topic, "D")};
    // The first chapter of a kind gets the bare name and later ones a number from 2 up. The count
    // runs over the whole brief: the day chapter between the topics does not restart it.
    const QStringList ids = BriefScriptPrompt::chapterIDs(chapters);
    EXPECT_EQ(ids, (QStringList{q("topic"), q("yourDay"), q("topic-2"), q("topic-3")}));
    EXPECT_TRUE(BriefScriptPrompt::chapterIDs({}).isEmpty());

    const QHash<QString, BriefChapter> byID = BriefScriptPrompt::chaptersByID(ids, chapters);
    ASSERT_EQ(byID.size(), 4);
    EXPECT_EQ(byID.value(q("topic-2")), chapters[2]);
    EXPECT_EQ(byID.value(q("yourDay")), chapters[1]);
    // Pairs up to the shorter list.
    EXPECT_EQ(BriefScriptPrompt::chaptersByID(ids.mid(0, 2), chapters).size(), 2);
    EXPECT_EQ(BriefScriptPrompt::chaptersByID(ids, chapters.mid(0, 1)).keys(), QStringList{q("topic")});
}

TEST(ListeningScriptPrompt, textsAndFormatAreTheFilesForAnAnchorAndAShow)
{
    const Brief anchor = anchorBrief();
    EXPECT_EQ(BriefScriptPrompt::system(ListenStyle::anchor, q("Quillmar"), q("Sam")).toUtf8(),
              dataFile("script-anchor-system.txt"));
    // The user text depends on the brief alone; style and voices appear only in the system text
    // and the format.
    EXPECT_EQ(BriefScriptPrompt::user(anchor).toUtf8(), dataFile("script-anchor-user.txt"));
    EXPECT_EQ(BriefScriptPrompt::system(ListenStyle::show, q("Alex"), q("Sam")).toUtf8(),
              dataFile("script-show-system.txt"));
    EXPECT_EQ(BriefScriptPrompt::user(showBrief()).toUtf8(), dataFile("script-show-user.txt"));

    // Both sides are parsed objects, so the file may be laid out freely, unlike the text files,
    // which must match byte for byte.
    EXPECT_EQ(BriefScriptPrompt::responseFormat(showBrief(), ListenStyle::show, q("Alex"), q("Sam")),
              QJsonDocument::fromJson(dataFile("script-show-format.json")).object());

    // The anchor's second name is nowhere, not even among the speakers the schema allows.
    const QJsonObject anchorFormat = BriefScriptPrompt::responseFormat(anchor, ListenStyle::anchor, q("Quillmar"), q("Sam"));
    EXPECT_EQ(speakerEnum(anchorFormat), QJsonArray{q("Quillmar")});
    EXPECT_FALSE(QJsonDocument(anchorFormat).toJson().contains("Sam"));
    EXPECT_FALSE(BriefScriptPrompt::system(ListenStyle::anchor, q("Quillmar"), q("Sam")).contains(q("Sam")));
    // The opening comes first although it is not a chapter, then the chapters in brief order.
    // Array comparison minds the order, so this pins it as well as the names.
    EXPECT_EQ(segmentEnum(anchorFormat),
              QJsonArray::fromStringList({q("opening"), q("needsAttention"), q("yourDay"), q("topic"), q("topic-2")}));
}

TEST(ListeningScriptPrompt, aBriefWithoutChaptersOrHeadlineStillOffersTheOpening)
{
    const Brief empty = brief("", {});
    // The space after "Headline:" stays even when there is nothing to follow it.
    EXPECT_EQ(BriefScriptPrompt::user(empty),
              q("THE BRIEF TO READ ALOUD\n\nHeadline: \n\nSegment \"opening\": one line saying that headline.\n"));
    EXPECT_EQ(segmentEnum(BriefScriptPrompt::responseFormat(empty, ListenStyle::show, q("Alex"), q("Sam"))),
              QJsonArray{q("opening")});
}

// The answer is matched against what the brief offered: ids and tags must be known, and titles and
// order come from the brief. Bad entries cost different amounts. A segment with a missing or
// unknown id is skipped alone, but a list with an element of the wrong type is refused whole, be
// it segments, turns or tags.
TEST(ListeningScriptPrompt, decodingKeepsOnlyWhatTheBriefOffered)
{
    struct Case {
        const char* name;
        const char* answer;
        QStringList lines;
    };
    const QList<Case> cases{
        {"only the opening",
         R"({"segments":[{"chapter":"opening","turns":[{"speaker":"Alex","text":"Good morning.","tokens":[]}]}]})",
         {q("Opening | Alex: Good morning.")}},
        {"brief order whatever the answer's",
         R"({"segments":[{"chapter":"topic","turns":[{"speaker":"Alex","text":"Costs held.","tokens":[]}]},
                         {"chapter":"opening","turns":[{"speaker":"Alex","text":"Hello.","tokens":[]}]},
                         {"chapter":"yourDay","turns":[{"speaker":"Alex","text":"Standup at nine.","tokens":[]}]}]})",
         {q("Opening | Alex: Hello."), q("Your day | Alex: Standup at nine."), q("Costs | Alex: Costs held.")}},
        {"ids not offered",
         R"({"segments":[{"chapter":"needsAttention","turns":[{"speaker":"Alex","text":"Fire.","tokens":[]}]},
                         {"chapter":"topic-2","turns":[{"speaker":"Alex","text":"Second topic.","tokens":[]}]},
                         {"chapter":"Opening","turns":[{"speaker":"Alex","text":"Wrong case.","tokens":[]}]},
                         {"turns":[{"speaker":"Alex","text":"No chapter.","tokens":[]}]},
                         {"chapter":7,"turns":[{"speaker":"Alex","text":"A number.","tokens":[]}]},
                         {"chapter":"topic","turns":[{"speaker":"Alex","text":"Costs held.","tokens":[]}]}]})",
         {q("Costs | Alex: Costs held.")}},
        {"the first entry that yields a turn wins",
         R"({"segments":[{"chapter":"topic","turns":[{"speaker":"Alex","text":"#1a2b3c4d","tokens":["#1a2b3c4d"]}]},
                         {"chapter":"topic","turns":[{"speaker":"Alex","text":"First.","tokens":[]}]},
                         {"chapter":"topic","turns":[{"speaker":"Alex","text":"Second.","tokens":[]}]}]})",
         {q("Costs | Alex: First.")}},
        {"tags from the list then the text, known ones once",
         R"({"segments":[{"chapter":"topic","turns":[{"speaker":"Alex","text":"The bill #5e6f7a8b rose (#1a2b3c4d).",
                          "tokens":["#1a2b3c4d","#ffffffff","#1a2b3c4d"]}]}]})",
         {q("Costs | Alex: The bill rose. [#1a2b3c4d #5e6f7a8b]")}},
        {"a tag list holding a number counts as none",
         R"({"segments":[{"chapter":"topic","turns":[{"speaker":"Alex","text":"Notes #5e6f7a8b moved.",
                          "tokens":["#1a2b3c4d",7]}]}]})",
         {q("Costs | Alex: Notes moved. [#5e6f7a8b]")}},
        {"speakers the schema did not offer get the two voices in turn",
         R"({"segments":[{"chapter":"topic","turns":[{"text":"Unsaid.","tokens":[]},
                          {"speaker":"Host","text":"One.","tokens":[]},{"speaker":"Guest","text":"Two?","tokens":[]},
                          {"speaker":"host","text":"Three.","tokens":[]},{"speaker":5,"text":"Four.","tokens":[]}]}]})",
         {q("Costs | Alex: Unsaid."), q("Costs | Alex: One."), q("Costs | Sam: Two?"), q("Costs | Alex: Three."),
          q("Costs | Alex: Four.")}},
        {"texts missing or not text are skipped",
         R"({"segments":[{"chapter":"topic","turns":[{"speaker":"Alex","tokens":[]},{"speaker":"Alex","text":5},
                          {"speaker":"Alex","text":"  () [] ","tokens":[]},{"speaker":"Alex","text":"Kept."}]}]})",
         {q("Costs | Alex: Kept.")}},
        {"controls and direction overrides leave the text",
         R"({"segments":[{"chapter":"topic","turns":[{"speaker":"Alex","text":"Costs\u202e rose\u0007.\nThen\tfell\u2066.","tokens":[]}]}]})",
         {q("Costs | Alex: Costs rose. Then fell.")}},
        {"turns that are not a list of objects",
         R"({"segments":[{"chapter":"opening","turns":{"speaker":"Alex","text":"Hi."}},
                         {"chapter":"topic","turns":["Hi.",{"speaker":"Alex","text":"Costs held.","tokens":[]}]}]})",
         {}},
        {"segments an object", R"({"segments":{"chapter":"opening","turns":[]}})", {}},
        {"a segment list holding a text",
         R"({"segments":["opening",{"chapter":"topic","turns":[{"speaker":"Alex","text":"Costs held.","tokens":[]}]}]})",
         {}},
    };
    const Brief small = smallBrief();
    for (const Case& c : cases) {
        // Names the row in a failure message, since all rows share the same checks.
        SCOPED_TRACE(c.name);
        const std::optional<BriefScript> script = decodeShow(q(c.answer), small);
        EXPECT_EQ(spokenLines(script), c.lines);
        // The lines alone cannot tell an empty script from none, so this adds that a script
        // without a single turn is not returned at all.
        EXPECT_EQ(script.has_value(), !c.lines.isEmpty());
    }
}

TEST(ListeningScriptPrompt, answersWithoutOneReadableObjectGiveNothing)
{
    const QString valid = q(R"({"segments":[{"chapter":"opening","turns":[{"speaker":"Alex","text":"Hi.","tokens":[]}]}]})");
    // 32 characters repeated 131,072 times, so a little over four million without a brace among
    // them.
    const QString megabytes = QString(q("All quiet here, nothing to add. ")).repeated(128 * 1024);
    // Two complete objects are refused even though each would do alone; the scheduling proposal,
    // by contrast, takes the first that decodes.
    for (const QString& answer : QStringList{q("No JSON here."), q("{\"segments\": ["), q("} then {"),
                                             valid + u' ' + valid, megabytes}) {
        // Cut to 60 characters so that the huge answer does not flood the output of a failure.
        SCOPED_TRACE(answer.left(60).toStdString());
        EXPECT_EQ(decodeShow(answer, smallBrief()), std::nullopt);
    }
    // Prose and a code fence around the one object are ignored, megabytes of it too.
    for (const QString& answer :
         QStringList{q("Here is the script:\n```json\n") + valid + q("\n```\nEnjoy."), megabytes + valid + megabytes}) {
        EXPECT_EQ(spokenLines(decodeShow(answer, smallBrief())), QStringList{q("Opening | Alex: Hi.")});
    }
}

TEST(ListeningScriptPrompt, turnCapsCountAcceptedTurnsPerSegmentAndPerScript)
{
    QList<BriefChapter> topics;
    for (int n = 1; n <= 8; ++n)
        topics.append(chapter(Kind::topic, "Topic"));
    // Eight topics and the opening make nine segments, one more than the script has room for when
    // each is full.
    const Brief many = brief("Busy night.", topics);
    const QStringList ids = QStringList{q("opening")} + BriefScriptPrompt::chapterIDs(many.chapters);
    ASSERT_EQ(ids.size(), 9);

    // The first segment offers ten turns, every segment also a turn that is only a tag.
    QJsonArray segments;
    for (qsizetype s = 0; s < ids.size(); ++s) {
        QJsonArray turns{turnObject(kBilling)};
        // The opening offers ten lines to go past the limit of a segment; the others offer exactly
        // the eight that fit.
        for (int t = 1; t <= (s == 0 ? 10 : 8); ++t)
            turns.append(turnObject(QStringLiteral("Line %1 of %2.").arg(t).arg(ids[s])));
        segments.append(QJsonObject{{q("chapter"), ids[s]}, {q("turns"), turns}});
    }
    const std::optional<BriefScript> script = decodeShow(answerText(segments), many);
    ASSERT_TRUE(script);
    // Eight turns in each of eight segments reach the limit of 64, so the ninth segment,
    // "topic-8", gets no turn and is left out rather than kept empty.
    ASSERT_EQ(script->segments.size(), 8);
    EXPECT_EQ(script->allTurns().size(), 64);
    EXPECT_EQ(script->segments.first().turns.size(), 8);
    EXPECT_EQ(script->segments.first().turns.last().text, q("Line 8 of opening."));
    EXPECT_EQ(script->segments.last().turns.last().text, q("Line 8 of topic-7."));
    // The opening takes the first place, so the eighth segment is "topic-7", the chapter at index
    // 6.
    EXPECT_EQ(script->segments.last().id, many.chapters[6].id);
}

TEST(ListeningScriptPrompt, segmentsCarryTheirChaptersAndTheAnchorSpeaksAlone)
{
    // The title holds a direction override and a control character; the expected lines show it as
    // plain "Your day", so titles are cleaned like spoken text.
    Brief two = brief("Quiet night.", {chapter(Kind::yourDay, "Your \u202eday\u0007"), chapter(Kind::topic, "Costs")});
    const QString longLine = q("The billing worker stopped on a failing test in the invoice module after midnight. "
                               "It has waited for you since, and the queue behind it grows.");
    // 100 times "tick " is 500 characters; the last space gives way to an s, so the line stays at
    // 500 and has no sentence end to cut at.
    const QString unbroken = q("tick ").repeated(100).chopped(1) + u's';
    // The day comes before the opening to show the reordering, and neither speaker named here is
    // the anchor's narrator.
    const QString answer = answerText(QJsonArray{
        QJsonObject{{q("chapter"), q("yourDay")},
                    {q("turns"), QJsonArray{QJsonObject{{q("speaker"), q("Sam")}, {q("text"), longLine},
                                                        {q("tokens"), QJsonArray{kBilling}}},
                                            QJsonObject{{q("speaker"), q("Alex")}, {q("text"), unbroken}}}}},
        QJsonObject{{q("chapter"), q("opening")}, {q("turns"), QJsonArray{turnObject(q("Quiet night."))}}},
    });

    // Sam is passed as the second name and also stands in the answer, yet the narrator must speak
    // every line and the second voice must stay empty.
    const std::optional<BriefScript> anchor =
        BriefScriptPrompt::decode(answer, two, ListenStyle::anchor, q("Quillmar"), q("Sam"), sampleDate(5));
    ASSERT_TRUE(anchor);
    expectNarrated(*anchor, two, sampleDate(5));
    ASSERT_EQ(anchor->segments.size(), 2);
    // No chapter stands behind the opening, so it has no kind.
    EXPECT_EQ(anchor->segments[0].kind, std::nullopt);
    EXPECT_EQ(anchor->segments[0].title, q("Opening"));
    // Segment 1 belongs to chapter 0, because the opening comes before the chapters.
    EXPECT_EQ(anchor->segments[1].id, two.chapters[0].id);
    EXPECT_EQ(anchor->segments[1].kind, Kind::yourDay);
    // Long lines are cut at sentence ends with their tags; one without a sentence end stays whole.
    EXPECT_EQ(spokenLines(anchor),
              (QStringList{q("Opening | Quillmar: Quiet night."),
                           q("Your day | Quillmar: The billing worker stopped on a failing test in the invoice module "
                             "after midnight. [#1a2b3c4d]"),
                           q("Your day | Quillmar: It has waited for you since, and the queue behind it grows. "
                             "[#1a2b3c4d]"),
                           q("Your day | Quillmar: ") + unbroken}));

    // The show keeps its second voice; ids are fresh each time but for the chapters' own.
    const std::optional<BriefScript> show = decodeShow(answer, two);
    ASSERT_TRUE(show);
    EXPECT_EQ(show->speakerB, q("Sam"));
    EXPECT_EQ(show->segments[1].turns[0].speaker, q("Alex"));
    EXPECT_EQ(show->segments[1].turns[2].speaker, q("Sam"));
    // Two decodings of one answer are two scripts, so the script and its opening get new ids,
    // while a chapter's segment keeps the chapter's id and can be traced back to the brief.
    EXPECT_NE(show->id, anchor->id);
    EXPECT_NE(show->segments[0].id, anchor->segments[0].id);
    EXPECT_EQ(show->segments[1].id, anchor->segments[1].id);
}

TEST(ListeningScriptPrompt, readAloudSpeaksTheBriefAsItStands)
{
    const Brief anchor = anchorBrief();
    // No model answer is involved: the headline becomes the opening, and each chapter gives its
    // summary and then its items, one turn each with the item's tags.
    const std::optional<BriefScript> script = BriefScriptPrompt::readAloudScript(anchor, q("Quillmar"), sampleDate(9));
    ASSERT_TRUE(script);
    expectNarrated(*script, anchor, sampleDate(9));
    EXPECT_EQ(spokenLines(script),
              (QStringList{q("Opening | Quillmar: Two workers need you; the rest ran clean."),
                           q("Needs attention | Quillmar: Two things are waiting on you."),
                           q("Needs attention | Quillmar: The billing worker is stuck on a failing test. [#1a2b3c4d]"),
                           q("Needs attention | Quillmar: The release notes draft waits for your review. "
                             "[#5e6f7a8b #9c0d1e2f]"),
                           q("Your day | Quillmar: Standup at nine thirty."),
                           q("Search index | Quillmar: The rebuild finished overnight."),
                           q("Docs | Quillmar: Three pages were rewritten. [#1a2b3c4d]")}));
    // One opening and four chapters. The count must hold before the loop, which reads one place
    // further in the segments than in the chapters.
    ASSERT_EQ(script->segments.size(), 5);
    for (qsizetype i = 0; i < anchor.chapters.size(); ++i) {
        EXPECT_EQ(script->segments[i + 1].id, anchor.chapters[i].id);
        EXPECT_EQ(script->segments[i + 1].kind, anchor.chapters[i].type);
    }

    // A chapter with nothing to say is left out; with no headline either, there is no script.
    const Brief headless = brief("", {chapter(Kind::topic, "Empty"), chapter(Kind::progress, "Done", "All merged.")});
    EXPECT_EQ(spokenLines(BriefScriptPrompt::readAloudScript(headless, q("Quillmar"), sampleDate())),
              QStringList{q("Done | Quillmar: All merged.")});
    // With nothing to say the result is no script rather than an empty one, the same rule the
    // decoding keeps.
    EXPECT_EQ(BriefScriptPrompt::readAloudScript(brief("", {chapter(Kind::topic, "Empty")}), q("Quillmar"), sampleDate()),
              std::nullopt);
    EXPECT_EQ(BriefScriptPrompt::readAloudScript(brief("", {}), q("Quillmar"), sampleDate()), std::nullopt);
}

} // namespace quillmar::tests::spoken_script

// The spoken brief's script records: their JSON form, derived values and the shelf of scripts.

#include "models/Listening/BriefScript.h"
#include "models/Listening/BriefScriptShelf.h"

#include "CodingMatchers.h"
#include "QtPrinters.h"
#include "RecordChecks.h"
#include "TestText.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::tests;

namespace {

// Small scripts are built here from numbered sample ids and used to check the records' equality
// and JSON form, the errors for malformed input, word counts and durations, the choice of voice,
// lookup by id, and the shelf. The builders nest: spoken makes a turn, segment wraps turns and
// script wraps segments. Turn ids start from 100 and segment ids from 200, while the script and
// its brief use 1 and 2, so an id in an expectation tells which record it belongs to.
BriefScriptTurn spoken(int n, const char* speaker, const char* text)
{
    return BriefScriptTurn{sampleUuid(100 + n), q(speaker), q(text), {}};
}

// Fills in both speaker names even for the anchor style, so the voice checks show that the style
// decides the number of voices, not an empty second name.
BriefScript script(ListenStyle style, QList<BriefScriptSegment> segments = {})
{
    return BriefScript{sampleUuid(1), sampleUuid(2), sampleDate(), style, q("Alex"), q("Sam"), std::move(segments)};
}

BriefScriptSegment segment(int n, QList<BriefScriptTurn> turns,
                           std::optional<BriefChapter::Kind> kind = BriefChapter::Kind::needsAttention)
{
    return BriefScriptSegment{sampleUuid(200 + n), kind, QStringLiteral("Part %1").arg(n), std::move(turns)};
}

TEST(ListeningScript, everyMemberCountsForEqualityHashAndJson)
{
    // Written out in full because spoken leaves the tags empty: clearing an empty list would
    // change nothing, and each lambda has to produce a different value.
    checkFieldChanges<BriefScriptTurn>(BriefScriptTurn{sampleUuid(1), q("Alex"), q("Hi."), {q("#1a2b3c4d")}}, {
        {"id", [](BriefScriptTurn& t) { t.id = sampleUuid(2); }},
        {"speaker", [](BriefScriptTurn& t) { t.speaker.clear(); }},
        {"text", [](BriefScriptTurn& t) { t.text = q("Bye."); }},
        {"referenceTokens", [](BriefScriptTurn& t) { t.referenceTokens.clear(); }},
    });
    checkFieldChanges<BriefScriptSegment>(segment(1, {spoken(1, "Alex", "Hi.")}), {
        {"id", [](BriefScriptSegment& s) { s.id = sampleUuid(3); }},
        {"kind", [](BriefScriptSegment& s) { s.kind = std::nullopt; }},
        {"another kind", [](BriefScriptSegment& s) { s.kind = BriefChapter::Kind::topic; }},
        {"title", [](BriefScriptSegment& s) { s.title = q("Opening"); }},
        {"turns", [](BriefScriptSegment& s) { s.turns.append(spoken(2, "Sam", "Yes.")); }},
    });
    checkFieldChanges<BriefScript>(script(ListenStyle::show, {segment(1, {spoken(1, "Alex", "Hi.")})}), {
        {"id", [](BriefScript& s) { s.id = sampleUuid(4); }},
        {"briefID", [](BriefScript& s) { s.briefID = sampleUuid(5); }},
        {"generatedAt", [](BriefScript& s) { s.generatedAt = sampleDate(1); }},
        {"style", [](BriefScript& s) { s.style = ListenStyle::anchor; }},
        {"speakerA", [](BriefScript& s) { s.speakerA = q("Quillmar"); }},
        {"speakerB", [](BriefScript& s) { s.speakerB.clear(); }},
        {"segments", [](BriefScript& s) { s.segments.clear(); }},
    });
}

TEST(ListeningScript, refusesWhatIsNotAScript)
{
    const QByteArray json = encodeJson(script(ListenStyle::show, {segment(1, {spoken(1, "Alex", "Hi.")})}));
    // Starts from the untouched json on each call, so one case's change doesn't reach the next.
    // The value is JSON text, which is why strings carry inner quotes, and a null pointer removes
    // the key.
    const auto firstSegment = [&](const char* key, const char* value) {
        QJsonArray segments = parseJson(json).toObject().value(u"segments").toArray();
        segments[0] = parseJson(withMember(canonicalJson(segments[0]), key, value));
        return withMember(json, "segments", canonicalJson(segments).constData());
    };
    // The temporary array lives until the full expression ends, so its pointer stays valid through
    // the firstSegment call.
    const auto firstTurn = [&](const char* key, const char* value) {
        const QByteArray turn = withMember(encodeJson(spoken(1, "Alex", "Hi.")), key, value);
        return firstSegment("turns", QByteArray("[" + turn + "]").constData());
    };
    // A missing key is reported at the object that lacks it.
    struct Case {
        const char* name;
        QByteArray json;
        DecodingErrorKind kind;
        const char* path;
    };
    // The error kind depends on what stands at the key: nothing gives keyNotFound, null gives
    // valueNotFound, another JSON type gives typeMismatch, and a string that is no known style
    // gives dataCorrupted. speakerB is missing from the root object, hence the empty path.
    const Case cases[] = {
        {"a turn without tags", firstTurn("referenceTokens", nullptr), DecodingErrorKind::keyNotFound,
         "segments[0].turns[0]"},
        {"the style's label", withMember(json, "style", "\"Anchor\""), DecodingErrorKind::dataCorrupted, "style"},
        {"a null speaker", firstTurn("speaker", "null"), DecodingErrorKind::valueNotFound, "segments[0].turns[0].speaker"},
        {"a number as title", firstSegment("title", "7"), DecodingErrorKind::typeMismatch, "segments[0].title"},
        {"a number as kind", firstSegment("kind", "7"), DecodingErrorKind::typeMismatch, "segments[0].kind"},
        {"no second speaker", withMember(json, "speakerB", nullptr), DecodingErrorKind::keyNotFound, ""},
    };
    for (const Case& entry : cases) {
        const auto decode = [&] { (void)decodeJson<BriefScript>(entry.json); };
        EXPECT_THAT(decode, ThrowsDecodingError(entry.kind)) << entry.name;
        EXPECT_THAT(decode, testing::Throws<DecodingError>(testing::Property(&DecodingError::codingPath, q(entry.path))))
            << entry.name;
    }
    // A segment's kind may be missing or null; an unknown one reads as topic.
    EXPECT_EQ(decodeJson<BriefScript>(firstSegment("kind", nullptr)).segments[0].kind, std::nullopt);
    EXPECT_EQ(decodeJson<BriefScript>(firstSegment("kind", "null")).segments[0].kind, std::nullopt);
    // This leniency covers strings only: the number 7 above is refused as a type mismatch.
    EXPECT_EQ(decodeJson<BriefScript>(firstSegment("kind", "\"machine\"")).segments[0].kind, BriefChapter::Kind::topic);
    EXPECT_FALSE(parseJson(encodeJson(segment(1, {}, std::nullopt))).toObject().contains(u"kind"));
    // Raw values are matched with their case, so the capitalised label isn't accepted in place of
    // the raw text.
    EXPECT_EQ(enumFromRawValue<ListenStyle>(u"Anchor"), std::nullopt);
    EXPECT_EQ(enumFromRawValue<ListenStyle>(u"show"), ListenStyle::show);
    EXPECT_EQ(listen_style::label(ListenStyle::show), u"Show");
    EXPECT_EQ(listen_style::blurb(ListenStyle::anchor), u"One narrator reads your brief.");
    EXPECT_EQ(listen_style::voiceCount(ListenStyle::show), 2);
}

TEST(ListeningScript, wordsDurationAndVoices)
{
    struct Words {
        const char* text;
        int count;
    };
    // Words are separated by runs of whitespace, which include the line separator U+2028 and the
    // next-line character U+0085. Hyphens and apostrophes don't split, so "well-known isn't"
    // counts as 2.
    const Words words[] = {{"one  two\nthree\t four", 4}, {"    ", 0}, {"", 0}, {"well-known isn't", 2},
                           {"one\u2028two\u0085three", 3}};
    for (const Words& entry : words)
        EXPECT_EQ(spoken(1, "", entry.text).wordCount(), entry.count) << entry.text;

    BriefScript empty = script(ListenStyle::anchor, {segment(1, {}), segment(2, {})});
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.wordCount(), 0);
    EXPECT_EQ(empty.estimatedDuration(), 0);

    // 310 words make two minutes at 155 words a minute: 310 / 155 * 60 = 120 seconds. A single
    // word takes 60 / 155, about 0.387 seconds.
    QStringList many;
    for (int n = 0; n < 310; ++n)
        many.append(q("w"));
    const BriefScript long_ = script(ListenStyle::anchor, {segment(1, {spoken(1, "", "one")}),
                                                           segment(2, {BriefScriptTurn{sampleUuid(9), {}, many.join(u' '), {}}})});
    EXPECT_EQ(long_.wordCount(), 311);
    EXPECT_DOUBLE_EQ(script(ListenStyle::anchor, {segment(1, {BriefScriptTurn{sampleUuid(9), {}, many.join(u' '), {}}})})
                         .estimatedDuration(),
                     120.0);
    EXPECT_NEAR(script(ListenStyle::anchor, {segment(1, {spoken(1, "", "one")})}).estimatedDuration(), 0.387, 0.001);

    const BriefScript show = script(ListenStyle::show);
    const BriefScript anchor = script(ListenStyle::anchor);
    struct Voice {
        const char* speaker;
        bool second;
    };
    // In a show, a name that differs from speakerA by more than case belongs to the second voice,
    // so the unknown Kim and an empty speaker land there too. With one narrator none of these
    // turns does, not even Sam's.
    const Voice voices[] = {{"alex", false}, {"Alex", false}, {"Sam", true}, {"sAM", true}, {"Kim", true}, {"", true}};
    for (const Voice& entry : voices) {
        EXPECT_EQ(show.isSecondVoice(spoken(1, entry.speaker, "x")), entry.second) << entry.speaker;
        EXPECT_FALSE(anchor.isSecondVoice(spoken(1, entry.speaker, "x"))) << entry.speaker;
    }
    EXPECT_EQ(show.speakers(), (QStringList{q("Alex"), q("Sam")}));
    EXPECT_EQ(anchor.speakers(), QStringList{q("Alex")});
}

TEST(ListeningScript, findsTurnsAndSegments)
{
    // Turns 101 and 102 are in segment 201 and turn 103 is in segment 202. Id 999 belongs to
    // nothing, and looking it up gives std::nullopt.
    const BriefScript show = script(ListenStyle::show, {segment(1, {spoken(1, "Alex", "a"), spoken(2, "Sam", "b")}),
                                                        segment(2, {spoken(3, "Alex", "c")})});
    EXPECT_EQ(show.allTurns().size(), 3);
    EXPECT_EQ(show.allTurns().last().id, sampleUuid(103));
    EXPECT_EQ(show.segmentContaining(sampleUuid(103))->id, sampleUuid(202));
    EXPECT_EQ(show.segmentContaining(sampleUuid(999)), std::nullopt);
    EXPECT_EQ(show.turn(sampleUuid(102))->text, u"b");
    EXPECT_EQ(show.turn(sampleUuid(999)), std::nullopt);
    EXPECT_TRUE(show.segments[0].containsTurn(sampleUuid(102)));
    EXPECT_FALSE(show.segments[1].containsTurn(sampleUuid(102)));
}

TEST(ListeningScript, theShelfKeepsOneScriptPerBriefNewestFirst)
{
    // The script number also sets the date, so a higher number means a later script.
    const auto forBrief = [](int script, int brief) {
        BriefScript out{sampleUuid(script), sampleUuid(brief), sampleDate(script), ListenStyle::anchor, q("Quillmar"), {}, {}};
        return out;
    };
    const QList<BriefScript> one = BriefScriptShelf::storing(forBrief(1, 10), {});
    ASSERT_EQ(one.size(), 1);
    // storing returns the new list, so each result has to be passed to the next call. Script 4 is
    // for brief 10, like script 1, and takes its place, which leaves 4, 3, 2.
    QList<BriefScript> shelf = BriefScriptShelf::storing(forBrief(2, 20), one);
    shelf = BriefScriptShelf::storing(forBrief(3, 30), shelf);
    shelf = BriefScriptShelf::storing(forBrief(4, 10), shelf);
    ASSERT_EQ(shelf.size(), 3);
    EXPECT_EQ(shelf[0].id, sampleUuid(4));
    EXPECT_EQ(shelf[1].id, sampleUuid(3));
    EXPECT_EQ(shelf[2].id, sampleUuid(2));
    EXPECT_EQ(BriefScriptShelf::script(sampleUuid(10), shelf)->id, sampleUuid(4));
    EXPECT_EQ(BriefScriptShelf::script(sampleUuid(99), shelf), std::nullopt);

    // The ids only select: the result keeps the shelf's order although brief 20 is listed before
    // 10, and id 99 is ignored because it has no script. Script 3 goes because brief 30 isn't
    // listed.
    const QList<BriefScript> kept = BriefScriptShelf::pruned(shelf, {sampleUuid(20), sampleUuid(10), sampleUuid(99)});
    ASSERT_EQ(kept.size(), 2);
    EXPECT_EQ(kept[0].id, sampleUuid(4));
    EXPECT_EQ(kept[1].id, sampleUuid(2));
    // An empty list of briefs empties the shelf; it doesn't mean "keep everything".
    EXPECT_TRUE(BriefScriptShelf::pruned(shelf, {}).isEmpty());
}

} // namespace

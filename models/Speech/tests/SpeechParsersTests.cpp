// The speech engines' answers read into transcripts: the reply files of each service, the
// grouping of words into segments, and every malformed answer's outcome.

#include "models/Speech/SpeechParsers.h"

#include "SpeechFixtures.h"

#include "QtPrinters.h"
#include "TestText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>

using namespace quillmar;
using namespace quillmar::fixtures;
using namespace quillmar::tests;

namespace {

using Segment = SpeechTranscript::Segment;

// Longest silence, in seconds, that still keeps one speaker's words in one segment. The cases
// below sit just around it, 2.5 - 1.0 = 1.5 joining and 2.6 - 1.0 = 1.6 splitting, so changing it
// means moving their times too.
constexpr double kGap = 1.5;

// Fixes the model name and the gap, so the tests vary the body alone. The name is not read from
// the body; it comes back as `transcript.model`.
SpeechTranscript eleven(const QByteArray& body)
{
    return SpeechParsers::elevenlabs(body, q("scribe_v1"), kGap);
}

// An ElevenLabs body whose "words" are the given entries.
QByteArray wordsBody(const char* words)
{
    // The entries are spliced in as raw JSON with no escaping. That lets a case pass an object or
    // a broken list where an array belongs.
    return QByteArray(R"({"words": )") + words + '}';
}

TEST(SpeechParsers, ElevenLabsReplyGroupsWordsBySpeakerAndGap)
{
    const SpeechTranscript transcript = eleven(speechData("elevenlabs-two-speakers.json"));
    // speaker_1 appears twice in a row because the silence from 3.05 to 4.6 is 1.55 s, just over
    // `kGap`, so the speaker alone does not decide where a segment ends.
    EXPECT_EQ(transcript.segments, (QList<Segment>{{0.0, 2.1, q("speaker_0"), q("Hi there. How are you?")},
                                                   {2.1, 3.05, q("speaker_1"), q("I'm fine, thanks.")},
                                                   {4.6, 5.0, q("speaker_1"), q("Anyway.")}}));
    // "(laughs)" stands in this text and in no segment, which shows that a top-level text wins
    // over one joined from the segments.
    EXPECT_EQ(transcript.text, q("Hi there. (laughs) How are you? I'm fine, thanks. Anyway.")) << "taken as sent";
    EXPECT_EQ(transcript.language, q("en"));
    EXPECT_TRUE(transcript.diarized);
    EXPECT_EQ(transcript.durationSeconds, 5.0);
    EXPECT_EQ(transcript.provider, q("elevenlabs"));
    EXPECT_EQ(transcript.model, q("scribe_v1"));
}

TEST(SpeechParsers, ElevenLabsEntriesAndTheGap)
{
    // `segments` and `diarized` are written out per case; the expected text and duration are
    // worked out from `segments` in the loop, so a new case needs no further fields.
    struct Case {
        const char* what;
        const char* words;
        QList<Segment> segments;
        bool diarized;
    };
    // Two rows are easy to misread. In the row with a number as text, A and B leave only blank
    // text and vanish, while " c\n" loses its leading space but keeps its newline. In the row with
    // an element that is no object, the valid word beside the 3 is lost as well: one bad element
    // voids the whole list instead of being skipped.
    const Case cases[] = {
        {"one speaker's words across spacing, then another speaker",
         R"([{"text":"Hi","start":0.0,"end":0.4,"speaker_id":"A"},
             {"text":" ","start":0.4,"end":0.5,"type":"spacing","speaker_id":"A"},
             {"text":"there","start":0.5,"end":0.9,"speaker_id":"A"},
             {"text":"Yes","start":1.0,"end":1.2,"speaker_id":"B"}])",
         {{0.0, 0.9, q("A"), q("Hi there")}, {1.0, 1.2, q("B"), q("Yes")}}, true},
        {"a gap of exactly 1.5 s joins", R"([{"text":"a","start":0.5,"end":1.0},{"text":"b","start":2.5,"end":3.0}])",
         {{0.5, 3.0, std::nullopt, q("ab")}}, false},
        {"a gap just over 1.5 s splits", R"([{"text":"a","start":0.5,"end":1.0},{"text":"b","start":2.6,"end":3.0}])",
         {{0.5, 1.0, std::nullopt, q("a")}, {2.6, 3.0, std::nullopt, q("b")}}, false},
        {"an overlap joins and the later end stays",
         R"([{"text":"a","start":0,"end":2},{"text":"b","start":1,"end":1.5}])", {{0, 2, std::nullopt, q("ab")}}, false},
        {"other kinds contribute nothing, not even their speaker",
         R"j([{"text":"a","start":0,"end":1},{"text":"(music)","type":"audio_event","start":1,"end":2,"speaker_id":"S"},
             {"text":"b","start":2,"end":3}])j",
         {{0, 3, std::nullopt, q("ab")}}, false},
        {"no end ends at the start; no start starts at 0",
         R"([{"text":"a","start":4},{"text":"b","end":9,"speaker_id":"S"}])",
         {{4, 4, std::nullopt, q("a")}, {0, 9, q("S"), q("b")}}, true},
        {"an empty speaker diarizes", R"([{"text":"a","start":0,"end":1,"speaker_id":""}])", {{0, 1, q(""), q("a")}}, true},
        {"a number as speaker counts as none", R"([{"text":"a","start":0,"end":1,"speaker_id":7}])",
         {{0, 1, std::nullopt, q("a")}}, false},
        {"a number as text is empty; blank segments are dropped",
         R"([{"text":5,"start":0,"end":1,"speaker_id":"A"},{"text":" \t","start":1,"end":2,"type":"spacing","speaker_id":"B"},
             {"text":" c\n","start":2,"end":3,"speaker_id":"C"}])",
         {{2, 3, q("C"), q("c\n")}}, true},
        {"a start after its end ends at its start", R"([{"text":"a","start":3,"end":1}])", {{3, 3, std::nullopt, q("a")}},
         false},
        {"times out of order and negative are kept as sent",
         R"([{"text":"a","start":5,"end":6,"speaker_id":"A"},{"text":"b","start":-2,"end":-1,"speaker_id":"B"}])",
         {{5, 6, q("A"), q("a")}, {-2, -1, q("B"), q("b")}}, true},
        {"numbers as text count as missing", R"([{"text":"a","start":"1","end":"2"}])", {{0, 0, std::nullopt, q("a")}},
         false},
        {"one element that is no object: no words", R"([{"text":"a","start":0,"end":1}, 3])", {}, false},
        {"words that are no array", R"({"text":"a"})", {}, false},
    };
    for (const Case& c : cases) {
        const SpeechTranscript transcript = eleven(wordsBody(c.words));
        EXPECT_EQ(transcript.segments, c.segments) << c.what;
        EXPECT_EQ(transcript.diarized, c.diarized) << c.what;
        // `wordsBody` sends no "text" member, so the transcript has to build its text from the
        // segments, and `joined` over the expected ones gives the same string.
        EXPECT_EQ(transcript.text, SpeechTranscript::joined(c.segments)) << c.what << ": no top-level text";
        // The duration is the end of the last segment in list order, not the largest end: for the
        // segments ending at 6 and then -1 it is -1. The empty list is tested first because
        // `constLast` requires an element.
        EXPECT_EQ(transcript.durationSeconds,
                  c.segments.isEmpty() ? std::nullopt : std::optional<double>(c.segments.constLast().end))
            << c.what;
    }
}

TEST(SpeechParsers, ElevenLabsBodiesWithoutWordsOrObjects)
{
    // A language code that is a number counts as absent instead of failing the reply, and without
    // words there is nothing to take a duration from, though the text is kept.
    const SpeechTranscript bare = eleven(R"({"text": "hello", "language_code": 3})");
    EXPECT_EQ(bare.text, q("hello"));
    EXPECT_TRUE(bare.segments.isEmpty());
    EXPECT_FALSE(bare.language);
    EXPECT_FALSE(bare.durationSeconds);
    EXPECT_FALSE(bare.diarized);
    // A top-level text of the wrong type is treated like a missing one, so the text is joined from
    // the words.
    EXPECT_EQ(eleven(R"({"text": 12, "words": [{"text":"hi","start":0,"end":1}]})").text, q("hi"));

    // The first two bodies are valid JSON whose top level is no object; they end in the same error
    // as text that cannot be parsed at all.
    for (const char* body : {"[]", R"("words")", "", "{", "{\"words\": [}", "\xff"})
        expectParseError([&] { (void)eleven(body); }, SpeechParseError::notJSON(), body);
}

TEST(SpeechParsers, ElevenLabsOutsizedNumbersAndLists)
{
    // Past ±2^53 and at the edge of what a double holds: kept, and still written for a worker.
    const SpeechTranscript huge = eleven(wordsBody(
        R"([{"text":"a","start":9007199254740993,"end":-9007199254740993},{"text":"b","start":-1e308,"end":1e308,"speaker_id":"B"}])"));
    // Asserted rather than expected, since the lines below index into the list.
    ASSERT_EQ(huge.segments.size(), 2);
    // The body says 2^53 + 1, which has no double of its own and rounds to 2^53.
    EXPECT_EQ(huge.segments[0].start, 9007199254740992.0);
    EXPECT_EQ(huge.segments[0].end, huge.segments[0].start) << "raised to its start";
    EXPECT_EQ(huge.segments[1], (Segment{-1e308, 1e308, q("B"), q("b")}));
    EXPECT_NE(huge.jsonText(), q("{}"));
    // A number no double holds is not JSON the reader takes.
    expectParseError([] { (void)eleven(wordsBody(R"([{"text":"a","start":1e400}])")); }, SpeechParseError::notJSON(), "1e400");

    // A long recording: every word in one pass.
    QByteArray words = "[";
    constexpr int kWords = 200'000;
    // Word i runs from i to i + 0.5, the ".5" being glued to the digits of i. The silence of 0.5 s
    // would join neighbours, so the alternating speakers are what makes each word a segment of its
    // own and the expected count equal to `kWords`.
    for (int i = 0; i < kWords; ++i) {
        words += R"({"text":"w","start":)" + QByteArray::number(i) + R"(,"end":)" + QByteArray::number(i) + ".5,"
                 + R"("speaker_id":")" + (i % 2 ? "B" : "A") + R"("},)";
    }
    // Drops the comma after the last entry, which JSON does not allow before the closing bracket.
    words.chop(1);
    words += ']';
    const SpeechTranscript longer = eleven(wordsBody(words.constData()));
    ASSERT_EQ(longer.segments.size(), kWords);
    // The last word has i = 199999 and ends at 199999.5.
    EXPECT_EQ(longer.durationSeconds, kWords - 0.5);
}

TEST(SpeechParsers, OpenAIVerboseReply)
{
    const SpeechTranscript transcript = SpeechParsers::openAIVerbose(speechData("openai-verbose.json"), q("whisper-1"));
    EXPECT_EQ(transcript.text, q("The ferry leaves at nine. Bring the blue folder and your ticket."));
    // Times such as 2.759999990463257 are 2.76 held as a 32-bit float and widened to a double.
    // They are compared exactly, so the parser must not round them.
    EXPECT_EQ(transcript.segments,
              (QList<Segment>{{0.0, 2.759999990463257, std::nullopt, q("The ferry leaves at nine.")},
                              {3.0399999618530273, 7.820000171661377, std::nullopt, q("Bring the blue folder and your ticket.")}}));
    // A language name here, where the ElevenLabs reply gives the code "en": code that reads
    // `language` has to cope with both forms.
    EXPECT_EQ(transcript.language, q("english"));
    EXPECT_EQ(transcript.durationSeconds, 7.820000171661377);
    EXPECT_FALSE(transcript.diarized);
    EXPECT_EQ(transcript.provider, q("openai"));
    EXPECT_EQ(transcript.model, q("whisper-1"));
}

TEST(SpeechParsers, OpenAIAnswersOfEveryShape)
{
    // `duration` is a field of its own because this parser does not derive it from the segments:
    // the row whose segments reach 3 s but whose body has no "duration" expects none.
    struct Case {
        const char* what;
        const char* body;
        QList<Segment> segments;
        std::optional<double> duration;
    };
    const Case cases[] = {
        {"no segments: the whole text up to the duration", R"({"text":" all of it ","duration":4.5})",
         {{0, 4.5, std::nullopt, q(" all of it ")}}, 4.5},
        {"no segments and no duration", R"({"text":"x"})", {{0, 0, std::nullopt, q("x")}}, std::nullopt},
        {"a segment without end ends at its start",
         R"({"text":"x","segments":[{"start":1,"end":2,"text":"a"},{"start":3,"text":" b "}]})",
         {{1, 2, std::nullopt, q("a")}, {3, 3, std::nullopt, q("b")}}, std::nullopt},
        {"blank segments stay; text that is no text skips the entry",
         R"({"text":"x","segments":[{"start":0,"end":1,"text":"  "},{"start":1,"end":2,"text":7}]})",
         {{0, 1, std::nullopt, q("")}}, std::nullopt},
        {"segments that are no list of objects count as none", R"({"text":"x","duration":"3","segments":[1]})",
         {{0, 0, std::nullopt, q("x")}}, std::nullopt},
        {"a negative duration is kept", R"({"text":"x","duration":-2})", {{0, 0, std::nullopt, q("x")}}, -2},
    };
    for (const Case& c : cases) {
        const SpeechTranscript transcript = SpeechParsers::openAIVerbose(c.body, q("whisper-1"));
        EXPECT_EQ(transcript.segments, c.segments) << c.what;
        EXPECT_EQ(transcript.durationSeconds, c.duration) << c.what;
    }
    // The top-level text is required here and must be a string; segments do not make up for it,
    // nor does null or a list pass as empty text.
    for (const char* body : {R"({"segments":[]})", R"({"text":null})", R"({"text":["a"]})"})
        expectParseError([&] { (void)SpeechParsers::openAIVerbose(body, q("whisper-1")); }, SpeechParseError::missing(q("text")),
                         body);
    for (const char* body : {"not json", "[]", R"("text")", ""})
        expectParseError([&] { (void)SpeechParsers::openAIVerbose(body, q("whisper-1")); }, SpeechParseError::notJSON(), body);
}

// The text parts of a Gemini generateContent answer, joined.
QString geminiReplyText(const QByteArray& body)
{
    QString text;
    // Qt's JSON accessors give empty values for absent members and wrong types, so a body of
    // another shape yields an empty string here instead of an error. Parts are joined with nothing
    // between them.
    for (const QJsonValue candidate : QJsonDocument::fromJson(body).object().value(u"candidates").toArray())
        for (const QJsonValue part : candidate.toObject().value(u"content").toObject().value(u"parts").toArray())
            text += part.toObject().value(u"text").toString();
    return text;
}

TEST(SpeechParsers, GeminiReplyWithProseAndACodeFence)
{
    const QString reply = geminiReplyText(speechData("gemini-reply.json"));
    // Guards the fixture: without the fence the test would still pass and no longer show that the
    // parser finds the object inside surrounding text.
    ASSERT_TRUE(reply.contains(u"```json"));
    const SpeechTranscript transcript = SpeechParsers::promptedJSON(reply, SpeechProvider::gemini, q("gemini-2.5-flash"));
    // The braces in "{alle}" and the quoted "}" lie inside strings, so a reader that merely
    // counted braces would cut the object short. The last entry has no speaker, yet the transcript
    // is diarized because the others have one.
    EXPECT_EQ(transcript.segments, (QList<Segment>{{0, 2.4, q("S1"), q("Guten Morgen, {alle} zusammen!")},
                                                   {2.6, 4.1, q("S2"), q("Morgen. Sagt er \"}\" oder nicht?")},
                                                   {4.3, 5.0, std::nullopt, q("[unclear]")}}));
    EXPECT_EQ(transcript.text, q("Guten Morgen, {alle} zusammen! Morgen. Sagt er \"}\" oder nicht? [unclear]"));
    EXPECT_EQ(transcript.language, q("de"));
    EXPECT_TRUE(transcript.diarized);
    EXPECT_EQ(transcript.durationSeconds, 5.0);
    EXPECT_EQ(transcript.provider, q("gemini"));
    EXPECT_EQ(transcript.model, q("gemini-2.5-flash"));
}

TEST(SpeechParsers, PromptedRepliesOfEveryShape)
{
    struct Case {
        const char* what;
        const char* reply;
        QList<Segment> segments;
        QString text;
    };
    // Numbers written as strings are accepted here, unlike in the ElevenLabs cases, but only if
    // the whole string is a finite number: "1e3" gives 1000 and "+4" gives 4, while " 12.5" with
    // its space, "inf" and "1e400" count as missing. A missing start becomes 0 and a missing end
    // becomes the start. The text is the reply's own when it has one, else the segment texts
    // joined by spaces.
    const Case cases[] = {
        {"a quote before the first brace opens nothing",
         R"(He said "here {"segments":[{"start":1,"end":2,"text":"a"}]} ")", {{1, 2, std::nullopt, q("a")}}, q("a")},
        {"an object inside a string of the real one",
         R"({"segments":[{"start":0,"end":1,"text":"{\"segments\":[]}"}]})",
         {{0, 1, std::nullopt, q(R"({"segments":[]})")}}, q(R"({"segments":[]})")},
        {"an escaped quote before a brace",
         R"({"text":"say \"}\"","segments":[{"start":0,"end":1,"text":"b"}]})", {{0, 1, std::nullopt, q("b")}},
         q(R"(say "}")")},
        {"two objects: the first complete one is read",
         R"({"segments":[{"start":0,"end":1,"text":"first"}]} {"segments":[{"start":0,"end":1,"text":"second"}]})",
         {{0, 1, std::nullopt, q("first")}}, q("first")},
        {"numbers as text, when the whole text is one",
         R"({"segments":[{"start":"12.5","end":"1e3","text":"a"},{"start":" 12.5","end":"","text":"b"},
                         {"start":3,"end":"+4","text":"c"},{"start":"inf","end":"nan","text":"d"},
                         {"start":"1e400","end":true,"text":"e"}]})",
         {{12.5, 1000, std::nullopt, q("a")}, {0, 0, std::nullopt, q("b")}, {3, 4, std::nullopt, q("c")},
          {0, 0, std::nullopt, q("d")}, {0, 0, std::nullopt, q("e")}},
         q("a b c d e")},
        {"blank texts are skipped, an empty speaker is none, an end before the start is raised",
         R"({"segments":[{"text":" \t"},{"start":5,"end":2,"speaker":"","text":" x "}]})", {{5, 5, std::nullopt, q("x")}},
         q("x")},
    };
    for (const Case& c : cases) {
        const SpeechTranscript transcript = SpeechParsers::promptedJSON(q(c.reply), SpeechProvider::openai, q("m"));
        EXPECT_EQ(transcript.segments, c.segments) << c.what;
        EXPECT_EQ(transcript.text, c.text) << c.what;
        // Holds for the row with "speaker":"" too: an empty speaker counts as none here, whereas
        // an empty "speaker_id" makes an ElevenLabs transcript diarized.
        EXPECT_FALSE(transcript.diarized) << c.what;
        EXPECT_EQ(transcript.provider, q("openai")) << c.what;
    }

    struct Failure {
        const char* reply;
        SpeechParseError error;
    };
    // In the reply starting with "cut" the outer brace never closes, and the complete inner
    // {"text":"a"} is not read in its place. Segments are required here: the last reply has a
    // usable text and still fails, because its "segments" is no list.
    const Failure failures[] = {
        {"no object here", SpeechParseError::notJSON()},
        {R"(cut {"segments":[{"text":"a"}])", SpeechParseError::notJSON()},
        {R"({not: json})", SpeechParseError::notJSON()},
        {R"({"segments":[]})", SpeechParseError::missing(q("segments"))},
        {R"({"segments":[{"text":"  "},{"text":3}]})", SpeechParseError::missing(q("segments"))},
        {R"({"text":"a","segments":{"text":"a"}})", SpeechParseError::missing(q("segments"))},
    };
    for (const Failure& f : failures)
        expectParseError([&] { (void)SpeechParsers::promptedJSON(q(f.reply), SpeechProvider::gemini, q("m")); }, f.error,
                         f.reply);
}

TEST(SpeechParsers, GeminiPromptGoldens)
{
    struct Case {
        bool speakers;
        std::optional<QString> hint;
        const char* golden;
    };
    // The last row shares its file with the row that has no hint: an empty hint must give the same
    // prompt as none.
    const Case cases[] = {
        {true, std::nullopt, "gemini-prompt-speakers.txt"},
        {true, q("de"), "gemini-prompt-speakers-de.txt"},
        {false, std::nullopt, "gemini-prompt-plain.txt"},
        {false, q("de"), "gemini-prompt-plain-de.txt"},
        {false, q(""), "gemini-prompt-plain.txt"},
    };
    // The whole text is compared, line breaks included, so a change to the prompt's wording needs
    // the same change in the golden files.
    for (const Case& c : cases)
        EXPECT_EQ(SpeechParsers::geminiPrompt(c.speakers, c.hint), QString::fromUtf8(speechData(c.golden))) << c.golden;
}

} // namespace

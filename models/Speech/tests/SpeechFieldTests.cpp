// Every member of the speech records counts for equality, hashing and the JSON form, and the
// JSON text a worker receives.

#include "models/Speech/SpeechAvailability.h"
#include "models/Speech/SpeechTranscript.h"

#include "CodingMatchers.h"
#include "RecordChecks.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <limits>

using namespace quillmar;
using namespace quillmar::tests;

namespace {

// Language and duration are absent and only the first segment has a speaker, so the tests can see
// optional members both left out and written.
SpeechTranscript sampleTranscript()
{
    return SpeechTranscript{.text = q("Hi there. Yes"),
                            .language = std::nullopt,
                            .segments = {{0, 0.9, q("A"), q("Hi there.")}, {1.0, 1.25, std::nullopt, q("Yes")}},
                            .diarized = true,
                            .provider = q("elevenlabs"),
                            .model = q("scribe_v1"),
                            .durationSeconds = std::nullopt};
}

// Each row changes one member and names it for the failure message. The new value must differ from
// the starting record, or the row would test nothing; a member added to a record needs a row of
// its own here.
TEST(SpeechFields, Transcripts)
{
    checkFieldChanges<SpeechTranscript::Segment>(SpeechTranscript::Segment{0.5, 1.5, std::nullopt, q("word")}, {
        {"start", [](SpeechTranscript::Segment& s) { s.start = 0.25; }},
        {"end", [](SpeechTranscript::Segment& s) { s.end = 2; }},
        {"speaker", [](SpeechTranscript::Segment& s) { s.speaker = q("S1"); }},
        {"text", [](SpeechTranscript::Segment& s) { s.text = q("other"); }},
    });
    // "language" and "durationSeconds" go from absent to present, while the segment's speaker goes
    // the other way, so both directions of an optional member are covered. Removing the last
    // segment changes the list's length, and resetting a speaker changes only an element inside
    // it.
    checkFieldChanges<SpeechTranscript>(sampleTranscript(), {
        {"text", [](SpeechTranscript& t) { t.text = q("Hi"); }},
        {"language", [](SpeechTranscript& t) { t.language = q("en"); }},
        {"segments", [](SpeechTranscript& t) { t.segments.removeLast(); }},
        {"a segment's speaker", [](SpeechTranscript& t) { t.segments[0].speaker.reset(); }},
        {"diarized", [](SpeechTranscript& t) { t.diarized = false; }},
        {"provider", [](SpeechTranscript& t) { t.provider = q("gemini"); }},
        {"model", [](SpeechTranscript& t) { t.model = q("gemini-2.5-flash"); }},
        {"durationSeconds", [](SpeechTranscript& t) { t.durationSeconds = 1.25; }},
    });
    // The set starts with apple alone, so inserting openai really changes it; inserting apple
    // again would not.
    checkFieldChanges<SpeechAvailability>(SpeechAvailability{{SpeechProvider::apple}}, {
        {"providers", [](SpeechAvailability& a) { a.providers.insert(SpeechProvider::openai); }},
    });
    EXPECT_TRUE(SpeechAvailability::empty().providers.isEmpty());
}

// Compares the exact text, so key order and the writing of numbers are fixed too: 1.0 appears as 1
// and 0.9 stays 0.9.
TEST(SpeechFields, JSONTextHasSortedKeysAndLeavesOutWhatIsAbsent)
{
    SpeechTranscript transcript = sampleTranscript();
    EXPECT_EQ(transcript.jsonText(),
              q(R"({"diarized":true,"model":"scribe_v1","provider":"elevenlabs","segments":[{"end":0.9,"speaker":"A",)"
                R"("start":0,"text":"Hi there."},{"end":1.25,"start":1,"text":"Yes"}],"text":"Hi there. Yes"})"));
    // Now that both optional members are set, they have to appear at their sorted places, between
    // "diarized" and "model", and not at the end.
    transcript.language = q("en");
    transcript.durationSeconds = 1.25;
    EXPECT_EQ(transcript.jsonText(),
              q(R"({"diarized":true,"durationSeconds":1.25,"language":"en","model":"scribe_v1","provider":"elevenlabs",)"
                R"("segments":[{"end":0.9,"speaker":"A","start":0,"text":"Hi there."},{"end":1.25,"start":1,"text":"Yes"}],)"
                R"("text":"Hi there. Yes"})"));
    // The infinity sits in one segment's end while everything else can still be written, which
    // shows that one bad time turns the whole text into "{}".
    transcript.segments[1].end = std::numeric_limits<double>::infinity();
    EXPECT_EQ(transcript.jsonText(), q("{}")) << "no JSON form";
}

TEST(SpeechFields, ReadingLeavesOnlyTheOptionalMembersOut)
{
    // Holds the required members and nothing else, so it must be readable as it stands, and each
    // case below is exactly one key short of it.
    const QByteArray minimal = R"({"text":"hi","segments":[{"start":0,"end":1,"text":"hi"}],"diarized":false,)"
                               R"("provider":"openai","model":"whisper-1"})";
    const auto transcript = decodeJson<SpeechTranscript>(minimal);
    EXPECT_FALSE(transcript.language);
    EXPECT_FALSE(transcript.durationSeconds);
    EXPECT_FALSE(transcript.segments.at(0).speaker);
    // Expecting `keyNotFound` shows that no default steps in for a lost key, not even false for
    // "diarized" or an empty list for "segments".
    for (const char* required : {"text", "segments", "diarized", "provider", "model"})
        EXPECT_THAT([&] { (void)decodeJson<SpeechTranscript>(withMember(minimal, required, nullptr)); },
                    ThrowsDecodingError(DecodingErrorKind::keyNotFound))
            << required;
    // The rows lack "start", "end" and "text" in turn. The error raised for the inner record has
    // to come out of the reading of the whole transcript.
    for (const char* segment : {R"([{"end":1,"text":"hi"}])", R"([{"start":0,"text":"hi"}])", R"([{"start":0,"end":1}])"})
        EXPECT_THAT([&] { (void)decodeJson<SpeechTranscript>(withMember(minimal, "segments", segment)); },
                    ThrowsDecodingError(DecodingErrorKind::keyNotFound))
            << segment;
}

TEST(SpeechFields, ProvidersCodeAsTheirRawValues)
{
    // Compared as a list, so the order of the enumerators counts as well as their presence.
    EXPECT_EQ(allCases<SpeechProvider>(), (QList<SpeechProvider>{SpeechProvider::apple, SpeechProvider::elevenlabs,
                                                                  SpeechProvider::gemini, SpeechProvider::openai}));
    EXPECT_EQ(encodeJson(SpeechProvider::apple), QByteArray(R"("apple-speech")"));
    EXPECT_EQ(decodeJson<SpeechProvider>(R"("apple-speech")"), SpeechProvider::apple);
    // "apple" is the enumerator's name, not its raw value "apple-speech", so it must be refused.
    EXPECT_THAT([] { (void)decodeJson<SpeechProvider>(R"("apple")"); }, ThrowsDecodingError(DecodingErrorKind::dataCorrupted));
    EXPECT_EQ(rawValue(SpeechProvider::openai), q("openai"));

    struct Row {
        SpeechProvider provider;
        bool labelsSpeakers;
        bool isOnDevice;
        const char* model;
    };
    // One row per engine; the model names differ from each other, which lets them identify the
    // failing row in the messages below.
    const Row rows[] = {
        {SpeechProvider::apple, false, true, "SpeechTranscriber"},
        {SpeechProvider::elevenlabs, true, false, "scribe_v1"},
        {SpeechProvider::gemini, true, false, "gemini-2.5-flash"},
        {SpeechProvider::openai, false, false, "whisper-1"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(labelsSpeakers(row.provider), row.labelsSpeakers) << row.model;
        EXPECT_EQ(isOnDevice(row.provider), row.isOnDevice) << row.model;
        // `model`, like the two checks above, is a friend declared inside the scope struct, so the
        // call finds it only through its `SpeechProvider` argument.
        EXPECT_EQ(model(row.provider), q(row.model));
    }
}

TEST(SpeechFields, JoinedTrimsAndDropsEmptyTexts)
{
    using Segment = SpeechTranscript::Segment;
    // The middle text is made of blanks, a tab and a line break; were it kept as an empty piece,
    // two blanks would stand between the words.
    EXPECT_EQ(SpeechTranscript::joined({Segment{0, 1, {}, q("  Hello \n")}, Segment{1, 2, {}, q(" \t\n ")},
                                        Segment{2, 3, {}, q("\tworld")}}),
              q("Hello world"));
    // A list of blank texts and an empty list both give an empty text. `QString` compares null and
    // empty as equal, so these checks do not tell the two apart.
    EXPECT_EQ(SpeechTranscript::joined({Segment{0, 1, {}, q("  ")}}), QString());
    EXPECT_EQ(SpeechTranscript::joined({}), QString());
}

} // namespace

/*
 * Checks the JSON form of ResolvedIntent and of the small voice records around it. The intent
 * tests go through intentFrom() and textOf(), which decode and encode one value, and compare the
 * exact text as well as the value read back. Further tests cover what decoding tolerates, such as
 * unknown keys and null workers, and which error it raises for input it refuses. The last test
 * does the same for the worker summary, the voice context and the resolution result.
 */
#include "QuillmarVoice/Intents/ResolvedIntent.h"

#include "CodingMatchers.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::tests;
using namespace quillmar::voice;
using namespace Qt::StringLiterals;

namespace {

const WorkerID kWorker(*parseUuid(u"6BA7B810-9DAD-11D1-80B4-00C04FD430C8"));
// The refusal tests match this message word for word, so a new wording in the decoder has to be
// copied here.
const QString kOneKey = u"Invalid number of keys found, expected one."_s;

// The text must end in a null character, since the view finds its length that way.
ResolvedIntent intentFrom(const char* json)
{
    return decodeJson<ResolvedIntent>(QByteArrayView(json));
}

QByteArray textOf(const ResolvedIntent& intent)
{
    return encodeJson(intent);
}

} // namespace

TEST(ResolvedIntent, EachCaseCodesAsOneMemberAndComesBack)
{
    const WorkerRef atlas{u"atlas"_s};
    // A missing worker is left out of the text instead of being written as null, but an empty
    // prompt is still written. The text is compared byte for byte, so the order of the keys counts
    // as well.
    const std::pair<ResolvedIntent, QByteArray> cases[] = {
        {{ResolvedIntent::Approve{}}, R"({"approve":{}})"},
        {{ResolvedIntent::Reject{atlas}}, R"({"reject":{"worker":{"spokenName":"atlas"}}})"},
        {{ResolvedIntent::Pause{atlas}}, R"({"pause":{"worker":{"spokenName":"atlas"}}})"},
        {{ResolvedIntent::Resume{}}, R"({"resume":{}})"},
        {{ResolvedIntent::Stop{}}, R"({"stop":{}})"},
        {{ResolvedIntent::Retry{}}, R"({"retry":{}})"},
        {{ResolvedIntent::KeepLocal{atlas}}, R"({"keepLocal":{"worker":{"spokenName":"atlas"}}})"},
        {{ResolvedIntent::Status{}}, R"({"status":{}})"},
        {{ResolvedIntent::Summarize{}}, R"({"summarize":{}})"},
        {{ResolvedIntent::Why{atlas}}, R"({"why":{"worker":{"spokenName":"atlas"}}})"},
        {ResolvedIntent::freeform(QString()), R"({"freeform":{"prompt":""}})"},
        {ResolvedIntent::freeform(u"run the tests"_s, atlas),
         R"({"freeform":{"prompt":"run the tests","worker":{"spokenName":"atlas"}}})"},
        {ResolvedIntent::unsupported(), R"({"unsupported":{}})"},
        {ResolvedIntent::unclear(), R"({"unclear":{}})"},
    };
    // Both directions are checked apart, because a round trip alone would also pass if encoder and
    // decoder shared the same wrong key.
    for (const auto& [intent, json] : cases) {
        EXPECT_EQ(textOf(intent), json);
        EXPECT_EQ(intentFrom(json.constData()), intent) << json.constData();
    }
}

TEST(ResolvedIntent, DecodingIgnoresStrangersAndReadsNullAsNoWorker)
{
    EXPECT_EQ(intentFrom(R"({"approve":{"worker":null}})"), ResolvedIntent{ResolvedIntent::Approve{}});
    // Only known case names count towards the one key allowed, so "extra" does not make this two
    // cases.
    EXPECT_EQ(intentFrom(R"({"approve":{},"extra":1})"), ResolvedIntent{ResolvedIntent::Approve{}});
    EXPECT_EQ(intentFrom(R"({"pause":{"worker":{"spokenName":"rover"},"x":2}})"),
              ResolvedIntent{ResolvedIntent::Pause{WorkerRef{u"rover"_s}}});
}

TEST(ResolvedIntent, EqualityTellsCasesWorkersAndPromptsApart)
{
    EXPECT_NE(ResolvedIntent{ResolvedIntent::Approve{}}, ResolvedIntent{ResolvedIntent::Reject{}});
    // Same case on both sides; the worker alone must make them unequal.
    EXPECT_NE(ResolvedIntent{ResolvedIntent::Approve{}}, ResolvedIntent{ResolvedIntent::Approve{WorkerRef{u"a"_s}}});
    EXPECT_NE(ResolvedIntent::freeform(u"a"_s), ResolvedIntent::freeform(u"b"_s));
    EXPECT_EQ(ResolvedIntent::freeform(u"a"_s, WorkerRef{u"x"_s}).worker(), WorkerRef{u"x"_s});
    // worker() can be asked of a case that carries none and then answers nullopt.
    EXPECT_EQ(ResolvedIntent::unclear().worker(), std::nullopt);
}

TEST(ResolvedIntent, RefusesAnythingButExactlyOneKnownCaseHoldingAnObject)
{
    // In order: no case, two known cases, a known name in the wrong letter case, and an unknown
    // name. The last two count as zero known keys, hence the same message for the four of them.
    const char* oneKey[] = {
        R"({})",
        R"({"approve":{},"reject":{}})",
        R"({"KeepLocal":{}})",
        R"({"later":{}})",
    };
    // The cast to void drops the result, as only the exception matters to the matcher.
    for (const char* json : oneKey)
        EXPECT_THAT([&] { (void)intentFrom(json); }, ThrowsDecodingError(DecodingErrorKind::typeMismatch, kOneKey)) << json;

    // Here the shape is wrong at a different depth each time: the case's content, the worker, the
    // prompt and the outermost value. The message is left open and just the kind of error is
    // checked.
    const char* mistyped[] = {
        R"({"unclear":true})",
        R"({"approve":{"worker":"atlas"}})",
        R"({"freeform":{"prompt":7}})",
        R"("approve")",
    };
    for (const char* json : mistyped)
        EXPECT_THAT([&] { (void)intentFrom(json); }, ThrowsDecodingError(DecodingErrorKind::typeMismatch)) << json;
    // A prompt that is absent is a different error from one of the wrong type, and it is not read
    // as an empty prompt.
    EXPECT_THAT([] { (void)intentFrom(R"({"freeform":{}})"); }, ThrowsDecodingError(DecodingErrorKind::keyNotFound));
}

TEST(VoiceRecords, CodeTheirFieldsAndLeaveAbsentOnesOut)
{
    const WorkerSummary summary{kWorker, u"Zedaz"_s};
    EXPECT_EQ(encodeJson(summary), R"({"id":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8","spokenName":"Zedaz"})");
    EXPECT_EQ(decodeJson<WorkerSummary>(encodeJson(summary)), summary);
    EXPECT_THAT([] { (void)decodeJson<WorkerSummary>(QByteArrayView(R"({"spokenName":"x"})")); },
                ThrowsDecodingError(DecodingErrorKind::keyNotFound));

    // With no active worker the context encodes to an empty object, and an explicit null reads
    // back as the same value.
    EXPECT_EQ(encodeJson(VoiceContext{}), "{}");
    EXPECT_EQ(decodeJson<VoiceContext>(QByteArrayView(R"({"activeWorkerID":null})")), VoiceContext{});
    EXPECT_EQ(decodeJson<VoiceContext>(encodeJson(VoiceContext{kWorker})), VoiceContext{kWorker});

    const ResolutionResult bare{ResolvedIntent::unclear(), ResolverSource::onDevice, std::nullopt};
    // The confidence is optional, so no key appears for it when it is not set.
    EXPECT_EQ(encodeJson(bare), R"({"intent":{"unclear":{}},"source":"onDevice"})");
    const ResolutionResult back = decodeJson<ResolutionResult>(encodeJson(bare));
    EXPECT_EQ(back.advisoryConfidence, std::nullopt);
    EXPECT_EQ(back.source, ResolverSource::onDevice);
    const ResolutionResult sure =
        decodeJson<ResolutionResult>(QByteArrayView(R"({"intent":{"stop":{}},"source":"cloud","advisoryConfidence":0.25})"));
    EXPECT_EQ(sure.intent, ResolvedIntent{ResolvedIntent::Stop{}});
    // 0.25 has an exact binary form, so comparing with plain equality holds.
    EXPECT_EQ(sure.advisoryConfidence, 0.25);
    EXPECT_THAT([] { (void)decodeJson<ResolutionResult>(QByteArrayView(R"({"intent":{"stop":{}},"source":"Cloud"})")); },
                ThrowsDecodingError(DecodingErrorKind::dataCorrupted));
    EXPECT_EQ(enumFromRawValue<ResolverSource>(u"ruleTable"), ResolverSource::ruleTable);
    // A raw value must match in full; the beginning of "ruleTable" is not enough.
    EXPECT_EQ(enumFromRawValue<ResolverSource>(u"rule"), std::nullopt);
}

// The order the speech engines are tried in, and what asks for speakers.

#include "models/Speech/SpeechLadder.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;

namespace {

using enum SpeechProvider;

// Fixes the full order for each policy. Asking for speakers moves elevenlabs and gemini to the
// front, and both groups keep their own order: for latency, apple, elevenlabs, openai, gemini
// becomes elevenlabs, gemini, apple, openai. Quality already has those two in front, so its two
// rows are equal.
TEST(SpeechLadder, OrdersEveryPolicyWithAndWithoutSpeakers)
{
    struct Case {
        RoutePolicy policy;
        bool speakers;
        QList<SpeechProvider> order;
    };
    const Case cases[] = {
        {RoutePolicy::balanced, false, {apple, elevenlabs, gemini, openai}},
        {RoutePolicy::balanced, true, {elevenlabs, gemini, apple, openai}},
        {RoutePolicy::cost, false, {apple, gemini, elevenlabs, openai}},
        {RoutePolicy::cost, true, {gemini, elevenlabs, apple, openai}},
        {RoutePolicy::quality, false, {elevenlabs, gemini, openai, apple}},
        {RoutePolicy::quality, true, {elevenlabs, gemini, openai, apple}},
        {RoutePolicy::latency, false, {apple, elevenlabs, openai, gemini}},
        {RoutePolicy::latency, true, {elevenlabs, gemini, apple, openai}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SpeechLadder::order(c.policy, c.speakers), c.order) << rawValue(c.policy).toStdString() << c.speakers;
}

TEST(SpeechLadder, KeepsOnlyTheAvailableEnginesInOrder)
{
    const SpeechAvailability local{{apple, openai}};
    // The quality order is elevenlabs, gemini, openai, apple; taking out the two unavailable
    // engines leaves openai before apple.
    EXPECT_EQ(SpeechLadder::ladder(RoutePolicy::quality, false, local), (QList<SpeechProvider>{openai, apple}));
    // Neither available engine labels speakers, yet both stay in the ladder: the wish for speakers
    // changes the order but excludes no engine.
    EXPECT_EQ(SpeechLadder::ladder(RoutePolicy::balanced, true, local), (QList<SpeechProvider>{apple, openai}));
    EXPECT_EQ(SpeechLadder::ladder(RoutePolicy::cost, true, SpeechAvailability{{gemini}}), QList<SpeechProvider>{gemini});
    EXPECT_EQ(SpeechLadder::ladder(RoutePolicy::latency, false, SpeechAvailability{{elevenlabs}}),
              QList<SpeechProvider>{elevenlabs});
    for (const RoutePolicy policy : allCases<RoutePolicy>())
        for (const bool speakers : {false, true})
            EXPECT_TRUE(SpeechLadder::ladder(policy, speakers, SpeechAvailability::empty()).isEmpty());
}

TEST(SpeechLadder, SpeakersAreWantedByAnyOfTheSixPhrases)
{
    // The mixed capitals show that case is ignored.
    for (const char* request : {"Two SPEAKERS here", "Who said what?", "who spoke first", "please Diarize it",
                                "tell me who is talking", "one line for each person"})
        EXPECT_TRUE(SpeechLadder::wantsSpeakers(QString::fromUtf8(request))) << request;
    // Near misses: "who is talk" breaks off before the end of "who is talking", and the two blanks
    // in "each  person" are not folded into one.
    for (const char* request : {"", "transcribe the names", "who speaks first", "who is talk", "each  person"})
        EXPECT_FALSE(SpeechLadder::wantsSpeakers(QString::fromUtf8(request))) << request;
}

} // namespace

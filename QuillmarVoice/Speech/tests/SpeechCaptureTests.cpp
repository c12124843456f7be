// The capture vocabulary: modes, interruption texts, endings and events, hands-free listening
// and the transcript kept across a pause.

#include "QuillmarVoice/Speech/SpeechCapture.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar::voice;

namespace {

// The spoken reply has its own column because neither option flag predicts it: tap to toggle sets
// the first flag and implies no reply, while hold to talk sets neither and implies one.
TEST(SpeechCapture, ModesFixTheirOptions)
{
    struct Row {
        CaptureMode mode;
        CaptureOptions options;
        bool spokenReply;
    };
    for (const Row& row : {Row{CaptureMode::tapToggle, {true, false}, false},
                           Row{CaptureMode::holdToTalk, {false, false}, true},
                           Row{CaptureMode::handsFree, {true, true}, true}}) {
        EXPECT_EQ(captureOptions(row.mode), row.options) << int(row.mode);
        EXPECT_EQ(impliesSpokenReply(row.mode), row.spokenReply) << int(row.mode);
    }
}

// The two audio session rows share one message and differ only in whether they resume, so the text
// cannot be used to tell whether a capture will go on.
TEST(SpeechCapture, EachInterruptionHasItsTextAndResumesOnlyWhenResumable)
{
    struct Row {
        CaptureInterruption why;
        bool resumes;
        const char* message;
    };
    for (const Row& row : {
             Row{CaptureInterruption::audioSession(true), true, "Paused by a call or another sound. Kept what you said."},
             Row{CaptureInterruption::audioSession(false), false, "Paused by a call or another sound. Kept what you said."},
             Row{CaptureInterruption::routeLost(), false, "Your headphones disconnected. Kept what you said."},
             Row{CaptureInterruption::engineReset(), false, "Audio restarted. Kept what you said."},
             Row{CaptureInterruption::background(), false, "Paused when you left the app. Kept what you said."},
         }) {
        EXPECT_EQ(row.why.resumesAutomatically(), row.resumes) << row.message;
        EXPECT_EQ(row.why.message(), QString::fromUtf8(row.message));
    }
}

TEST(SpeechCapture, EventsCompareByCaseAndPayload)
{
    // Nests the interruption two levels deep, inside an ending inside an event, so the comparisons
    // below also show that equality reaches the innermost payload.
    const auto endedBy = [](CaptureInterruption why) { return CaptureEvent::ended(CaptureEnding::interrupted(why)); };
    EXPECT_EQ(endedBy(CaptureInterruption::audioSession(true)), endedBy(CaptureInterruption::audioSession(true)));
    // Same case at every level; only the resume flag differs, and that alone must make the events
    // unequal.
    EXPECT_NE(endedBy(CaptureInterruption::audioSession(true)), endedBy(CaptureInterruption::audioSession(false)));
    EXPECT_NE(endedBy(CaptureInterruption::routeLost()), endedBy(CaptureInterruption::background()));
    EXPECT_NE(CaptureEvent::ended(CaptureEnding::silence()), CaptureEvent::ended(CaptureEnding::stopped()));
    // The same interruption under two event cases: a suspended capture must not compare equal to
    // an ended one.
    EXPECT_NE(CaptureEvent::suspended(CaptureInterruption::routeLost()), endedBy(CaptureInterruption::routeLost()));
    EXPECT_EQ(CaptureEvent::resumed(), CaptureEvent::resumed());
    EXPECT_NE(CaptureEvent::resumed(), CaptureEvent::speechStarted());

    EXPECT_TRUE(CaptureEnding::interrupted(CaptureInterruption::engineReset()).isInterrupted());
    for (const CaptureEnding& ending : {CaptureEnding::finalized(), CaptureEnding::silence(), CaptureEnding::stopped()}) {
        EXPECT_FALSE(ending.isInterrupted());
    }
}

TEST(SpeechCapture, HandsFreeGivesUpAfterTheLimitOfSilentCyclesInARow)
{
    // Tap to toggle does not engage the policy, and a silent cycle reported to a policy that is
    // not engaged is refused and not counted.
    HandsFreePolicy tapped(3);
    tapped.engage(CaptureMode::tapToggle);
    EXPECT_FALSE(tapped.isEngaged());
    EXPECT_FALSE(tapped.heardNothing());
    EXPECT_EQ(tapped.silentCycles(), 0);

    HandsFreePolicy policy(3);
    policy.engage(CaptureMode::handsFree);
    EXPECT_TRUE(policy.shouldListenAfterReply());
    // Trace with a limit of 3: this silent cycle counts 1, heardSpeech() takes it back to 0, and
    // the next two count 1 and 2. Without that reset the last of them would already reach the
    // limit.
    EXPECT_TRUE(policy.heardNothing());
    policy.heardSpeech();
    EXPECT_TRUE(policy.heardNothing());
    EXPECT_TRUE(policy.heardNothing());
    EXPECT_EQ(policy.silentCycles(), 2);
    // The third silent cycle in a row reaches the limit: the call returns false, the policy
    // disengages and the count goes back to 0, ready for a later engage.
    EXPECT_FALSE(policy.heardNothing());
    EXPECT_FALSE(policy.isEngaged());
    EXPECT_EQ(policy.silentCycles(), 0);

    // Engaging again resets the count; tap to toggle leaves an engaged policy engaged.
    policy.engage(CaptureMode::holdToTalk);
    EXPECT_TRUE(policy.heardNothing());
    policy.engage(CaptureMode::holdToTalk);
    EXPECT_EQ(policy.silentCycles(), 0);
    policy.engage(CaptureMode::tapToggle);
    EXPECT_TRUE(policy.isEngaged());
    policy.disengage();
    // Disengaging leaves nothing behind: the policy equals a new one with the same limit.
    EXPECT_EQ(policy, HandsFreePolicy(3));

    // The limit counts the cycle that reaches it, so with 1 the first silent cycle already gives
    // up.
    HandsFreePolicy once(1);
    once.engage(CaptureMode::handsFree);
    EXPECT_FALSE(once.heardNothing());
}

TEST(SpeechCapture, TranscriptKeepsWhatWasSaidAcrossAPause)
{
    SegmentedTranscript transcript;
    EXPECT_TRUE(transcript.isEmpty());
    transcript.update(QStringLiteral("   "));
    EXPECT_TRUE(transcript.isEmpty());
    // A cut with only blank live text keeps nothing and is not counted, which is why the count
    // further down is 1 and not 2.
    transcript.cut();
    EXPECT_EQ(transcript.cutCount(), 0);

    transcript.update(QStringLiteral("open the"));
    // An update replaces the live text and does not add to it, so "open the" is gone when the cut
    // keeps the trimmed "pull request".
    transcript.update(QStringLiteral(" pull request "));
    transcript.cut();
    EXPECT_EQ(transcript.kept(), QStringList{QStringLiteral("pull request")});
    EXPECT_TRUE(transcript.live().isEmpty());
    transcript.update(QStringLiteral("  now\n"));
    // Kept and live parts are trimmed and joined by one space, whatever white space the updates
    // carried.
    EXPECT_EQ(transcript.text(), QStringLiteral("pull request now"));
    EXPECT_EQ(transcript.cutCount(), 1);
    EXPECT_FALSE(transcript.isEmpty());
}

} // namespace

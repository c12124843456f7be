/*
 * Checks how transcript deltas from two speakers are grouped into utterances. An utterance ends in
 * one of three ways: a later delta of the same speaker starts too long after its end, enough quiet
 * audio time passes, or it is closed explicitly. The table test feeds a list of steps through
 * `run`, which writes each result as a line of text, and compares the whole list, so a missing,
 * extra or misplaced utterance fails. The second test calls the transcript directly for its state
 * and equality.
 */
#include "QuillmarVoice/Live/LiveTranscript.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillmar::voice {
namespace {

using Speaker = LiveTranscript::Speaker;
using Speech = LiveTranscript::Speech;

// A negative end follows the separating dash directly, so an utterance from -400 to -350 reads
// "-400--350".
QString describe(const Speech& speech)
{
    return QStringLiteral("%1 \"%2\" %3-%4")
        .arg(speech.speaker == Speaker::user ? QStringLiteral("user") : QStringLiteral("assistant"), speech.text)
        .arg(speech.startMs)
        .arg(speech.endMs);
}

// One step of a transcript's input: a delta, or elapsed quiet time.
struct Step {
    std::optional<Speaker> speaker;  // none: a tick
    const char* delta = "";
    qint64 startMs = 0;
    qint64 endMs = 0;
    // Read only when `speaker` is empty; a delta step leaves it at 0.
    qint64 tickMs = 0;
};

// Takes times on the audio's own time line, which decide the gaps; they are separate from the
// quiet time that `tick` adds.
Step delta(Speaker speaker, const char* text, qint64 startMs, qint64 endMs)
{
    return Step{speaker, text, startMs, endMs, 0};
}

// The empty speaker is what sends this step to `audioPushed` in `run`.
Step tick(qint64 ms)
{
    return Step{std::nullopt, "", 0, 0, ms};
}

// Runs the steps on a 300/900 ms transcript; every utterance that came out, in order, then
// "open:" and what each speaker still holds.
QStringList run(const QList<Step>& steps)
{
    // The first number is the user's threshold and the second the assistant's, both in
    // milliseconds.
    LiveTranscript transcript(300, 900);
    QStringList out;
    for (const Step& step : steps) {
        if (step.speaker) {
            // What comes back is the earlier utterance that this delta ended; the delta's own text
            // is already in the next one, which stays open.
            if (auto closed = transcript.apply(*step.speaker, QString::fromUtf8(step.delta), step.startMs, step.endMs))
                out.append(describe(*closed));
        } else {
            // One tick can end both speakers' utterances, so this returns a list where `apply`
            // returns at most one.
            for (const Speech& speech : transcript.audioPushed(step.tickMs))
                out.append(describe(speech));
        }
    }
    // Has to come before `closeAll`, which empties both speakers. A dash stands for a speaker with
    // nothing open.
    out.append(QStringLiteral("open: user %1, assistant %2")
                   .arg(transcript.pending(Speaker::user).value_or(QStringLiteral("-")),
                        transcript.pending(Speaker::assistant).value_or(QStringLiteral("-"))));
    for (const Speech& speech : transcript.closeAll())
        out.append(QStringLiteral("flushed ") + describe(speech));
    return out;
}

TEST(LiveTranscriptTest, SegmentsByGapAndByQuietTime)
{
    const Speaker user = Speaker::user;
    const Speaker assistant = Speaker::assistant;
    // A gap runs from the latest end so far to the next start: 300 to 601 is 301 and closes, 300
    // to 600 is exactly 300 and joins. Deltas join in order of arrival, not of their times; the
    // first start is kept and the end never moves back, so 500-600 followed by 100-200 stays
    // 500-600. An end before its own start is raised to the start.
    const struct {
        const char* name;
        // Quiet time closes on reaching the threshold: 300 + 599 + 1 makes the assistant's 900.
        // Each speaker's quiet is counted separately, so in the last case the user's 200 + 150
        // passes 300 although the assistant spoke in between. An empty delta opens nothing, but
        // for an open utterance it restarts the quiet count: 200, reset, 200 stays open.
        QList<Step> steps;
        std::vector<const char*> expected;
    } cases[] = {
        {"deltas join", {delta(user, "Hel", 0, 100), delta(user, "lo", 150, 300)},
         {"open: user Hello, assistant -", "flushed user \"Hello\" 0-300"}},
        {"a gap over the threshold closes", {delta(user, "Hello", 0, 300), delta(user, " again", 601, 800)},
         {"user \"Hello\" 0-300", "open: user  again, assistant -", "flushed user \" again\" 601-800"}},
        {"a gap of exactly the threshold joins", {delta(user, "Hello", 0, 300), delta(user, " again", 600, 800)},
         {"open: user Hello again, assistant -", "flushed user \"Hello again\" 0-800"}},
        {"an earlier end leaves the end", {delta(user, "a", 100, 500), delta(user, "b", 200, 250)},
         {"open: user ab, assistant -", "flushed user \"ab\" 100-500"}},
        {"out of order deltas join and keep the first start", {delta(user, "b", 500, 600), delta(user, "a", 100, 200)},
         {"open: user ba, assistant -", "flushed user \"ba\" 500-600"}},
        {"equal offsets", {delta(user, "a", 100, 100), delta(user, "b", 100, 100)},
         {"open: user ab, assistant -", "flushed user \"ab\" 100-100"}},
        {"an end before the start", {delta(assistant, "x", 700, 200)},
         {"open: user -, assistant x", "flushed assistant \"x\" 700-700"}},
        {"negative offsets", {delta(user, "a", -400, -350), delta(user, "b", 0, 10)},
         {"user \"a\" -400--350", "open: user b, assistant -", "flushed user \"b\" 0-10"}},
        {"an empty first delta opens nothing", {delta(user, "", 0, 100), tick(1000)}, {"open: user -, assistant -"}},
        {"an empty delta resets the quiet and extends the end",
         {delta(user, "a", 0, 100), tick(200), delta(user, "", 150, 400), tick(200)},
         {"open: user a, assistant -", "flushed user \"a\" 0-400"}},
        {"quiet closes at the threshold", {delta(user, "a", 0, 100), tick(200), tick(100)},
         {"user \"a\" 0-100", "open: user -, assistant -"}},
        {"the assistant needs its own threshold", {delta(assistant, "b", 0, 100), tick(300), tick(599), tick(1)},
         {"assistant \"b\" 0-100", "open: user -, assistant -"}},
        {"both close in one tick, the user first", {delta(assistant, "b", 0, 100), tick(800), delta(user, "a", 0, 100), tick(300)},
         {"user \"a\" 0-100", "assistant \"b\" 0-100", "open: user -, assistant -"}},
        {"one speaker silent past its quiet time while the other speaks",
         {delta(user, "hi", 0, 100), delta(assistant, "Hel", 100, 200), tick(200), delta(assistant, "lo", 200, 300),
          tick(150)},
         {"user \"hi\" 0-100", "open: user -, assistant Hello", "flushed assistant \"Hello\" 100-300"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList expected;
        for (const char* line : c.expected)
            expected.append(QString::fromUtf8(line));
        EXPECT_EQ(run(c.steps), expected);
    }
}

TEST(LiveTranscriptTest, FlushingAndState)
{
    LiveTranscript transcript(300, 900);
    // Closing with nothing open is allowed and gives no utterance, not an empty one.
    EXPECT_TRUE(transcript.closeAll().isEmpty());
    EXPECT_EQ(transcript.close(Speaker::user), std::nullopt);

    transcript.apply(Speaker::assistant, QStringLiteral("Sure"), 0, 100);
    // The assistant's open utterance does not count as the user speaking.
    EXPECT_FALSE(transcript.isUserSpeaking());
    transcript.apply(Speaker::user, QStringLiteral("Wait"), 50, 120);
    EXPECT_TRUE(transcript.isUserSpeaking());
    // Closing one speaker returns the utterance and leaves the other's open, as the pending text
    // below shows.
    EXPECT_EQ(transcript.close(Speaker::user), (Speech{Speaker::user, QStringLiteral("Wait"), 50, 120}));
    EXPECT_FALSE(transcript.isUserSpeaking());
    EXPECT_EQ(transcript.pending(Speaker::assistant), QStringLiteral("Sure"));

    // Never sees the user's delta. Being equal to `transcript` proves that an utterance opened and
    // closed leaves nothing behind in the state.
    LiveTranscript same(300, 900);
    same.apply(Speaker::assistant, QStringLiteral("Sure"), 0, 100);
    EXPECT_EQ(transcript, same);
    // Ten milliseconds is far below both thresholds, so nothing closes and the quiet count is the
    // only difference.
    same.audioPushed(10);
    EXPECT_NE(transcript, same);  // the quiet time counts
    // Two transcripts without any input still differ when one threshold does.
    EXPECT_NE(LiveTranscript(300, 900), LiveTranscript(300, 901));

    // Only the assistant's utterance is left, since the user's was closed above.
    EXPECT_EQ(transcript.closeAll().size(), 1);
    EXPECT_EQ(transcript.pending(Speaker::user), std::nullopt);
    EXPECT_EQ(transcript.pending(Speaker::assistant), std::nullopt);
    EXPECT_FALSE(transcript.isUserSpeaking());
}

} // namespace
} // namespace quillmar::voice

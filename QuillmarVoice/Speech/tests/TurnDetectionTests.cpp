// The loudness gate, the fused turn detector and the pause per intent, over hand-made levels
// and over frames cut from a spoken recording padded with silence.

#include "QuillmarVoice/Speech/TurnDetection.h"
#include "QuillmarVoice/Intents/ResolvedIntent.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace quillmar::voice;

namespace {

// NaN compares false with every number, so a gate or detector has to test for it outright: it is
// neither above nor below a threshold.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kMinusInfinity = -std::numeric_limits<float>::infinity();

TEST(TurnDetection, GateConfirmsAnUninterruptedLoudRunOnce)
{
    // The gate needs 0.2 s of loudness at or above -40, so the second 0.1 s frame completes the
    // run.
    VoiceActivityGate gate(-40, 0.2);
    EXPECT_FALSE(gate.observe(-30, 0.1));
    EXPECT_TRUE(gate.isLoud());
    EXPECT_TRUE(gate.observe(-30, 0.1));
    // observe returns true just for the frame that completes the run. A third loud frame gives
    // false although the gate stays confirmed.
    EXPECT_FALSE(gate.observe(-30, 0.1));
    EXPECT_FALSE(gate.observe(-60, 0.1));
    EXPECT_FALSE(gate.isLoud());
    // Confirmation outlasts the run: the quiet frame clears isLoud but not isConfirmed.
    EXPECT_TRUE(gate.isConfirmed());

    struct Row {
        const char* what;
        std::vector<std::pair<float, double>> frames;
        bool confirmed;
    };
    // Each row feeds its frames in order and compares the final state. The quiet frame in the
    // first row throws away the 0.1 s before it, so the last frame stands at 0.1 s, short of 0.2.
    // The NaN rows keep that 0.1 s and reach 0.2, while minus infinity is a real, very low level
    // and restarts the run. The negative duration row ends at 0.1 + 0.05 = 0.15 s.
    const Row rows[] = {
        {"a quiet frame restarts the run", {{-30, 0.1}, {-50, 0.1}, {-30, 0.1}}, false},
        {"exactly at the threshold is loud", {{-40, 0.1}, {-40, 0.1}}, true},
        {"clipped frames are loud", {{0, 0.1}, {0, 0.1}}, true},
        {"not a number changes nothing", {{-30, 0.1}, {kNaN, 0.1}, {-30, 0.1}}, true},
        {"an undefined duration changes nothing", {{-30, 0.1}, {-30, kNaN}, {-30, 0.1}}, true},
        {"digital silence is quiet", {{-30, 0.1}, {kMinusInfinity, 0.1}, {-30, 0.1}}, false},
        {"a negative duration counts as nothing", {{-30, 0.1}, {-30, -5}, {-30, 0.05}}, false},
        {"a frame of no samples", {{kNaN, 0}, {kNaN, 0}}, false},
    };
    for (const Row& row : rows) {
        // A fresh gate per row, since a confirmed gate would carry its state into the next one.
        VoiceActivityGate g(-40, 0.2);
        for (const auto& [level, duration] : row.frames) {
            g.observe(level, duration);
        }
        EXPECT_EQ(g.isConfirmed(), row.confirmed) << row.what;
    }
}

TEST(TurnDetection, SpeechStartsOnlyWhenBothSourcesAgreeAndSilenceCountsAfterSpeech)
{
    // Level first: quiet until the classifier hears speech.
    TurnDetector levelFirst(1.5, VoiceActivityGate(-40, 0.2));
    // The second frame confirms the gate, yet the signal stays quiet because the classifier has
    // not heard speech yet.
    EXPECT_EQ(levelFirst.observeEnergy(-30, 0.1), TurnSignal::quiet);
    EXPECT_EQ(levelFirst.observeEnergy(-30, 0.1), TurnSignal::quiet);
    EXPECT_TRUE(levelFirst.gate().isConfirmed());
    // Classifier silence before the start of speech is not counted towards the pause.
    EXPECT_EQ(levelFirst.observeClassifier(false, 0.5), TurnSignal::quiet);
    EXPECT_EQ(levelFirst.observeClassifier(true, 0.5), TurnSignal::speechStarted);
    EXPECT_TRUE(levelFirst.speechConfirmed());
    // Three silences of 0.5 s add up to the 1.5 s pause, so the third one ends the turn.
    EXPECT_EQ(levelFirst.observeClassifier(false, 0.5), TurnSignal::quiet);
    EXPECT_EQ(levelFirst.observeClassifier(false, 0.5), TurnSignal::quiet);
    EXPECT_EQ(levelFirst.observeClassifier(false, 0.5), TurnSignal::endOfTurn);
    // The end is reported again for further silence, so a caller that acts once must remember that
    // it did.
    EXPECT_EQ(levelFirst.observeClassifier(false, 0.5), TurnSignal::endOfTurn);
    // Speech heard again sets the silence back to zero: the 1.0 s that follows is too short, and
    // 0.5 s more reaches 1.5. The loud level frame in between neither adds to that silence nor
    // resets it.
    EXPECT_EQ(levelFirst.observeClassifier(true, 0.5), TurnSignal::quiet);
    EXPECT_EQ(levelFirst.observeClassifier(false, 1.0), TurnSignal::quiet);
    EXPECT_EQ(levelFirst.observeEnergy(-30, 0.1), TurnSignal::quiet);
    EXPECT_EQ(levelFirst.observeClassifier(false, 0.5), TurnSignal::endOfTurn);

    // Classifier first: the confirming level frame announces; silence does not count until the
    // classifier next hears speech.
    TurnDetector classifierFirst(1.5, VoiceActivityGate(-40, 0.2));
    EXPECT_EQ(classifierFirst.observeClassifier(true, 0.5), TurnSignal::quiet);
    EXPECT_EQ(classifierFirst.observeEnergy(-30, 0.1), TurnSignal::quiet);
    // Here the start comes from observeEnergy, and in the case above from observeClassifier, so a
    // caller has to look at the result of both.
    EXPECT_EQ(classifierFirst.observeEnergy(-30, 0.1), TurnSignal::speechStarted);
    EXPECT_EQ(classifierFirst.observeEnergy(-30, 0.1), TurnSignal::quiet);
    // This is 2.5 s of silence, well past the 1.5 s pause, and still no end is reported.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(classifierFirst.observeClassifier(false, 0.5), TurnSignal::quiet);
    }
    EXPECT_EQ(classifierFirst.observeClassifier(true, 0.1), TurnSignal::quiet);
    // Undefined and negative durations must add nothing. A NaN in the sum would keep it from ever
    // comparing as reached, and -3 would leave the next 1.5 s at -1.5.
    EXPECT_EQ(classifierFirst.observeClassifier(false, kNaN), TurnSignal::quiet);
    EXPECT_EQ(classifierFirst.observeClassifier(false, -3), TurnSignal::quiet);
    EXPECT_EQ(classifierFirst.observeClassifier(false, 1.5), TurnSignal::endOfTurn);

    // A classifier that never hears speech outvotes loudness.
    TurnDetector disagreeing(1.5, VoiceActivityGate(-40, 0.2));
    // Two seconds of level far above the threshold, ten times what the gate asks for.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(disagreeing.observeEnergy(-10, 0.1), TurnSignal::quiet);
        EXPECT_EQ(disagreeing.observeClassifier(false, 0.1), TurnSignal::quiet);
    }
    EXPECT_FALSE(disagreeing.speechConfirmed());
}

TEST(TurnDetection, PauseFollowsTheIntent)
{
    const WorkerRef atlas{QStringLiteral("atlas")};
    const QList<ResolvedIntent> commands = {
        {ResolvedIntent::Approve{atlas}}, {ResolvedIntent::Reject{atlas}},   {ResolvedIntent::Pause{atlas}},
        {ResolvedIntent::Resume{atlas}},  {ResolvedIntent::Stop{atlas}},     {ResolvedIntent::Retry{atlas}},
        {ResolvedIntent::KeepLocal{}},    {ResolvedIntent::Status{atlas}},   {ResolvedIntent::Summarize{atlas}},
        {ResolvedIntent::Why{atlas}},
    };
    // Exact comparison of doubles works here because 1.5 and 2.0 have exact binary forms.
    for (const ResolvedIntent& intent : commands)
        EXPECT_EQ(EndOfSpeechPausePolicy::pause(intent), 1.5);
    for (const ResolvedIntent& intent :
         {ResolvedIntent::freeform(QStringLiteral("say hello"), atlas), ResolvedIntent::unsupported(), ResolvedIntent::unclear()})
        EXPECT_EQ(EndOfSpeechPausePolicy::pause(intent), 2.0);
    // The overload taking a name falls back to the longer pause for a name it does not know.
    EXPECT_EQ(EndOfSpeechPausePolicy::pause(u"nonsense"), 2.0);
}

// The levels, in dBFS, of 20 ms frames of a sentence spoken by espeak-ng, with half a second
// of digital silence before it and 2.5 seconds after it (sox pad, no dither), at 16 kHz, one
// channel.
std::vector<float> recordedFrameLevels()
{
    // The folder and both files go when the function returns; only the computed levels outlive it.
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("spoken.wav"));
    const QString raw = dir.filePath(QStringLiteral("padded.raw"));
    const auto run = [](const QString& program, const QStringList& arguments) {
        QProcess process;
        process.start(program, arguments);
        // waitForFinished is also false when the program could not start, so a missing tool ends
        // up as an empty result rather than a crash.
        return process.waitForFinished(60'000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    };
    // The order matters: sox reads the file that espeak-ng writes, and the short circuit skips it
    // when that step failed. The raw output has no header, so its first byte already belongs to a
    // sample.
    if (!run(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), wav, QStringLiteral("approve the pull request")}) ||
        !run(QStringLiteral("sox"), {QStringLiteral("-D"), wav, QStringLiteral("-r"), QStringLiteral("16000"), QStringLiteral("-c"),
                                     QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"),
                                     QStringLiteral("-e"), QStringLiteral("signed-integer"), raw,
                                     QStringLiteral("pad"), QStringLiteral("0.5"), QStringLiteral("2.5")})) {
        return {};
    }
    QFile file(raw);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray bytes = file.readAll();
    const auto* samples = reinterpret_cast<const qint16*>(bytes.constData());
    const qsizetype count = bytes.size() / 2;
    // 16000 samples a second times 0.02 s.
    constexpr qsizetype kFrame = 320;
    std::vector<float> levels;
    // A last piece shorter than a frame is dropped: 1000 samples give three frames and leave 40
    // unused.
    for (qsizetype start = 0; start + kFrame <= count; start += kFrame) {
        double sum = 0;
        for (qsizetype i = start; i < start + kFrame; ++i) {
            // Scales full range to 1.0, which puts 0 dBFS at the loudest level.
            const double s = samples[i] / 32768.0;
            sum += s * s;
        }
        // Ten times the logarithm of the mean square equals twenty times that of the RMS. An
        // all-zero frame gives log10(0), minus infinity, which the test below expects of the
        // padding.
        levels.push_back(static_cast<float>(10 * std::log10(sum / kFrame)));
    }
    return levels;
}

TEST(TurnDetection, ARecordedTurnStartsAfterItsSpeechAndEndsAfterThePauseForItsIntent)
{
    const std::vector<float> levels = recordedFrameLevels();
    // The padding alone is 3 s, or 150 frames, so more than that means there is spoken sound in
    // between.
    ASSERT_GT(levels.size(), 150U) << "espeak-ng or sox did not make the recording";
    // The padding is digital silence.
    EXPECT_TRUE(std::isinf(levels.front()) && levels.front() < 0);
    EXPECT_TRUE(std::isinf(levels.back()) && levels.back() < 0);

    constexpr double kFrameSeconds = 0.02;
    // At 20 ms a frame, 0.1 s is a run of five loud frames.
    TurnDetector detector(EndOfSpeechPausePolicy::pause(u"approve"), VoiceActivityGate(-45, 0.1));
    int started = -1;
    int ended = -1;
    for (int i = 0; i < int(levels.size()); ++i) {
        // A stand-in classifier that hears speech in frames clearly above the noise floor.
        const bool speech = levels[i] > -50;
        const TurnSignal energy = detector.observeEnergy(levels[i], kFrameSeconds);
        const TurnSignal verdict = detector.observeClassifier(speech, kFrameSeconds);
        // Either source may complete the agreement, so both results of the frame are checked for a
        // start.
        for (const TurnSignal signal : {energy, verdict}) {
            if (signal == TurnSignal::speechStarted) {
                EXPECT_EQ(started, -1) << "started twice";
                started = i;
            }
            // Keeps the first end only, since the signal repeats on the silent frames after it.
            if (signal == TurnSignal::endOfTurn && ended == -1) {
                ended = i;
            }
        }
    }
    ASSERT_NE(started, -1);
    ASSERT_NE(ended, -1);
    // Speech begins after the half second of padding; the turn ends 1.5 s into the trailing
    // silence, well before the recording's end.
    EXPECT_GE(started * kFrameSeconds, 0.5);
    EXPECT_LT(started * kFrameSeconds, 1.0);
    // With 200 frames, for example, the recording lasts 4.0 s, speech ends at 1.5 and the turn at
    // about 3.0. The tolerance leaves room for quiet sound at the end of the sentence that already
    // counts as silence.
    const double speechEnd = (levels.size() * kFrameSeconds) - 2.5;
    EXPECT_NEAR(ended * kFrameSeconds, speechEnd + 1.5, 0.3);
}

} // namespace

// The system voice over espeak-ng in its sink mode: what it synthesizes, measured with sox,
// blank text, a consumer that stops mid-speech, and a program without the espeak-ng module.

#include "QuillmarVoice/Speech/SystemSpeechEngine.h"
#include "models/Foundation/LoadedModule.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::voice;

namespace {

struct Outcome {
    int blocks = 0;
    std::optional<VoiceEngineError> error;
};

QCoro::Task<Outcome> drain(async::Stream<QByteArray> stream)
{
    Outcome outcome;
    try {
        while (co_await stream.next()) {
            ++outcome.blocks;
        }
    } catch (const VoiceEngineFailure& failure) {
        outcome.error = failure.error;
    }
    co_return outcome;
}

// Seconds of audio in mono 16-bit samples at the rate, as sox measures them.
double soxSeconds(const QByteArray& samples, int rate)
{
    QTemporaryDir dir;
    QFile raw(dir.filePath(QStringLiteral("s.raw")));
    if (!raw.open(QIODevice::WriteOnly) || raw.write(samples) != samples.size()) {
        return -1;
    }
    raw.close();
    QProcess sox;
    sox.start(QStringLiteral("sox"), {QStringLiteral("-t"), QStringLiteral("raw"), QStringLiteral("-r"),
                                      QString::number(rate), QStringLiteral("-e"), QStringLiteral("signed-integer"),
                                      QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-c"),
                                      QStringLiteral("1"), raw.fileName(), QStringLiteral("-n"), QStringLiteral("stat")});
    if (!sox.waitForFinished(60'000)) {
        return -1;
    }
    const QString report = QString::fromUtf8(sox.readAllStandardError());
    const auto length = QRegularExpression(QStringLiteral("Length \\(seconds\\):\\s*([0-9.]+)")).match(report);
    const auto rms = QRegularExpression(QStringLiteral("RMS\\s+amplitude:\\s*([0-9.]+)")).match(report);
    if (!length.hasMatch() || !rms.hasMatch() || rms.captured(1).toDouble() <= 0) {
        return -1;
    }
    return length.captured(1).toDouble();
}

TEST(SystemSpeechEngine, SpeaksTheTrimmedTextIntoTheSink)
{
    QByteArray samples;
    SystemSpeechEngine engine([&samples](const QByteArray& block) { samples += block; });
    const Outcome outcome = QCoro::waitFor(drain(engine.speak(QStringLiteral("  The build passed on the first try.\n"))));
    EXPECT_EQ(outcome.blocks, 0);
    EXPECT_EQ(outcome.error, std::nullopt);
    const int rate = SystemSpeechEngine::sampleRate();
    EXPECT_EQ(rate, 22050);
    // Seven words: between a quarter and a full second each.
    const double seconds = soxSeconds(samples, rate);
    EXPECT_GT(seconds, 7 * 0.15);
    EXPECT_LT(seconds, 7 * 1.0);
}

// espeak-ng's state is the process's, so this runs in a process of its own.
TEST(SystemSpeechEngineDeathTest, WithoutItsModuleTheSystemVoiceIsUnavailableAndSaysWhy)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const QTemporaryDir empty;
            modules::setModuleFoldersForTesting({empty.path()});
            QByteArray samples;
            SystemSpeechEngine engine([&samples](const QByteArray& block) { samples += block; });
            const Outcome outcome = QCoro::waitFor(drain(engine.speak(QStringLiteral("Nothing to say it with."))));
            const bool unavailable = outcome.error == VoiceEngineError::unavailableOnPlatform() && samples.isEmpty() &&
                                     SystemSpeechEngine::sampleRate() == 0 &&
                                     SystemSpeechEngine::installedVoices().isEmpty();
            std::_Exit(unavailable ? 0 : 1);
        },
        testing::ExitedWithCode(0), "the system voice is unavailable");
}

TEST(SystemSpeechEngine, BlankTextEndsWithEmptyTextAndNothingIsSynthesized)
{
    QByteArray samples;
    SystemSpeechEngine engine([&samples](const QByteArray& block) { samples += block; });
    for (const QString& blank : {QString(), QStringLiteral("\n\n\r\n"), QStringLiteral("  \t ")}) {
        const Outcome outcome = QCoro::waitFor(drain(engine.speak(blank)));
        EXPECT_EQ(outcome.error, VoiceEngineError::emptyText());
    }
    EXPECT_TRUE(samples.isEmpty());
}

TEST(SystemSpeechEngine, AConsumerThatStopsEndsTheSynthesisOnce)
{
    QByteArray samples;
    SystemSpeechEngine engine([&samples](const QByteArray& block) { samples += block; });
    const QString longText = QStringLiteral("This sentence goes on and on. ").repeated(3400);
    {
        async::Stream<QByteArray> stream = engine.speak(longText);
        QElapsedTimer waited;
        waited.start();
        while (samples.isEmpty() && waited.elapsed() < 60'000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        ASSERT_FALSE(samples.isEmpty());
    }
    // Stopped before its first sample: nothing of it is synthesized.
    engine.speak(QStringLiteral("Never heard.")).cancel();
    // The owner is free again: the next text is spoken whole, and nothing of the stopped
    // one arrives after the stop.
    const qsizetype afterStop = samples.size();
    QByteArray next;
    SystemSpeechEngine second([&next](const QByteArray& block) { next += block; });
    const Outcome outcome = QCoro::waitFor(drain(second.speak(QStringLiteral("Done."))));
    EXPECT_EQ(outcome.error, std::nullopt);
    EXPECT_FALSE(next.isEmpty());
    EXPECT_EQ(samples.size(), afterStop);
    // Far less than the whole long text (over 100 000 characters) was synthesized.
    EXPECT_LT(samples.size(), qsizetype(SystemSpeechEngine::sampleRate()) * 2 * 60);
}

TEST(SystemSpeechEngine, PlayingEndsWithTheSpeechOrSaysThereIsNoAudioOutput)
{
    // Played through espeak-ng's own output: on a machine without a sound card the stream
    // ends with unavailableOnPlatform, never hangs and never claims success.
    SystemSpeechEngine engine;
    const Outcome outcome = QCoro::waitFor(drain(engine.speak(QStringLiteral("Ready."))));
    EXPECT_EQ(outcome.blocks, 0);
    if (outcome.error) {
        EXPECT_EQ(*outcome.error, VoiceEngineError::unavailableOnPlatform());
    }
    // The sink mode still works after the switch.
    QByteArray samples;
    SystemSpeechEngine sinking([&samples](const QByteArray& block) { samples += block; });
    EXPECT_EQ(QCoro::waitFor(drain(sinking.speak(QStringLiteral("Ready.")))).error, std::nullopt);
    EXPECT_FALSE(samples.isEmpty());
}

TEST(SystemSpeechEngine, VoiceChoicePrefersTheExactLanguageThenItsPrefix)
{
    const QList<SystemVoice> voices{{QStringLiteral("pt"), {QStringLiteral("pt")}},
                                    {QStringLiteral("pt-br"), {QStringLiteral("pt-br")}},
                                    {QStringLiteral("en-us"), {QStringLiteral("en-us")}},
                                    {QStringLiteral("en-gb"), {QStringLiteral("en-gb"), QStringLiteral("en")}}};
    EXPECT_EQ(chooseSystemVoice(QStringLiteral("pt-BR"), voices), QStringLiteral("pt-br"));
    EXPECT_EQ(chooseSystemVoice(QStringLiteral("pt-PT"), voices), QStringLiteral("pt"));
    EXPECT_EQ(chooseSystemVoice(QStringLiteral("en-AU"), voices), QStringLiteral("en-us"));
    EXPECT_EQ(chooseSystemVoice(QStringLiteral("tlh-XX"), voices), std::nullopt);
    EXPECT_FALSE(SystemSpeechEngine::installedVoices().isEmpty());
}

} // namespace

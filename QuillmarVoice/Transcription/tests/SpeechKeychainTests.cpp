#include "QuillmarVoice/Transcription/SpeechTranscriptionService.h"

#include "PrivateKeyring.h"
#include "SpeechFakeServices.h"
#include "TaskWait.h"

#include "QuillmarLLM/KeychainService.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

using namespace quillmar;
using namespace quillmar::voice;
using namespace Qt::StringLiterals;
namespace ks = quillmar::llm::KeychainService;

namespace {

using SpeechKeychain = tests::PrivateKeyringTest;

// The engines' keys come from the user's keychain: listed keys make engines available, and
// each is read again when its engine runs.
TEST_F(SpeechKeychain, EnginesUseTheKeysOfTheKeychain)
{
    QTemporaryDir home;
    QDir(home.path()).mkdir(u"tmp"_s);
    UserDefaults defaults(home.filePath(u"defaults.ini"_s));
    quillmar::testing::SpeechFakeServices fake;
    fake.pointAt(defaults);
    fake.answer(SpeechProvider::elevenlabs, quillmar::testing::SpeechFakeServices::heard(SpeechProvider::elevenlabs));
    defaults.remove(u"companion.speechRecognitionURL"_s);
    const QString clip = home.filePath(u"clip.wav"_s);
    QProcess::execute(u"/usr/bin/espeak-ng"_s, {u"-w"_s, clip, u"The ferry leaves at nine."_s});

    const SpeechTranscriptionService service({.defaults = &defaults,
                                              .clock = &SystemClock::shared(),
                                              .temporaryFolder = [folder = home.filePath(u"tmp"_s)] { return folder; }});
    ASSERT_TRUE(tests::runWithin(ks::save(u"sk-openai-test"_s, u"quillmar.llm.openai.apiKey"_s)).isSuccess());
    ASSERT_TRUE(tests::runWithin(ks::save(u"el-test"_s, ks::Account::elevenLabs)).isSuccess());
    EXPECT_EQ(tests::runWithin(service.availability()).providers,
              (QSet<SpeechProvider>{SpeechProvider::openai, SpeechProvider::elevenlabs}));

    const auto outcome = tests::runWithin(service.transcribe(clip, u"transcribe"_s, RoutePolicy::latency),
                                          std::chrono::seconds(60));
    ASSERT_TRUE(outcome.transcript);
    EXPECT_EQ(outcome.transcript->provider, u"elevenlabs"_s);
    EXPECT_EQ(fake.requestsTo(SpeechProvider::elevenlabs).constFirst().header("xi-api-key"), QByteArray("el-test"));

    // Removed after the check: the engine fails alone, with its own text.
    const QString wav =
        tests::runWithin(service.extractAudio(std::make_shared<const paths::Descriptor>(paths::openRegularFile(clip))));
    ASSERT_TRUE(tests::runWithin(ks::deleteItem(u"quillmar.llm.openai.apiKey"_s)).isSuccess());
    try {
        (void)tests::runWithin(service.transcribeOpenAI(wav, std::nullopt));
        ADD_FAILURE() << "no key, yet the engine ran";
    } catch (const SpeechServiceError& error) {
        EXPECT_EQ(error.message(), u"no OpenAI key in the Companion's AI settings"_s);
    }
    QFile::remove(wav);
    EXPECT_TRUE(fake.requestsTo(SpeechProvider::openai).isEmpty());
    (void)tests::runWithin(ks::deleteItem(ks::Account::elevenLabs));
}

} // namespace

// Where the speech engines and the video ingest are, set on the Speech & video card of the real
// window under Xvfb (xvfb-run), on a private home: every field typed and saved, an emptied
// field removing its setting, then each bad value refused with its sentence and nothing of it
// written.
// The defaults the program wrote are read back through the engines' and the ingest's own
// readers. Skipped, saying why, without xvfb-run.

#include "WindowProbeRun.h"

#include "QuillmarCore/FieldSessions/MentraIngestServer.h"
#include "QuillmarVoice/Transcription/SpeechTranscriptionService.h"

#include "models/Foundation/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace quillmar::companion::tests {
namespace {

TEST(SpeechSettingsWindow, eachFieldIsSavedCheckedAndReadAsTheEnginesReadIt)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (xvfb.isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed (scripts/install-deps installs it)";
    ProgramHome home;
    const QString folder = home.path(QStringLiteral("programs"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString program = folder + QStringLiteral("/mediamtx");
    QFile fake(program);
    ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
    fake.write("#!/bin/sh\nexit 0\n");
    fake.close();
    ASSERT_TRUE(fake.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));

    Program probe(windowProbeEnvironment(home),
                  xvfbProbeArguments(QStringLiteral(QUILLMAR_SPEECH_SETTINGS_PROBE), {program, folder}), xvfb, true);
    const int code = probe.waitForExit(milliseconds(120000));
    const QString output = probe.lines().join(u'\n');
    for (const char* fact : {"speech and video card shown", "every field shown", "saved",
                             "each bad value refused with its sentence", "two refusals named together",
                             "emptied model saved"})
        EXPECT_TRUE(output.contains(QString::fromLatin1(fact) + u": yes")) << fact << "\n" << output.toStdString();
    EXPECT_EQ(code, 0) << output.toStdString() << probe.errors().toStdString();

    UserDefaults defaults(home.defaultsFile());
    const voice::SpeechServiceSettings speech = voice::SpeechServiceSettings::load(defaults);
    EXPECT_EQ(speech.recognitionURL, std::optional<QUrl>(QUrl(QStringLiteral("http://127.0.0.1:8090/v1"))));
    EXPECT_EQ(defaults.string(voice::SpeechServiceSettings::kRecognitionModelKey.toString()), std::nullopt);
    EXPECT_EQ(speech.recognitionModel, u"whisper-1");
    EXPECT_EQ(speech.elevenLabsBase, u"http://127.0.0.1:8091/eleven");
    EXPECT_EQ(speech.geminiBase, u"https://gemini.example.test");
    EXPECT_EQ(speech.openAIBase, u"https://openai.example.test/v1");
    const std::optional<QString> ingest =
        defaults.string(QString::fromUtf16(field_sessions::MentraIngestServer::kProgramSetting));
    EXPECT_EQ(ingest, std::optional<QString>(program));
    EXPECT_EQ(field_sessions::MentraIngestServer::findProgram(ingest), program);
}

} // namespace
} // namespace quillmar::companion::tests

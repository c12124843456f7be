// A worker's speech transcription through the real program with --headless --pair under the
// private keyring: a paired phone starts a claude worker on this computer with a spoken clip
// sent ahead into its inbox; the scripted model has it ask the host's capability route with
// its own token for "speech.stt" (a python3 urllib call) on that clip and on a file outside its folders. The clip
// reaches the speech recognition server (a loopback fake the settings name) and the agent's
// next request holds the transcript; the other path is answered not found and reaches no
// engine.

#include "PairingLaunch.h"
#include "PhoneClaudeProgram.h"

#include "QuillmarVoice/Transcription/tests/SpeechFakeServices.h"

#include "models/Foundation/UserDefaults.h"

#include <QProcess>
#include <QtEndian>

namespace quillmar::companion::tests {
namespace {
namespace speechprogram {

using namespace Qt::StringLiterals;
using quillmar::testing::PhonePairing;
using quillmar::testing::SpeechFakeServices;

const QString kWorker = u"Scribe"_s;
const QString kPrompt = u"Transcribe the clip in your inbox"_s;

using SpeechProgram = PhoneClaudeProgramTest;

QByteArray spokenClip()
{
    QProcess espeak;
    espeak.start(u"/usr/bin/espeak-ng"_s, {u"--stdout"_s, u"The ferry leaves at nine."_s});
    espeak.waitForFinished(30'000);
    return espeak.readAllStandardOutput();
}

// The shell line that posts one "speech.stt" request for each path with the worker's token,
// printing each answer.
QString capabilityCalls(const QStringList& paths)
{
    QString asks;
    for (const QString& path : paths)
        asks += u"ask('"_s + path + u"'); "_s;
    return u"python3 -c \"import json, os, urllib.request as r\n"
           u"def ask(p):\n"
           u"    q = r.Request(os.environ['QUILLMAR_CAPABILITY_URL'], data=json.dumps({'capability': 'speech.stt', "
           u"'prompt': 'transcribe', 'mediaPaths': [p]}).encode(), headers={'Authorization': 'Bearer ' + "
           u"os.environ['QUILLMAR_INGEST_TOKEN'], 'Content-Type': 'application/json'})\n"
           u"    print(r.urlopen(q, timeout=120).read().decode())\n"_s
        + asks + u"\""_s;
}

TEST_F(SpeechProgram, aWorkersClipIsTranscribedByTheRecognitionServerAndNothingOutsideItsFolders)
{
    SpeechFakeServices speech;
    speech.answer(SpeechProvider::apple, SpeechFakeServices::heard(SpeechProvider::apple));
    {
        UserDefaults defaults(home.defaultsFile());
        speech.pointAt(defaults);
        defaults.sync();
    }
    const QByteArray clip = spokenClip();
    ASSERT_FALSE(clip.isEmpty());
    const QString inboxClip = home.path(u"home/Quillmar/"_s + kWorker + u"/inbox/clip.wav"_s);
    const QString outside = home.path(u"home/.gitconfig"_s);
    server.addShellCallTurn(kPrompt, capabilityCalls({inboxClip, outside}),
                            u"Asking the host."_s, u"Transcribed."_s);

    PhonePairing phone(SystemClock::shared(), u"Pocket phone"_s);
    PairingRun running =
        launchWithPairingLink(std::make_unique<Program>(hostEnvironment(), QStringList{u"--headless"_s, u"--pair"_s}));
    ASSERT_TRUE(running.program && running.port != 0 && phone.connectTo(running.payload)
                && phone.pair(running.payload, false));

    spawnClaudeCaseHere(phone, kWorker, kPrompt, {.attachments = {SpawnAttachment{u"clip.wav"_s, clip}}});

    // The agent's request after the shell call holds both answers.
    const auto answered = [&](const Payload*) {
        for (const quillmar::testing::RecordedRequest& request : server.requests("/v1/messages")) {
            const QString body = QString::fromUtf8(request.body);
            if (body.contains(u"The ferry leaves at nine.") && body.contains(u"Media not found: " + outside))
                return true;
        }
        return false;
    };
    const auto lastToolResult = [&] {
        const QList<quillmar::testing::RecordedRequest> requests = server.requests("/v1/messages");
        for (auto request = requests.crbegin(); request != requests.crend(); ++request) {
            if (const qsizetype at = request->body.indexOf("tool_result"); at >= 0)
                return request->body.mid(at, 1500);
        }
        return QByteArray("no tool result");
    };
    ASSERT_TRUE(follow(phone, answered)) << lastToolResult().toStdString() << running.program->errors().toStdString();

    // The recogniser heard the clip once, as 16 kHz mono WAV; the outside file reached none.
    const QList<quillmar::testing::RecordedRequest> heard = speech.requestsTo(SpeechProvider::apple);
    ASSERT_EQ(heard.size(), 1);
    const QList<quillmar::testing::MultipartPart> parts = quillmar::testing::multipartParts(heard[0]);
    ASSERT_FALSE(parts.isEmpty());
    EXPECT_EQ(parts.constLast().fileName, QByteArray("audio.wav"));
    const QByteArray wav = parts.constLast().body;
    ASSERT_TRUE(wav.startsWith("RIFF") && wav.size() > 44);
    EXPECT_EQ(qFromLittleEndian<quint16>(wav.constData() + 22), 1);
    EXPECT_EQ(qFromLittleEndian<quint32>(wav.constData() + 24), 16000u);
    EXPECT_EQ(speech.enginesAsked(), QStringList{u"apple-speech"_s});
    for (const QString& line : running.program->errors().split(u'\n')) {
        EXPECT_FALSE(line.contains(u"not present yet") && line.contains(u"speech", Qt::CaseInsensitive))
            << line.toStdString();
    }

    running.program->signal(SIGTERM);
    EXPECT_EQ(running.program->waitForExit(milliseconds(120000)), 0) << running.program->errors().toStdString();
}

} // namespace speechprogram
} // namespace
} // namespace quillmar::companion::tests

#include "QuillmarVoice/Transcription/SpeechTranscriptionService.h"

#include "SpeechClips.h"
#include "SpeechFakeServices.h"
#include "TaskWait.h"

#include "QuillmarLLM/KeychainService.h"

#include "QuillmarCore/Http/HttpClient.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"
#include "models/Speech/SpeechParseError.h"
#include "models/Speech/SpeechParsers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <memory>

using namespace quillmar;
using namespace quillmar::voice;
using namespace Qt::StringLiterals;
using quillmar::testing::ScriptedReply;
using quillmar::testing::SpeechFakeServices;
namespace fakes = quillmar::testing;

namespace {

const QString kOpenAIAccount = u"quillmar.llm.openai.apiKey"_s;
const QString kGeminiAccount = u"quillmar.llm.gemini.apiKey"_s;
const QString kElevenLabsAccount = u"quillmar.tts.elevenlabs.apiKey"_s;

// The keys as a keychain would hold them; `unreadable` ones are listed but cannot be read, as
// a key removed between the availability check and the run.
struct KeyTable {
    QHash<QString, QString> items;
    QSet<QString> unreadable;
    // Called on every look-up, as another program would act while the keychain is read.
    std::function<void()> whileRead;
};

SpeechKeys keysOf(std::shared_ptr<KeyTable> table)
{
    return SpeechKeys{
        .has = [table](QString account) -> QCoro::Task<bool> {
            if (table->whileRead)
                table->whileRead();
            co_return table->items.contains(account);
        },
        .read = [table](QString account) -> QCoro::Task<std::optional<QString>> {
            if (!table->items.contains(account) || table->unreadable.contains(account))
                co_return std::nullopt;
            co_return table->items.value(account);
        },
    };
}

const tests::SpeechClips& clips()
{
    static const tests::SpeechClips made;
    return made;
}

// Pairs a WAV path argument of ffmpeg's with a file of `size` bytes, as a decoder would.
process::CommandRunner writerOf(qint64 size)
{
    return process::CommandRunner([size](QString, QStringList arguments, double,
                                         async::CancellationToken) -> QCoro::Task<process::CommandResult> {
        QFile out(arguments.constLast().mid(5));
        if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            out.resize(size);
        co_return process::CommandResult{};
    });
}

class SpeechTranscription : public ::testing::Test {
protected:
    SpeechTranscription()
    {
        QDir(m_home.path()).mkdir(u"tmp"_s);
        m_fake.pointAt(m_defaults);
    }

    void giveKeys(std::initializer_list<QString> accounts)
    {
        for (const QString& account : accounts)
            m_keys->items.insert(account, u"sk-secret-" + account);
    }

    [[nodiscard]] SpeechTranscriptionService service(const Clock& clock = SystemClock::shared(),
                                                     std::optional<process::CommandRunner> runner = std::nullopt)
    {
        return SpeechTranscriptionService({.defaults = &m_defaults,
                                           .clock = &clock,
                                           .runner = runner.value_or(process::CommandRunner::live()),
                                           .keys = keysOf(m_keys),
                                           .temporaryFolder = [folder = temporaryFolder()] { return folder; }});
    }

    [[nodiscard]] SpeechTranscriptionService::Outcome transcribe(const QString& path, const QString& prompt,
                                                                 RoutePolicy policy,
                                                                 std::optional<QString> language = std::nullopt)
    {
        return tests::runWithin(service().transcribe(path, prompt, policy, std::move(language)),
                                std::chrono::seconds(60));
    }

    [[nodiscard]] QString temporaryFolder() const { return m_home.filePath(u"tmp"_s); }
    [[nodiscard]] QStringList leftOver() const { return QDir(temporaryFolder()).entryList(QDir::Files | QDir::Hidden); }

    QTemporaryDir m_home;
    UserDefaults m_defaults{m_home.filePath(u"defaults.ini"_s)};
    std::shared_ptr<KeyTable> m_keys = std::make_shared<KeyTable>();
    SpeechFakeServices m_fake;
};

// Runs that stop before any engine: one line each, no request, no file left.
TEST_F(SpeechTranscription, RunsThatStopBeforeAnyEngineLeaveOneLine)
{
    QDir(m_home.path()).mkdir(u"folder"_s);
    QFile::link(clips().path(u"first.wav"_s), m_home.filePath(u"link.wav"_s));
    const QString missing = m_home.filePath(u"missing.wav"_s);
    const struct {
        QString path;
        bool engines;
        QString line;
    } rows[] = {
        {missing, true, u"input: media not found at " + missing},
        {m_home.filePath(u"folder"_s), true, u"input: media not found at " + m_home.filePath(u"folder"_s)},
        {m_home.filePath(u"link.wav"_s), true, u"input: media not found at " + m_home.filePath(u"link.wav"_s)},
        {clips().path(u"first.wav"_s), false,
         u"No transcriber is available. A speech recognition server set in the Companion's settings works with no "
         u"key; otherwise add an OpenAI or Gemini key in the Companion's AI settings, or an ElevenLabs key in Chat & "
         u"voice."_s},
        {clips().path(u"silent.mp4"_s), true,
         u"audio: could not extract an audio track from silent.mp4: the file has no audio track"_s},
    };
    for (const auto& row : rows) {
        if (!row.engines)
            m_defaults.remove(u"companion.speechRecognitionURL"_s);
        else
            m_fake.pointAt(m_defaults);
        const auto outcome = transcribe(row.path, u"transcribe this"_s, RoutePolicy::balanced);
        EXPECT_FALSE(outcome.transcript) << row.line.toStdString();
        EXPECT_EQ(outcome.tried, QStringList{row.line});
    }

    // A file that is no media: ffmpeg's own last error line.
    const auto corrupt = transcribe(clips().path(u"corrupt.mp3"_s), u"transcribe"_s, RoutePolicy::balanced);
    ASSERT_EQ(corrupt.tried.size(), 1);
    const QString prefix = u"audio: could not extract an audio track from corrupt.mp3: "_s;
    EXPECT_TRUE(corrupt.tried[0].startsWith(prefix) && corrupt.tried[0].size() > prefix.size())
        << corrupt.tried[0].toStdString();
    EXPECT_FALSE(corrupt.tried[0].contains(u'\n'));

    EXPECT_TRUE(m_fake.server().requests().isEmpty());
    EXPECT_EQ(leftOver(), QStringList());
}

// Every engine failing in its own way, one line each in ladder order, the keys in none of
// them; the temporary WAV is gone.
TEST_F(SpeechTranscription, EveryEngineFailingLeavesItsOwnLine)
{
    giveKeys({kOpenAIAccount, kGeminiAccount, kElevenLabsAccount});
    m_fake.answer(SpeechProvider::apple, ScriptedReply::text(500, QByteArray(10000, 'x'), "text/html"));
    m_fake.answer(SpeechProvider::elevenlabs,
                  ScriptedReply::json(200, QJsonObject{{u"text"_s, u"  \n "_s}, {u"words"_s, QJsonArray{}}}));
    m_fake.answer(SpeechProvider::gemini, ScriptedReply::json(200, QJsonObject{{u"candidates"_s, QJsonArray{}}}));
    m_fake.answer(SpeechProvider::openai, ScriptedReply::text(200, "<html>not json</html>"));

    const auto outcome = transcribe(clips().path(u"spoken.mp4"_s), u"please transcribe"_s, RoutePolicy::balanced);
    EXPECT_FALSE(outcome.transcript);
    EXPECT_EQ(outcome.tried, (QStringList{
                                 u"apple-speech: HTTP 500: " + QString(200, u'x'),
                                 u"elevenlabs: returned an empty transcript"_s,
                                 u"gemini: unreadable reply: no candidates"_s,
                                 u"openai: " + SpeechParseError::notJSON().message(),
                             }));
    EXPECT_FALSE(outcome.tried.join(u'\n').contains(u"sk-secret"));
    EXPECT_EQ(leftOver(), QStringList());
}

// The first engine with words ends the run; the lines of those before it stay beside it.
TEST_F(SpeechTranscription, FirstTranscriptEndsTheRun)
{
    giveKeys({kOpenAIAccount, kGeminiAccount, kElevenLabsAccount});
    m_fake.answer(SpeechProvider::apple, ScriptedReply::text(503, "busy"));
    m_fake.answer(SpeechProvider::elevenlabs, SpeechFakeServices::heard(SpeechProvider::elevenlabs));
    const auto outcome = transcribe(clips().path(u"second.wav"_s), u"what is said"_s, RoutePolicy::balanced);
    ASSERT_TRUE(outcome.transcript);
    EXPECT_EQ(outcome.transcript->provider, u"elevenlabs"_s);
    EXPECT_EQ(outcome.transcript->text, u"The ferry leaves at nine."_s);
    EXPECT_EQ(outcome.tried, QStringList{u"apple-speech: HTTP 503: busy"_s});
    EXPECT_EQ(m_fake.enginesAsked(), (QStringList{u"apple-speech"_s, u"elevenlabs"_s}));
    EXPECT_EQ(leftOver(), QStringList());

    // The recognition server's transcript is the on-device engine's.
    SpeechFakeServices recogniser;
    recogniser.pointAt(m_defaults);
    recogniser.answer(SpeechProvider::apple, SpeechFakeServices::heard(SpeechProvider::apple, u"Nine sharp."_s));
    const auto local = transcribe(clips().path(u"first.wav"_s), u"transcribe"_s, RoutePolicy::balanced);
    ASSERT_TRUE(local.transcript);
    EXPECT_EQ(local.transcript->provider, u"apple-speech"_s);
    EXPECT_EQ(local.transcript->model, u"whisper-1"_s);
    EXPECT_FALSE(local.transcript->diarized);
    EXPECT_TRUE(local.tried.isEmpty());
}

// The order the engines are asked in, per policy, with and without speakers wanted.
TEST_F(SpeechTranscription, LadderFollowsPolicyAndSpeakers)
{
    for (const SpeechProvider engine : allCases<SpeechProvider>())
        m_fake.answer(engine, ScriptedReply::text(500, "down"));
    const struct {
        RoutePolicy policy;
        QString prompt;
        bool elevenLabsKey;
        QStringList asked;
    } rows[] = {
        {RoutePolicy::balanced, u"transcribe"_s, true, {u"apple-speech"_s, u"elevenlabs"_s, u"gemini"_s, u"openai"_s}},
        {RoutePolicy::cost, u"transcribe"_s, true, {u"apple-speech"_s, u"gemini"_s, u"elevenlabs"_s, u"openai"_s}},
        {RoutePolicy::quality, u"transcribe"_s, true, {u"elevenlabs"_s, u"gemini"_s, u"openai"_s, u"apple-speech"_s}},
        {RoutePolicy::latency, u"Who said what?"_s, true,
         {u"elevenlabs"_s, u"gemini"_s, u"apple-speech"_s, u"openai"_s}},
        {RoutePolicy::balanced, u"label each speaker"_s, false, {u"gemini"_s, u"apple-speech"_s, u"openai"_s}},
    };
    for (const auto& row : rows) {
        m_keys->items.clear();
        giveKeys({kOpenAIAccount, kGeminiAccount});
        if (row.elevenLabsKey)
            giveKeys({kElevenLabsAccount});
        const qsizetype before = m_fake.enginesAsked().size();
        const auto outcome = transcribe(clips().path(u"first.wav"_s), row.prompt, row.policy);
        EXPECT_EQ(m_fake.enginesAsked().mid(before), row.asked) << row.prompt.toStdString();
        EXPECT_EQ(outcome.tried.size(), row.asked.size());
    }
}

// The multipart uploads field by field, the WAV as sox reads it, the keys in their headers.
TEST_F(SpeechTranscription, UploadsCarryTheirFieldsAndA16kMonoWav)
{
    giveKeys({kElevenLabsAccount});
    for (const SpeechProvider engine : {SpeechProvider::apple, SpeechProvider::elevenlabs, SpeechProvider::openai})
        m_fake.answer(engine, SpeechFakeServices::heard(engine));
    const auto labelled = transcribe(clips().path(u"spoken.mp4"_s), u"who is talking here"_s, RoutePolicy::quality,
                                     u"en-US"_s);
    ASSERT_TRUE(labelled.transcript);
    EXPECT_TRUE(labelled.transcript->diarized);
    ASSERT_EQ(m_fake.requestsTo(SpeechProvider::elevenlabs).size(), 1);
    const fakes::RecordedRequest eleven = m_fake.requestsTo(SpeechProvider::elevenlabs).constFirst();
    EXPECT_EQ(eleven.header("xi-api-key"), QByteArray("sk-secret-" + kElevenLabsAccount.toUtf8()));
    EXPECT_TRUE(QRegularExpression(u"^multipart/form-data; boundary=quillmar-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"_s)
                    .match(QString::fromUtf8(eleven.header("Content-Type").value_or(QByteArray())))
                    .hasMatch());
    const QList<fakes::MultipartPart> parts = fakes::multipartParts(eleven);
    QStringList fields;
    for (const auto& part : parts)
        fields.append(QString::fromUtf8(part.name + '=' + (part.fileName.isEmpty() ? part.body : part.fileName)));
    EXPECT_EQ(fields, (QStringList{u"model_id=scribe_v1"_s, u"diarize=true"_s, u"timestamps_granularity=word"_s,
                                   u"tag_audio_events=false"_s, u"language_code=en-US"_s, u"file=audio.wav"_s}));
    ASSERT_EQ(parts.size(), 6);
    EXPECT_EQ(parts[5].contentType, QByteArray("audio/wav"));
    EXPECT_EQ(clips().soxFormat(parts[5].body), (QStringList{u"1"_s, u"16000"_s, u"16"_s}));

    // OpenAI: the hint cut to two characters (one stays one), none sends none; the
    // recognition server gets its own model and no key.
    m_defaults.setString(u"companion.speechRecognitionModel"_s, u"small.en"_s);
    const QString wav = tests::runWithin(service().extractAudio(
        std::make_shared<const paths::Descriptor>(paths::openRegularFile(clips().path(u"first.wav"_s)))));
    const struct {
        std::optional<QString> hint;
        QStringList fields;
    } rows[] = {
        {u"en-US"_s, {u"model=whisper-1"_s, u"response_format=verbose_json"_s, u"language=en"_s, u"file=audio.wav"_s}},
        {u"e"_s, {u"model=whisper-1"_s, u"response_format=verbose_json"_s, u"language=e"_s, u"file=audio.wav"_s}},
        {u""_s, {u"model=whisper-1"_s, u"response_format=verbose_json"_s, u"file=audio.wav"_s}},
        {std::nullopt, {u"model=whisper-1"_s, u"response_format=verbose_json"_s, u"file=audio.wav"_s}},
    };
    giveKeys({kOpenAIAccount});
    for (const auto& row : rows) {
        (void)tests::runWithin(service().transcribeOpenAI(wav, row.hint));
        const fakes::RecordedRequest request = m_fake.requestsTo(SpeechProvider::openai).constLast();
        QStringList sent;
        for (const auto& part : fakes::multipartParts(request))
            sent.append(QString::fromUtf8(part.name + '=' + (part.fileName.isEmpty() ? part.body : part.fileName)));
        EXPECT_EQ(sent, row.fields);
        EXPECT_EQ(request.header("Authorization"), QByteArray("Bearer sk-secret-" + kOpenAIAccount.toUtf8()));
    }
    (void)tests::runWithin(service().transcribeOnDevice(wav, std::nullopt));
    const fakes::RecordedRequest local = m_fake.requestsTo(SpeechProvider::apple).constLast();
    EXPECT_EQ(fakes::multipartParts(local).constFirst().body, QByteArray("small.en"));
    EXPECT_FALSE(local.header("Authorization"));
    QFile::remove(wav);
}

// Gemini: JSON with the instruction and the WAV inline; a reply in several parts is joined.
TEST_F(SpeechTranscription, GeminiSendsTheAudioInline)
{
    giveKeys({kGeminiAccount});
    m_defaults.remove(u"companion.speechRecognitionURL"_s);
    m_fake.answer(SpeechProvider::gemini,
                  ScriptedReply::json(
                      200, QJsonObject{{u"candidates"_s,
                                        QJsonArray{QJsonObject{
                                            {u"content"_s,
                                             QJsonObject{{u"parts"_s,
                                                          QJsonArray{QJsonObject{{u"text"_s, u"{\"segments\":[{\"start\":0,"_s}},
                                                                     QJsonObject{{u"thought"_s, true}},
                                                                     QJsonObject{{u"text"_s, u"\"end\":2,\"text\":\"Nine.\"}]}"_s}}}}}}}}}}));
    const auto outcome =
        transcribe(clips().path(u"second.wav"_s), u"tell the speakers apart"_s, RoutePolicy::cost, u"de-DE"_s);
    ASSERT_TRUE(outcome.transcript) << outcome.tried.join(u" | ").toStdString();
    EXPECT_EQ(outcome.transcript->text, u"Nine."_s);
    EXPECT_EQ(outcome.transcript->provider, u"gemini"_s);

    const fakes::RecordedRequest request = m_fake.requestsTo(SpeechProvider::gemini).constFirst();
    EXPECT_EQ(request.header("x-goog-api-key"), QByteArray("sk-secret-" + kGeminiAccount.toUtf8()));
    EXPECT_EQ(request.header("Content-Type"), QByteArray("application/json"));
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const QJsonObject content = body[u"contents"_s].toArray().at(0).toObject();
    EXPECT_EQ(content[u"role"_s].toString(), u"user"_s);
    const QJsonArray parts = content[u"parts"_s].toArray();
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(parts[0].toObject()[u"text"_s].toString(), SpeechParsers::geminiPrompt(true, u"de-DE"_s));
    const QJsonObject inlineData = parts[1].toObject()[u"inline_data"_s].toObject();
    EXPECT_EQ(inlineData[u"mime_type"_s].toString(), u"audio/wav"_s);
    const auto audio = QByteArray::fromBase64Encoding(inlineData[u"data"_s].toString().toLatin1(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
    ASSERT_TRUE(audio);
    EXPECT_EQ(clips().soxFormat(*audio), (QStringList{u"1"_s, u"16000"_s, u"16"_s}));
    EXPECT_EQ(body[u"generationConfig"_s].toObject(),
              (QJsonObject{{u"temperature"_s, 0}, {u"responseMimeType"_s, u"application/json"_s}}));

    // A first candidate without content: no candidates, nothing parsed.
    SpeechFakeServices contentless;
    contentless.pointAt(m_defaults);
    m_defaults.remove(u"companion.speechRecognitionURL"_s);
    contentless.answer(SpeechProvider::gemini,
                       ScriptedReply::json(200, QJsonObject{{u"candidates"_s, QJsonArray{QJsonObject{{u"index"_s, 0}}}}}));
    EXPECT_EQ(transcribe(clips().path(u"second.wav"_s), u"x"_s, RoutePolicy::cost).tried,
              QStringList{u"gemini: unreadable reply: no candidates"_s});
}

// 24 MiB of WAV still goes to a cloud engine, one byte more does not; the on-device engine
// has no cap.
TEST_F(SpeechTranscription, CloudEnginesTakeAtMost24MiB)
{
    giveKeys({kOpenAIAccount});
    m_defaults.remove(u"companion.speechRecognitionURL"_s);
    const qint64 cap = qint64(25'165'824);
    for (const qint64 size : {cap, cap + 1}) {
        const auto outcome = tests::runWithin(
            service(SystemClock::shared(), writerOf(size)).transcribe(clips().path(u"first.wav"_s), u"x"_s, RoutePolicy::cost),
            std::chrono::seconds(60));
        ASSERT_EQ(outcome.tried.size(), 1);
        const QString capLine = u"openai: clip is 24 MB of audio, over the 24 MB one-request cap; split the clip"_s;
        if (size == cap)
            EXPECT_NE(outcome.tried[0], capLine);
        else
            EXPECT_EQ(outcome.tried[0], capLine);
    }
    EXPECT_EQ(leftOver(), QStringList());

    // A real 31 MiB clip under `quality`: three cap lines, then the recognition server runs.
    m_fake.pointAt(m_defaults);
    giveKeys({kGeminiAccount, kElevenLabsAccount});
    const auto outcome = transcribe(clips().longClip(), u"x"_s, RoutePolicy::quality);
    ASSERT_EQ(outcome.tried.size(), 4) << outcome.tried.join(u" | ").toStdString();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(outcome.tried[i], QStringList({u"elevenlabs"_s, u"gemini"_s, u"openai"_s})[i]
                                        + u": clip is 31 MB of audio, over the 24 MB one-request cap; split the clip");
    }
    EXPECT_TRUE(outcome.tried[3].startsWith(u"apple-speech: ")) << outcome.tried[3].toStdString();
    EXPECT_FALSE(outcome.tried[3].contains(u"cap"));
}

// A media file's name is never an ffmpeg option or protocol: each is decoded as the file it is.
TEST_F(SpeechTranscription, MediaNamesAreNeitherOptionsNorProtocols)
{
    m_fake.answer(SpeechProvider::apple, SpeechFakeServices::heard(SpeechProvider::apple));
    for (const QString& name : {u"-report.wav"_s, u"concat:first.wav"_s, u"http:clip.wav"_s}) {
        const QString path = m_home.filePath(name);
        ASSERT_TRUE(QFile::copy(clips().path(u"first.wav"_s), path));
        const auto outcome = transcribe(path, u"x"_s, RoutePolicy::balanced);
        EXPECT_TRUE(outcome.transcript) << name.toStdString() << ": " << outcome.tried.join(u" | ").toStdString();
    }
    EXPECT_EQ(m_fake.requestsTo(SpeechProvider::apple).size(), 3);
}

// The media swapped for a link to a file elsewhere while the keychain is read, after the
// check: ffmpeg decodes the file that was checked. Here the link's target has no sound, so
// a decoder that followed it would find no audio track.
TEST_F(SpeechTranscription, MediaSwappedForALinkWhileKeysAreReadIsNotRead)
{
    m_fake.answer(SpeechProvider::apple, SpeechFakeServices::heard(SpeechProvider::apple));
    const QString clip = m_home.filePath(u"clip.wav"_s);
    ASSERT_TRUE(QFile::copy(clips().path(u"first.wav"_s), clip));
    int swaps = 0;
    m_keys->whileRead = [&] {
        if (swaps++ > 0)
            return;
        QFile::remove(clip);
        QFile::link(clips().path(u"silent.mp4"_s), clip);
    };
    const auto outcome = transcribe(clip, u"x"_s, RoutePolicy::balanced);
    m_keys->whileRead = {};
    EXPECT_TRUE(QFileInfo(clip).isSymLink());
    EXPECT_TRUE(outcome.transcript) << outcome.tried.join(u" | ").toStdString();
    EXPECT_EQ(m_fake.requestsTo(SpeechProvider::apple).size(), 1);

    // The link itself, given from the start, is no media.
    EXPECT_EQ(transcribe(clip, u"x"_s, RoutePolicy::balanced).tried, QStringList{u"input: media not found at " + clip});
    EXPECT_EQ(leftOver(), QStringList());
}

// A reply larger than the client reads whole fails its engine alone.
TEST_F(SpeechTranscription, OversizedReplyFailsItsEngine)
{
    giveKeys({kOpenAIAccount});
    m_fake.answer(SpeechProvider::apple, ScriptedReply::text(200, QByteArray(http::kMaxWholeBodyBytes + 1, ' ')));
    m_fake.answer(SpeechProvider::openai, SpeechFakeServices::heard(SpeechProvider::openai));
    const auto outcome = transcribe(clips().path(u"first.wav"_s), u"x"_s, RoutePolicy::balanced);
    ASSERT_TRUE(outcome.transcript);
    EXPECT_EQ(outcome.transcript->provider, u"openai"_s);
    ASSERT_EQ(outcome.tried.size(), 1);
    EXPECT_TRUE(outcome.tried[0].startsWith(u"apple-speech: ")) << outcome.tried[0].toStdString();
}

// A reply that never comes ends at the whole-request deadline of the service's clock.
TEST_F(SpeechTranscription, StalledReplyEndsAtTheDeadline)
{
    giveKeys({kOpenAIAccount});
    m_defaults.remove(u"companion.speechRecognitionURL"_s);
    m_fake.answer(SpeechProvider::openai, ScriptedReply::never());
    ManualClock clock;
    const SpeechTranscriptionService stalled = service(clock);
    auto task = stalled.transcribe(clips().path(u"first.wav"_s), u"x"_s, RoutePolicy::balanced);
    ASSERT_TRUE(m_fake.server().waitForRequests(1, 30000));
    clock.advance(std::chrono::seconds(301));
    const auto outcome = tests::runWithin(std::move(task), std::chrono::seconds(30));
    EXPECT_EQ(outcome.tried, QStringList{u"openai: The server stopped answering."_s});
    EXPECT_EQ(leftOver(), QStringList());
}

// Keys: one gone between availability and run fails that engine alone; one that would cross
// the network in the clear is never sent.
TEST_F(SpeechTranscription, KeysAreReadWhenTheEngineRunsAndNeverSentInTheClear)
{
    m_defaults.remove(u"companion.speechRecognitionURL"_s);
    giveKeys({kOpenAIAccount, kGeminiAccount});
    m_keys->unreadable = {kOpenAIAccount, kGeminiAccount};
    EXPECT_EQ(transcribe(clips().path(u"first.wav"_s), u"x"_s, RoutePolicy::balanced).tried,
              (QStringList{u"gemini: no Gemini key in the Companion's AI settings"_s,
                           u"openai: no OpenAI key in the Companion's AI settings"_s}));

    m_keys->unreadable.clear();
    m_keys->items.remove(kGeminiAccount);
    m_defaults.setString(u"companion.speechOpenAIURL"_s, u"http://speech.example.invalid/v1"_s);
    const auto outcome = transcribe(clips().path(u"first.wav"_s), u"x"_s, RoutePolicy::balanced);
    ASSERT_EQ(outcome.tried.size(), 1);
    EXPECT_TRUE(outcome.tried[0].startsWith(u"openai: A key is only sent over https")) << outcome.tried[0].toStdString();
    EXPECT_TRUE(m_fake.server().requests().isEmpty());
}

// Only an http or https URL with a host makes a recognition server.
TEST(SpeechServiceSettings, RecognitionServerNeedsAWebURL)
{
    QTemporaryDir home;
    UserDefaults defaults(home.filePath(u"defaults.ini"_s));
    const struct {
        QString setting;
        bool server;
    } rows[] = {
        {u"ftp://x"_s, false},        {u"   "_s, false}, {u""_s, false}, {u"not a url"_s, false},
        {u"http://"_s, false},        {u"http://127.0.0.1:9/asr"_s, true},
        {u" https://asr.example.net "_s, true},
    };
    for (const auto& row : rows) {
        defaults.setString(u"companion.speechRecognitionURL"_s, row.setting);
        EXPECT_EQ(SpeechServiceSettings::load(defaults).recognitionURL.has_value(), row.server)
            << row.setting.toStdString();
    }
    EXPECT_EQ(SpeechServiceSettings::load(defaults).recognitionModel, u"whisper-1"_s);
}

} // namespace

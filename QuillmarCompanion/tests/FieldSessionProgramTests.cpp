// Field sessions through the real program with --headless --pair under the private keyring: a
// paired phone starts a session that streams. Without LiveKit credentials a fake mediamtx (the
// program named by "companion.mediamtxPath") is started with its configuration, the phone is
// sent its publish addresses, frames sampled from its HLS stream reach the coordinator, whose
// guidance from the scripted model arrives on the phone; the end leaves no child and no
// configuration. With the credentials stored, the start makes both ingresses on a scripted
// LiveKit server under signed admin tokens and the end deletes both.

#include "PairingLaunch.h"
#include "PhoneAgentProgram.h"

#include "QuillmarCompanion/Runtime/Launch/CredentialVault.h"
#include "QuillmarCore/FieldSessions/MentraIngestServer.h"
#include "QuillmarCore/FieldSessions/tests/FakeMediaServer.h"
#include "QuillmarCore/FieldSessions/tests/LiveKitTokens.h"
#include "QuillmarCore/tests/support/ScriptedHttpServer.h"
#include "QuillmarCore/tests/support/ScriptedModelServer.h"
#include "QuillmarLLM/LLMProviderSettings.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"

#include "EventWait.h"
#include "PrivateKeyring.h"

#include <QJsonDocument>

#include <csignal>

namespace quillmar::companion::tests {
namespace {
namespace fieldprogram {

using namespace Qt::StringLiterals;
using field_sessions::tests::FakeMediaServer;
using field_sessions::tests::processExists;
using quillmar::testing::PhonePairing;
using quillmar::testing::ScriptedHttpServer;
using quillmar::testing::ScriptedReply;
using quillmar::tests::waitUntil;

// Runs each streaming test through the same steps: SetUp writes the program's settings,
// startStreaming launches it, pairs the phone and returns the publish addresses, and the test then
// ends the session and stops the program. The fixture holds one session id, from which the tests
// derive the stream path, the configuration file name and the LiveKit room. The settings always
// name the fake media server, so stored LiveKit credentials alone decide which way a session is
// served. This reply's title is what the first test looks for on the phone's card.
const QString kGuidance = u"{\"title\": \"Step back\", \"detail\": \"Show the whole panel.\"}"_s;
// Serves both as the stored credential and as the key that verifies the tokens. The LiveKit test
// also checks that it stays out of request bodies and the program's error output.
const QString kSecret = u"livekit-secret-of-the-field-test"_s;

class FieldSessionProgram : public quillmar::tests::PrivateKeyringTest {
protected:
    void SetUp() override
    {
        // A skip or fatal failure in the base class returns from that call alone, so it has to be
        // checked before going on here.
        PrivateKeyringTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The tests dereference lanAddress() without a check and rely on this skip.
        if (!field_sessions::MentraIngestServer::lanAddress())
            GTEST_SKIP() << "this computer has no network address for the glasses";
        models.start();
        models.setDefaultText(kGuidance);
        // launch() hands this folder to the program as TMPDIR, so it has to exist by then.
        QDir().mkpath(home.path(u"tmp"_s));
        UserDefaults defaults(home.defaultsFile());
        defaults.setString(u"companion.mediamtxPath"_s, fake.path());
        // The base address ends in /v1, which is why the first test finds the model's requests
        // under /v1/chat/completions. The settings must be saved before launch() starts the
        // program.
        llm::LLMProviderSettings settings;
        settings.preset = llm::LLMProviderPreset::custom;
        settings.baseURL = models.url(u"/v1"_s).toString();
        settings.modelId = u"vision-1"_s;
        llm::LLMProviderSettingsNotifier notifier;
        settings.save(defaults, notifier);
    }
    void TearDown() override
    {
        // Overwrites the names the LiveKit test sets, so that its values do not steer a later test
        // away from the local media server.
        for (const QString& name : {u"LIVEKIT_URL"_s, u"LIVEKIT_API_KEY"_s, u"LIVEKIT_API_SECRET"_s})
            (void)quillmar::tests::runTask(vault.setBYOKSecret(QString(), name));
    }

    // The program up and the phone paired.
    void launch()
    {
        // The ASSERT macros need a void function and leave only this one when they fail, so a
        // caller must look at HasFatalFailure() before using the phone.
        QProcessEnvironment environment = home.environment();
        environment.insert(u"TMPDIR"_s, home.path(u"tmp"_s));
        running = launchWithPairingLink(
            std::make_unique<Program>(environment, QStringList{u"--headless"_s, u"--pair"_s}));
        ASSERT_TRUE(running.program && running.port != 0);
        ASSERT_TRUE(phone.connectTo(running.payload));
        ASSERT_TRUE(phone.pair(running.payload, false));
    }
    CaptureSessionStart streamingStart() const
    {
        CaptureSessionStart start;
        start.sessionID = session;
        start.solutionID = u"panel-survey"_s;
        start.provider = u"mentra"_s;
        start.device = u"Live glasses"_s;
        start.capabilities = {u"stream"_s};
        return start;
    }
    // The program launched and paired, a streaming session started from the phone: the
    // publish addresses the phone is sent.
    std::optional<CaptureIngest> startStreaming()
    {
        launch();
        if (HasFatalFailure())
            return std::nullopt;
        sendSealed(phone, Payload::CaptureSessionStartMessageCase{._0 = streamingStart()});
        // Other payloads may arrive first, so the wait passes over whatever is not an ingest for
        // this session.
        const std::optional<Payload> sent = awaitPayload(phone, [this](const Payload& payload) {
            const auto* ingest = payload.as<Payload::CaptureIngestMessageCase>();
            return ingest && ingest->_0.sessionID == session;
        });
        if (!sent)
            return std::nullopt;
        return sent->as<Payload::CaptureIngestMessageCase>()->_0;
    }
    void stopProgram()
    {
        // The exit code must be 0, so a crash or a forced end fails the test too.
        running.program->signal(SIGTERM);
        EXPECT_EQ(running.program->waitForExit(milliseconds(120000)), 0) << running.program->errors().toStdString();
    }
    [[nodiscard]] QString configurationPath() const
    {
        // Works out the path apart from the program, so the test can compare the two. For user id
        // 1000 the folder is tmp/quillmar-1000.
        return home.path(u"tmp"_s) + u"/quillmar-"_s + QString::number(::getuid()) + u'/'
            + field_sessions::MentraIngestServer::configurationFileName(session);
    }

    // Members are destroyed in reverse order, so `running` goes before the phone, the servers and
    // the home folder that its program uses. Keep it declared after them.
    ProgramHome home;
    FakeMediaServer fake;
    quillmar::testing::ScriptedModelServer models;
    runtime::CredentialVault vault;
    PhonePairing phone{SystemClock::shared(), u"Field phone"_s};
    PairingRun running;
    // googletest builds a new fixture for each test, so each gets its own session id.
    const QUuid session = QUuid::createUuid();
};

TEST_F(FieldSessionProgram, aStreamingSessionRunsTheLocalMediaServerAndItsFramesBringGuidance)
{
    const std::optional<CaptureIngest> ingest = startStreaming();
    // launch() can fail before there is a program, hence the null check in the message.
    ASSERT_TRUE(ingest) << (running.program ? running.program->errors().toStdString() : std::string());
    const QString path = field_sessions::MentraIngestServer::streamPath(session);
    const QString lan = *field_sessions::MentraIngestServer::lanAddress();
    // The phone gets the session's publish credential inside both addresses, and only its hash is
    // in the media server's configuration.
    const QUrl whip(ingest->whip);
    const QUrl rtmp(ingest->rtmp);
    EXPECT_EQ(whip.scheme() + whip.host(), u"http"_s + lan) << ingest->whip.toStdString();
    EXPECT_TRUE(whip.path().endsWith(u'/' + path + u"/whip")) << ingest->whip.toStdString();
    EXPECT_EQ(whip.userName(), u"quillmar"_s);
    const QString password = whip.password();
    EXPECT_EQ(password.size(), 32);
    EXPECT_EQ(rtmp.scheme() + rtmp.host() + rtmp.path(), u"rtmp"_s + lan + u'/' + path) << ingest->rtmp.toStdString();
    // The RTMP address carries the credential in its query, while WHIP has it in the user part.
    // Both must hold the same password.
    EXPECT_EQ(rtmp.query(), u"user=quillmar&pass="_s + password);
    EXPECT_FALSE(fake.record().contains(password));
    EXPECT_FALSE(running.program->errors().contains(password));

    // The fake read its configuration in the private temporary folder.
    const QString record = fake.record();
    // The newline straight after the path shows that the configuration file is the last argument.
    EXPECT_TRUE(record.startsWith(u"args "_s + configurationPath() + u'\n')) << record.toStdString();
    EXPECT_TRUE(record.contains(u"\n  "_s + path + u":\n"_s));
    EXPECT_TRUE(QFile::exists(configurationPath()));
    // Taken while the server runs, because the check after the session's end needs the process id.
    const qint64 child = fake.recordedPid();
    EXPECT_TRUE(processExists(child));

    // Frames sampled from the stream (the phone sends none) go to the model; its card to the phone.
    const std::optional<Payload> guidance = awaitPayload(phone, [this](const Payload& payload) {
        const auto* card = payload.as<Payload::CaptureGuidanceMessageCase>();
        return card && card->_0.sessionID == session && card->_0.title == u"Step back";
    });
    ASSERT_TRUE(guidance) << running.program->errors().toStdString();
    const QList<quillmar::testing::RecordedRequest> asked = models.requests("/v1/chat/completions");
    ASSERT_FALSE(asked.isEmpty());
    // The phone sent no picture, so an image in the first request must come from the stream.
    EXPECT_TRUE(asked.first().body.contains("data:image/png;base64,"));

    sendSealed(phone, Payload::CaptureSessionEndCase{.sessionID = session, .reason = {}});
    // The program is still running here, so the child and its configuration must go because the
    // session ended, not because the program exited.
    EXPECT_TRUE(waitUntil([&] { return !processExists(child) && !QFile::exists(configurationPath()); }, 60000))
        << running.program->errors().toStdString();
    stopProgram();
}

TEST_F(FieldSessionProgram, withLiveKitCredentialsStoredTheStartMakesBothIngressesAndTheEndDeletesThem)
{
    ScriptedHttpServer livekit;
    const quint16 port = livekit.start();
    // The two replies differ so that the order shows: the first create must be for WHIP and the
    // second for RTMP, or the addresses checked below would not match.
    livekit.script("POST", "/twirp/livekit.Ingress/CreateIngress",
                   ScriptedReply::json(200, {{u"ingress_id"_s, u"IN_whip"_s}, {u"url"_s, u"https://lk.example/w"_s}}));
    livekit.script("POST", "/twirp/livekit.Ingress/CreateIngress",
                   ScriptedReply::json(200, {{u"ingress_id"_s, u"IN_rtmp"_s},
                                             {u"url"_s, u"rtmps://lk.example/x"_s},
                                             {u"stream_key"_s, u"KEY"_s}}));
    livekit.script("POST", "/twirp/livekit.Ingress/DeleteIngress", ScriptedReply::json(200, {}));
    const QString url = u"ws://127.0.0.1:%1"_s.arg(port);
    ASSERT_TRUE(quillmar::tests::runTask(vault.setBYOKSecret(url, u"LIVEKIT_URL"_s)).stored);
    ASSERT_TRUE(quillmar::tests::runTask(vault.setBYOKSecret(u"APIfield"_s, u"LIVEKIT_API_KEY"_s)).stored);
    ASSERT_TRUE(quillmar::tests::runTask(vault.setBYOKSecret(kSecret, u"LIVEKIT_API_SECRET"_s)).stored);

    const std::optional<CaptureIngest> ingest = startStreaming();
    ASSERT_TRUE(ingest) << (running.program ? running.program->errors().toStdString() : std::string());
    EXPECT_EQ(ingest->whip, u"https://lk.example/w"_s);
    EXPECT_EQ(ingest->rtmp, u"rtmps://lk.example/x/KEY"_s);
    EXPECT_TRUE(fake.record().isEmpty()) << "no local media server beside the LiveKit room";

    // The room name takes the first 16 hex digits of the session id:
    // 0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9 gives fs-0a1b2c3d4e5f6071.
    const QString room = u"fs-"_s + uuidText(session).remove(u'-').first(16).toLower();
    QStringList inputs;
    for (const quillmar::testing::RecordedRequest& request : livekit.requests()) {
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        inputs.append(body.value(u"input_type"_s).toString());
        EXPECT_EQ(body.value(u"room_name"_s), room);
        // A request without the header is checked as empty bytes, so the missing value is never
        // dereferenced.
        const QJsonObject claims = field_sessions::tests::verifiedBearer(request.header("Authorization").value_or(QByteArray()), kSecret);
        EXPECT_EQ(claims.value(u"iss"_s), u"APIfield"_s);
        EXPECT_EQ(claims.value(u"video"_s).toObject().value(u"ingressAdmin"_s), true);
        // The token's lifetime is ten minutes: with nbf 1000, exp must be 1600.
        EXPECT_EQ(claims.value(u"exp"_s).toInteger() - claims.value(u"nbf"_s).toInteger(), 600);
        EXPECT_FALSE(request.body.contains(kSecret.toUtf8()));
    }
    // Comparing the whole list also proves that just two requests were made up to now.
    EXPECT_EQ(inputs, (QStringList{u"WHIP_INPUT"_s, u"RTMP_INPUT"_s}));

    sendSealed(phone, Payload::CaptureSessionEndCase{.sessionID = session, .reason = {}});
    // Four counts from the server's start: the two creates above and the two deletes.
    ASSERT_TRUE(livekit.waitForRequests(4, 60000)) << running.program->errors().toStdString();
    QStringList deleted;
    for (const quillmar::testing::RecordedRequest& request : livekit.requests()) {
        // The creates are still in the record, so they have to be filtered out by target.
        if (request.target == "/twirp/livekit.Ingress/DeleteIngress")
            deleted.append(QJsonDocument::fromJson(request.body).object().value(u"ingress_id"_s).toString());
    }
    EXPECT_EQ(deleted, (QStringList{u"IN_whip"_s, u"IN_rtmp"_s}));
    stopProgram();
    // Checked after the exit, so that messages written while shutting down are covered as well.
    EXPECT_FALSE(running.program->errors().contains(kSecret));
}

} // namespace fieldprogram
} // namespace
} // namespace quillmar::companion::tests

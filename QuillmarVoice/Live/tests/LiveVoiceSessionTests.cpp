#include "QuillmarVoice/Live/GPTLiveWire.h"
#include "QuillmarVoice/Live/LiveVoiceSession.h"

#include "QuillmarVoice/tests/support/FakeLiveVoiceService.h"

#include "models/Foundation/Clock.h"

#include "EventWait.h"
#include "LogCapture.h"
#include "QtPrinters.h"
#include "TaskWait.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <memory>

namespace quillmar::voice {
namespace {

using tests::FakeLiveVoiceService;
using tests::runWithin;
using tests::waitUntil;
using namespace std::chrono_literals;

const QString kKey = QStringLiteral("sk-live-test-4f1c9a2b7e");
constexpr auto kStartTimeout = 10s;
const QString kAddressRefused = QStringLiteral("The live voice address must be a secure WebSocket (wss://) address.");

QString seconds(const std::optional<double>& value)
{
    return value ? QString::number(*value) : QStringLiteral("-");
}

QString describe(const LiveEvent& event)
{
    if (const auto* started = std::get_if<LiveEvent::Started>(&event.event))
        return QStringLiteral("started ") + started->sessionID;
    if (const auto* audio = std::get_if<LiveEvent::OutputAudio>(&event.event))
        return QStringLiteral("audio %1").arg(audio->audio.size());
    if (const auto* input = std::get_if<LiveEvent::InputTranscript>(&event.event))
        return QStringLiteral("user \"%1\" %2-%3").arg(input->delta).arg(input->startMs).arg(input->endMs);
    if (const auto* output = std::get_if<LiveEvent::OutputTranscript>(&event.event))
        return QStringLiteral("assistant \"%1\" %2-%3").arg(output->delta).arg(output->startMs).arg(output->endMs);
    if (const auto* delegation = std::get_if<LiveEvent::Delegation>(&event.event))
        return QStringLiteral("delegation ") + delegation->id;
    if (const auto* usage = std::get_if<LiveEvent::Usage>(&event.event))
        return QStringLiteral("usage ") + seconds(usage->seconds);
    if (const auto* closed = std::get_if<LiveEvent::Closed>(&event.event))
        return QStringLiteral("closed \"%1\" %2").arg(closed->reason, seconds(closed->seconds));
    if (const auto* error = std::get_if<LiveEvent::Error>(&event.event))
        return QStringLiteral("error %1 \"%2\" %3")
            .arg(error->code, error->message, error->fatal ? QStringLiteral("fatal") : QStringLiteral("not fatal"));
    return QStringLiteral("transport failed: ") + std::get<LiveEvent::TransportFailed>(event.event).sentence;
}

// Reads a session's events into lines, as they come or all at once later; "end" when the
// stream ended, "failed: " and the sentence when it failed.
class EventLog {
public:
    explicit EventLog(async::Stream<LiveEvent> stream, bool readNow = true) : m_stream(std::move(stream))
    {
        if (readNow)
            read();
    }

    void read()
    {
        if (m_stream)
            readAll(std::move(*m_stream), m_state);
        m_stream.reset();
    }
    [[nodiscard]] bool ended() const { return m_state->ended; }
    [[nodiscard]] bool waitEnded() const
    {
        return waitUntil([this] { return m_state->ended; });
    }
    [[nodiscard]] bool waitFor(const QString& line) const
    {
        return waitUntil([this, line] { return m_state->lines.contains(line); });
    }
    [[nodiscard]] const QStringList& lines() const { return m_state->lines; }
    [[nodiscard]] const QByteArray& audio() const { return m_state->audio; }

private:
    struct State {
        QStringList lines;
        QByteArray audio;
        bool ended = false;
    };

    static QCoro::Task<> readAll(async::Stream<LiveEvent> stream, std::shared_ptr<State> state)
    {
        try {
            while (const std::optional<LiveEvent> event = co_await stream.next()) {
                if (const auto* audio = std::get_if<LiveEvent::OutputAudio>(&event->event))
                    state->audio += audio->audio;
                state->lines.append(describe(*event));
            }
            state->lines.append(QStringLiteral("end"));
        } catch (const std::exception& failure) {
            state->lines.append(QStringLiteral("failed: ") + messageOf(failure));
        }
        state->ended = true;
    }

    std::optional<async::Stream<LiveEvent>> m_stream;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// How a start ended: "id " and the session id, or the error's code and sentence.
QString outcome(QCoro::Task<QString> start)
{
    try {
        return QStringLiteral("id ") + runWithin(std::move(start));
    } catch (const LiveSessionError& error) {
        static const char* const names[] = {"rejected", "closedBeforeStart", "alreadyStarted", "startTimedOut", "eventsUnread"};
        return QString::fromLatin1(names[int(error.code())]) + QStringLiteral(": ") + error.errorDescription();
    } catch (const std::exception& other) {
        return QStringLiteral("other: ") + messageOf(other);
    }
}

class LiveVoiceSessionTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(fake.listen()); }

    void TearDown() override
    {
        session.reset();
        for (const QString& line : logs.lines)
            EXPECT_FALSE(line.contains(kKey)) << line.toStdString();
    }

    void makeSession(const QUrl& url)
    {
        session = std::make_unique<LiveVoiceSession>(url, clock, kStartTimeout);
        events = std::make_unique<EventLog>(session->events());
    }
    void makeSession() { makeSession(fake.url()); }

    // A session started against the fake, its answer checked.
    void startSession()
    {
        makeSession();
        ASSERT_EQ(outcome(session->start(config)), QStringLiteral("id sess_live_1"));
    }

    [[nodiscard]] bool waitForClientEvents(qsizetype count) const
    {
        return waitUntil([this, count] { return fake.clientEvents().size() >= count; });
    }
    [[nodiscard]] bool waitForClientClose() const
    {
        return waitUntil([this] { return fake.clientCloseCode().has_value(); });
    }

    tests::LogCapture logs{"com.quillmar.companion.live-voice"};
    ManualClock clock;
    FakeLiveVoiceService fake{kKey};
    LiveSessionConfig config{kKey, QStringLiteral("cedar"), QStringLiteral("Be brief."),
                             {{GPTLiveStartupItem::Role::user, QStringLiteral("Earlier question")}}};
    std::unique_ptr<LiveVoiceSession> session;
    std::unique_ptr<EventLog> events;
};

TEST_F(LiveVoiceSessionTest, AWholeConversation)
{
    const QByteArray question = FakeLiveVoiceService::spokenPcm(QStringLiteral("Is the build green yet?"));
    const QByteArray answer = FakeLiveVoiceService::spokenPcm(QStringLiteral("Yes, build forty two passed."));
    ASSERT_GT(question.size(), 24000) << "espeak-ng and sox make the clips (scripts/install-deps)";
    ASSERT_GT(answer.size(), 24000);
    constexpr qsizetype kChunk = 4800;  // 100 ms

    startSession();
    EXPECT_EQ(fake.upgrades(), QStringList{QStringLiteral("accepted")});
    EXPECT_EQ(QString::fromUtf8(fake.clientMessages().value(0)),
              QStringLiteral(R"({"event_id":"start","session":{"audio":{"format":{"rate":24000,"type":"audio/pcm"},)"
                             R"("output":{"voice":"cedar"}},"delegation":{"type":"client"},"input":[{"content":)"
                             R"([{"text":"Earlier question","type":"input_text"}],"role":"user","type":"message"}],)"
                             R"("instructions":"Be brief.","model":"gpt-live-1"},"type":"session.start"})"));

    qsizetype sentChunks = 0;
    for (qsizetype at = 0; at < question.size(); at += kChunk, ++sentChunks)
        session->sendAudio(question.mid(at, kChunk));
    session->sendAudio({});
    ASSERT_TRUE(waitForClientEvents(1 + sentChunks));
    EXPECT_EQ(fake.receivedAudio(), question);
    EXPECT_EQ(fake.clientEvents().value(1).value(u"audio").toString(), QString::fromLatin1(question.left(kChunk).toBase64()));

    fake.sendTranscript(true, QStringLiteral("Is the build"), 0, 900);
    fake.sendTranscript(true, QStringLiteral(" green yet?"), 900, 1800);
    fake.sendDelegation(QStringLiteral("del_1"), QStringLiteral("client"), 1800);
    fake.sendDelegation(QStringLiteral("del_2"), QStringLiteral("server"), 1850);
    fake.sendDelegation(QString(), QStringLiteral("client"), 1900);
    fake.sendEvent(QJsonObject{{QStringLiteral("type"), QStringLiteral("session.updated")}});
    ASSERT_TRUE(events->waitFor(QStringLiteral("delegation del_1")));

    session->appendThinking(QStringLiteral("Checking the last CI run"), QStringLiteral("del_1"));
    session->appendCommentary(QStringLiteral("Build #42 passed on main."), QStringLiteral("del_1"));
    session->appendInstructions(QStringLiteral("Keep it to one sentence."));
    ASSERT_TRUE(waitForClientEvents(4 + sentChunks));
    EXPECT_EQ(QString::fromUtf8(fake.clientMessages().value(2 + sentChunks)),
              QStringLiteral(R"({"content":"Build #42 passed on main.","delegation_id":"del_1","type":"session.commentary.append"})"));

    fake.sendAudio(answer, kChunk);
    fake.sendTranscript(false, QStringLiteral("Yes, build forty two passed."), 0, 1500);
    fake.sendUsage(12.5);
    ASSERT_TRUE(events->waitFor(QStringLiteral("usage 12.5")));
    session->close();
    ASSERT_TRUE(events->waitEnded());

    QStringList expected{QStringLiteral("started sess_live_1"), QStringLiteral("user \"Is the build\" 0-900"),
                         QStringLiteral("user \" green yet?\" 900-1800"), QStringLiteral("delegation del_1")};
    for (qsizetype at = 0; at < answer.size(); at += kChunk)
        expected.append(QStringLiteral("audio %1").arg(std::min(kChunk, answer.size() - at)));
    expected += QStringList{QStringLiteral("assistant \"Yes, build forty two passed.\" 0-1500"), QStringLiteral("usage 12.5"),
                            QStringLiteral("closed \"close_requested\" 42.5"), QStringLiteral("end")};
    EXPECT_EQ(events->lines(), expected);
    EXPECT_EQ(events->audio(), answer);

    QStringList types{QStringLiteral("session.start")};
    for (qsizetype i = 0; i < sentChunks; ++i)
        types.append(QStringLiteral("session.input_audio.append"));
    types += QStringList{QStringLiteral("session.thinking.append"), QStringLiteral("session.commentary.append"),
                         QStringLiteral("session.instructions.append"), QStringLiteral("session.close")};
    EXPECT_EQ(fake.clientTypes(), types);
    ASSERT_TRUE(waitForClientClose());
    EXPECT_EQ(fake.clientCloseCode(), 1000);
    EXPECT_TRUE(session->isFinished());
}

TEST_F(LiveVoiceSessionTest, StartFailuresEndTheStreamOnce)
{
    using Reply = FakeLiveVoiceService::StartReply;
    const struct {
        const char* name;
        FakeLiveVoiceService::StartReply reply;
        QString outcome;
        QStringList lines;
    } cases[] = {
        {"fatal error",
         Reply::failed(QStringLiteral("invalid_api_key"), QStringLiteral("Incorrect API key provided: ") + kKey,
                       QStringLiteral("invalid_request_error")),
         QStringLiteral("rejected: Incorrect API key provided: [key]"),
         {QStringLiteral("error invalid_api_key \"Incorrect API key provided: [key]\" fatal"), QStringLiteral("end")}},
        {"error that is not fatal",
         Reply::failed(QStringLiteral("server_busy"), QStringLiteral("Try again soon.")),
         QStringLiteral("rejected: Try again soon."),
         {QStringLiteral("error server_busy \"Try again soon.\" not fatal"), QStringLiteral("end")}},
        {"closed", Reply::closed(QStringLiteral("expired")),
         QStringLiteral("closedBeforeStart: The session reached its time limit."),
         {QStringLiteral("closed \"expired\" -"), QStringLiteral("end")}},
        {"closed without a reason", Reply::closed(QString()),
         QStringLiteral("closedBeforeStart: Conversation ended ()."), {QStringLiteral("closed \"\" -"), QStringLiteral("end")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.setStartReply(c.reply);
        makeSession();
        EXPECT_EQ(outcome(session->start(config)), c.outcome);
        ASSERT_TRUE(events->waitEnded());
        EXPECT_EQ(events->lines(), c.lines);
        ASSERT_TRUE(waitForClientClose());
        EXPECT_EQ(fake.clientCloseCode(), 1000);
        // Time passing later completes nothing a second time.
        clock.advance(kStartTimeout + 1s);
        QCoreApplication::processEvents();
        EXPECT_EQ(events->lines(), c.lines);
    }
}

TEST_F(LiveVoiceSessionTest, AStartNobodyAnswersTimesOut)
{
    fake.setStartReply(FakeLiveVoiceService::StartReply::stalled());
    makeSession();
    auto starting = session->start(config);
    ASSERT_TRUE(waitForClientEvents(1));
    clock.advance(kStartTimeout - 1ms);
    QCoreApplication::processEvents();
    EXPECT_FALSE(session->isFinished());
    clock.advance(1ms);
    EXPECT_EQ(outcome(std::move(starting)), QStringLiteral("startTimedOut: OpenAI didn't answer in time."));
    ASSERT_TRUE(events->waitEnded());
    EXPECT_EQ(events->lines(), QStringList{QStringLiteral("end")});
    ASSERT_TRUE(waitForClientClose());
    EXPECT_EQ(fake.clientCloseCode(), 1000);
    EXPECT_EQ(fake.clientTypes(), QStringList{QStringLiteral("session.start")});
}

TEST_F(LiveVoiceSessionTest, TheUpgradeCarriesTheKeyAndTheUserAgent)
{
    config.apiKey = QStringLiteral("sk-someone-else");
    makeSession();
    const QString result = outcome(session->start(config));
    EXPECT_TRUE(result.startsWith(QStringLiteral("rejected: The connection to OpenAI dropped: "))) << result.toStdString();
    EXPECT_TRUE(result.contains(u"401")) << result.toStdString();
    ASSERT_TRUE(events->waitEnded());
    EXPECT_EQ(events->lines(), QStringList({QStringLiteral("transport failed: ") + result.mid(10), QStringLiteral("end")}));
    EXPECT_EQ(fake.upgrades(), QStringList{QStringLiteral("refused: authorization")});
    EXPECT_TRUE(fake.clientEvents().isEmpty());
}

TEST_F(LiveVoiceSessionTest, TheKeyGoesOnlyOverWssOrToThisComputer)
{
    const QString path = QStringLiteral("/v1/live/sessions");
    for (const QString& address : QStringList{QStringLiteral("http://127.0.0.1:%1").arg(fake.url().port()) + path,
                                   QStringLiteral("https://live.example.net") + path,
                                   QStringLiteral("ws://live.example.net") + path,
                                   QStringLiteral("ws://192.0.2.7:%1").arg(fake.url().port()) + path,
                                   QStringLiteral("ws://127.0.0.1.example.net") + path, QStringLiteral("wss://") + path,
                                   QStringLiteral("live.example.net") + path}) {
        SCOPED_TRACE(address.toStdString());
        makeSession(QUrl(address));
        EXPECT_EQ(outcome(session->start(config)), QStringLiteral("rejected: ") + kAddressRefused);
        ASSERT_TRUE(events->waitEnded());
        EXPECT_EQ(events->lines(), QStringList{QStringLiteral("end")});
        EXPECT_TRUE(session->isFinished());
    }
    EXPECT_TRUE(fake.upgrades().isEmpty());
    // "localhost" is this computer.
    QUrl local = fake.url();
    local.setHost(QStringLiteral("localhost"));
    makeSession(local);
    EXPECT_EQ(outcome(session->start(config)), QStringLiteral("id sess_live_1"));
}

TEST_F(LiveVoiceSessionTest, StartingTwiceAndAfterTheEnd)
{
    startSession();
    EXPECT_EQ(outcome(session->start(config)), QStringLiteral("alreadyStarted: A live conversation is already running."));
    session->close();
    ASSERT_TRUE(events->waitEnded());
    EXPECT_EQ(outcome(session->start(config)), QStringLiteral("closedBeforeStart: Conversation ended."));
    EXPECT_EQ(fake.clientTypes(), QStringList({QStringLiteral("session.start"), QStringLiteral("session.close")}));
    EXPECT_EQ(fake.upgrades().size(), 1);
}

TEST_F(LiveVoiceSessionTest, SendsBeforeTheStartAndAfterTheEndGoNowhere)
{
    makeSession();
    session->sendAudio("early");
    session->appendCommentary(QStringLiteral("early"), std::nullopt);
    session->appendThinking(QStringLiteral("early"), std::nullopt);
    session->appendInstructions(QStringLiteral("early"));
    session->close();
    EXPECT_FALSE(session->isFinished());
    ASSERT_EQ(outcome(session->start(config)), QStringLiteral("id sess_live_1"));
    session->close();
    ASSERT_TRUE(events->waitEnded());
    session->sendAudio("late");
    session->appendCommentary(QStringLiteral("late"), QStringLiteral("del_1"));
    session->appendThinking(QStringLiteral("late"), std::nullopt);
    session->appendInstructions(QStringLiteral("late"));
    session->close();
    ASSERT_TRUE(waitForClientClose());
    QCoreApplication::processEvents();
    EXPECT_EQ(fake.clientTypes(), QStringList({QStringLiteral("session.start"), QStringLiteral("session.close")}));
    EXPECT_EQ(events->lines(),
              QStringList({QStringLiteral("started sess_live_1"), QStringLiteral("closed \"close_requested\" 42.5"),
                           QStringLiteral("end")}));
}

TEST_F(LiveVoiceSessionTest, ACloseTheServerIgnoresEndsAfterTheGrace)
{
    fake.setAnswersClose(false);
    startSession();
    session->close();
    session->sendAudio("still");
    session->appendCommentary(QStringLiteral("still"), std::nullopt);
    ASSERT_TRUE(waitForClientEvents(4));
    clock.advance(LiveVoiceSession::kCloseGrace - 1ms);
    QCoreApplication::processEvents();
    EXPECT_FALSE(session->isFinished());
    clock.advance(1ms);
    ASSERT_TRUE(events->waitEnded());
    EXPECT_EQ(events->lines(), QStringList({QStringLiteral("started sess_live_1"), QStringLiteral("end")}));
    EXPECT_EQ(fake.clientTypes(), QStringList({QStringLiteral("session.start"), QStringLiteral("session.close"),
                                               QStringLiteral("session.input_audio.append"),
                                               QStringLiteral("session.commentary.append")}));
    ASSERT_TRUE(waitForClientClose());
    EXPECT_EQ(fake.clientCloseCode(), 1000);
}

TEST_F(LiveVoiceSessionTest, ErrorsWhileRunning)
{
    startSession();
    fake.sendError(QStringLiteral("rate_limited"), QStringLiteral("Slow down."), QStringLiteral("requests"));
    fake.sendTranscript(true, QStringLiteral("still here"), 0, 400);
    fake.sendError(QStringLiteral("quota"), QStringLiteral("Out of credit."), QStringLiteral("insufficient_quota"));
    fake.sendTranscript(true, QStringLiteral("gone"), 400, 800);
    ASSERT_TRUE(events->waitEnded());
    EXPECT_EQ(events->lines(),
              QStringList({QStringLiteral("started sess_live_1"), QStringLiteral("error rate_limited \"Slow down.\" not fatal"),
                           QStringLiteral("user \"still here\" 0-400"), QStringLiteral("error quota \"Out of credit.\" fatal"),
                           QStringLiteral("end")}));
    ASSERT_TRUE(waitForClientClose());
    EXPECT_EQ(fake.clientCloseCode(), 1000);
}

TEST_F(LiveVoiceSessionTest, AConnectionThatEndsWithoutSessionClosedIsAFailure)
{
    const struct {
        const char* name;
        std::function<void(FakeLiveVoiceService&)> end;
        QString sentence;
    } cases[] = {
        {"close frame with a code", [](FakeLiveVoiceService& f) { f.closeWith(4000, QStringLiteral("maintenance")); },
         QStringLiteral("The connection to OpenAI dropped: the connection was closed with code 4000 (maintenance).")},
        {"close frame 1000", [](FakeLiveVoiceService& f) { f.closeWith(1000, QString()); },
         QStringLiteral("The connection to OpenAI dropped: the connection was closed.")},
        {"dropped connection", [](FakeLiveVoiceService& f) { f.dropConnection(); },
         QStringLiteral("The connection to OpenAI dropped: The remote host closed the connection")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startSession();
        c.end(fake);
        ASSERT_TRUE(events->waitEnded());
        EXPECT_EQ(events->lines(), QStringList({QStringLiteral("started sess_live_1"),
                                                QStringLiteral("transport failed: ") + c.sentence, QStringLiteral("end")}));
    }
}

TEST_F(LiveVoiceSessionTest, MalformedServerMessagesAreDroppedAndTheSessionGoesOn)
{
    startSession();
    for (const char* text : {"{not json", "[1,2]", "42", R"({"type":5})", R"({"delta":"no type"})"})
        fake.sendText(QString::fromUtf8(text));
    fake.sendBinary(QByteArray("\xff\xfe\x00garbage", 10));
    // A binary message that holds an event is read like text.
    fake.sendBinary(R"({"type":"session.input_transcript.delta","delta":"binary","start_ms":5,"end_ms":9})");
    fake.sendText(QStringLiteral(R"({"type":"session.output_audio.delta","delta":"%%% not base64"})"));
    fake.sendText(QStringLiteral(R"({"type":"session.output_audio.delta","delta":""})"));
    fake.sendText(QStringLiteral(R"({"type":"session.frobnicated","x":1})"));
    fake.sendText(QStringLiteral(R"({"type":"info","code":"slow","message":"Busy"})"));
    fake.sendText(QStringLiteral(R"({"type":"session.commentary.appended"})"));
    fake.sendTranscript(false, QString(), 10, 10);
    fake.sendTranscript(false, QStringLiteral("ok"), 10, 20);
    ASSERT_TRUE(events->waitFor(QStringLiteral("assistant \"ok\" 10-20")));
    EXPECT_FALSE(session->isFinished());
    EXPECT_EQ(events->lines(), QStringList({QStringLiteral("started sess_live_1"), QStringLiteral("user \"binary\" 5-9"),
                                            QStringLiteral("assistant \"\" 10-10"), QStringLiteral("assistant \"ok\" 10-20")}));
    EXPECT_EQ(logs.lines.filter(QStringLiteral("no JSON object with a string type")).size(), 6);
    EXPECT_EQ(logs.lines.filter(QStringLiteral("audio delta that is empty or not Base64")).size(), 2);
}

TEST_F(LiveVoiceSessionTest, AMessageOverTheSizeLimitEndsTheSession)
{
    startSession();
    fake.sendText(QStringLiteral(R"({"type":"info","message":")") + QString(LiveVoiceSession::kMaxMessageBytes, u'x') +
                  QStringLiteral(R"("})"));
    ASSERT_TRUE(events->waitEnded());
    ASSERT_EQ(events->lines().size(), 3);
    EXPECT_EQ(events->lines().value(0), QStringLiteral("started sess_live_1"));
    EXPECT_TRUE(events->lines().value(1).startsWith(QStringLiteral("transport failed: The connection to OpenAI dropped: ")))
        << events->lines().value(1).toStdString();
    EXPECT_EQ(events->lines().value(2), QStringLiteral("end"));
}

} // namespace
} // namespace quillmar::voice

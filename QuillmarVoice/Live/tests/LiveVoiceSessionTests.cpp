/*
 * Runs live voice sessions against a fake server over a local WebSocket and compares three views
 * of each: how the start task ended, which lines the event stream gave, and what the fake
 * received. The fixture builds a session and hands its event stream to a log that turns events
 * into comparable strings. Session time-outs run on a manual clock, so a test first waits until
 * the fake holds the expected client messages and then moves the clock by hand. Network steps need
 * the event loop and go through the wait helpers. One fake serves the whole of a test, so loops
 * over cases set its replies anew.
 */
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

// The fake is built with this key and the fixture's config sends it, so the upgrade is accepted.
// TearDown searches the captured log lines for the same text.
const QString kKey = QStringLiteral("sk-live-test-4f1c9a2b7e");
// Measured on the manual clock, so no test sits through ten real seconds. It has to stay longer
// than LiveVoiceSession::kCloseGrace, because one racing case advances by the difference of the
// two.
constexpr auto kStartTimeout = 10s;
const QString kAddressRefused = QStringLiteral("The live voice address must be a secure WebSocket (wss://) address.");

// An absent value becomes "-", which keeps "no duration reported" apart from a duration of zero;
// 12.5 becomes "12.5".
QString seconds(const std::optional<double>& value)
{
    return value ? QString::number(*value) : QStringLiteral("-");
}

// Gives each event one line, so that a test can compare a whole conversation, order included, as a
// QStringList. Changing a format here means changing the expected lines in the tests.
QString describe(const LiveEvent& event)
{
    if (const auto* started = std::get_if<LiveEvent::Started>(&event.event))
        return QStringLiteral("started ") + started->sessionID;
    // Only the byte count goes into the line; the sound itself is collected by EventLog, where a
    // test can compare it as a whole.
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
    // Reached when none of the checks above matched. std::get throws if the event holds some other
    // alternative, so a new kind of event needs its own branch above; inside EventLog that
    // exception would show up as a "failed: " line.
    return QStringLiteral("transport failed: ") + std::get<LiveEvent::TransportFailed>(event.event).sentence;
}

// Reads a session's events into lines, as they come or all at once later; "end" when the
// stream ended, "failed: " and the sentence when it failed.
class EventLog {
public:
    // With readNow false the stream is kept untouched until read() is called, which lets a test
    // play a reader that has stopped reading.
    explicit EventLog(async::Stream<LiveEvent> stream, bool readNow = true) : m_stream(std::move(stream))
    {
        if (readNow)
            read();
    }

    void read()
    {
        // The reading task is started and let go: it runs up to its first wait right here and then
        // continues from the event loop. It owns the stream from this point on.
        if (m_stream)
            readAll(std::move(*m_stream), m_state);
        // Empties the optional after the move, so a second read() does nothing instead of reading
        // a moved-from stream.
        m_stream.reset();
    }
    [[nodiscard]] bool ended() const { return m_state->ended; }
    // Waits for the final "end" or "failed: " line, after which the lines no longer change. Tests
    // that compare the full list call this first.
    [[nodiscard]] bool waitEnded() const
    {
        return waitUntil([this] { return m_state->ended; });
    }
    // Matches a complete line, not a part of one. Lines are appended in stream order, so once the
    // awaited line is there, those of earlier events are there too.
    [[nodiscard]] bool waitFor(const QString& line) const
    {
        return waitUntil([this, line] { return m_state->lines.contains(line); });
    }
    [[nodiscard]] const QStringList& lines() const { return m_state->lines; }
    [[nodiscard]] const QByteArray& audio() const { return m_state->audio; }

private:
    // Held through a shared pointer because the reading coroutine may still be suspended when its
    // EventLog is replaced, as happens when a test builds several sessions in a loop.
    struct State {
        QStringList lines;
        QByteArray audio;
        bool ended = false;
    };

    // Static, with both arguments taken by value: the coroutine frame then holds all it needs and
    // never reaches back into an EventLog that may be gone.
    static QCoro::Task<> readAll(async::Stream<LiveEvent> stream, std::shared_ptr<State> state)
    {
        try {
            // An empty optional is the regular end of the stream; a failed stream throws from
            // next() instead and lands in the handler below. Events queued before the failure are
            // logged first.
            while (const std::optional<LiveEvent> event = co_await stream.next()) {
                if (const auto* audio = std::get_if<LiveEvent::OutputAudio>(&event->event))
                    state->audio += audio->audio;
                state->lines.append(describe(*event));
            }
            state->lines.append(QStringLiteral("end"));
        } catch (const std::exception& failure) {
            state->lines.append(QStringLiteral("failed: ") + messageOf(failure));
        }
        // Set last, after the closing line was appended, so whoever sees ended as true also finds
        // that line in the list.
        state->ended = true;
    }

    std::optional<async::Stream<LiveEvent>> m_stream;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// How a start ended: "id " and the session id, or the error's code and sentence.
QString outcome(QCoro::Task<QString> start)
{
    try {
        // Runs the event loop until the task is done. The task may have finished long before; the
        // racing cases rely on this and read the result only after their steps.
        return QStringLiteral("id ") + runWithin(std::move(start));
    } catch (const LiveSessionError& error) {
        // Indexed by the numeric value of the error code, so the names must stand in the enum's
        // order. A code that is added or moved there needs the same change here.
        static const char* const names[] = {"rejected", "closedBeforeStart", "alreadyStarted", "startTimedOut", "eventsUnread"};
        return QString::fromLatin1(names[int(error.code())]) + QStringLiteral(": ") + error.errorDescription();
    } catch (const std::exception& other) {
        return QStringLiteral("other: ") + messageOf(other);
    }
}

// GoogleTest makes a new fixture object for each test, so clock, fake and logs start fresh. Within
// one test they are shared by all the sessions it makes.
class LiveVoiceSessionTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no session is started
    // against a fake that isn't listening.
    void SetUp() override { ASSERT_TRUE(fake.listen()); }

    void TearDown() override
    {
        // The session goes first, so that anything it logs while being destroyed is captured
        // before the lines are searched for the key.
        session.reset();
        for (const QString& line : logs.lines)
            EXPECT_FALSE(line.contains(kKey)) << line.toStdString();
    }

    void makeSession(const QUrl& url, bool readNow = true)
    {
        session = std::make_unique<LiveVoiceSession>(url, clock, kStartTimeout);
        // Takes the new session's stream before anything is started, so the log sees events from
        // the first one on. Assigning over the old pointers also destroys the session and log of
        // an earlier case.
        events = std::make_unique<EventLog>(session->events(), readNow);
    }
    void makeSession() { makeSession(fake.url()); }

    // Advances the clock and lets the event loop run what that woke.
    void advance(std::chrono::nanoseconds by)
    {
        clock.advance(by);
        // Two rounds, since a handler run in the first may post further work, such as resuming a
        // waiting coroutine, which the second can then pick up.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    // A session started against the fake, its answer checked.
    void startSession()
    {
        makeSession();
        ASSERT_EQ(outcome(session->start(config)), QStringLiteral("id sess_live_1"));
    }

    // Counts messages of every type, session.start included, so the first message after a start is
    // number 2. The test is "at least", so exact counts are checked separately with clientTypes().
    [[nodiscard]] bool waitForClientEvents(qsizetype count) const
    {
        return waitUntil([this, count] { return fake.clientEvents().size() >= count; });
    }
    [[nodiscard]] bool waitForClientClose() const
    {
        return waitUntil([this] { return fake.clientCloseCode().has_value(); });
    }

    // Declared first and therefore destroyed last, after the session whose output it captures. The
    // clock and the fake likewise outlive the session that uses them.
    tests::LogCapture logs{"com.quillmar.companion.live-voice"};
    ManualClock clock;
    FakeLiveVoiceService fake{kKey};
    // The voice, the instructions and the one earlier user message all turn up in the
    // session.start text that AWholeConversation compares; changing them here changes that text.
    // The key isn't part of that message.
    LiveSessionConfig config{kKey, QStringLiteral("cedar"), QStringLiteral("Be brief."),
                             {{GPTLiveStartupItem::Role::user, QStringLiteral("Earlier question")}}};
    std::unique_ptr<LiveVoiceSession> session;
    std::unique_ptr<EventLog> events;
};

// Follows one session from start to close and compares both directions in full: the events the
// reader saw and the message types the server got. Because whole lists are compared, an extra
// message fails the test just as a lost one does.
TEST_F(LiveVoiceSessionTest, AWholeConversation)
{
    const QByteArray question = FakeLiveVoiceService::spokenPcm(QStringLiteral("Is the build green yet?"));
    const QByteArray answer = FakeLiveVoiceService::spokenPcm(QStringLiteral("Yes, build forty two passed."));
    // At 4800 bytes for 100 ms, 24000 bytes are half a second of sound. The check stops the test
    // on an empty or cut-off clip, with which the comparisons below would prove little.
    ASSERT_GT(question.size(), 24000) << "espeak-ng and sox make the clips (scripts/install-deps)";
    ASSERT_GT(answer.size(), 24000);
    constexpr qsizetype kChunk = 4800;  // 100 ms

    startSession();
    EXPECT_EQ(fake.upgrades(), QStringList{QStringLiteral("accepted")});
    // Compared as text, which works because QJsonObject writes its keys in sorted order. value(0)
    // gives an empty string if nothing arrived, so that case fails the comparison without an
    // out-of-range access.
    EXPECT_EQ(QString::fromUtf8(fake.clientMessages().value(0)),
              QStringLiteral(R"({"event_id":"start","session":{"audio":{"format":{"rate":24000,"type":"audio/pcm"},)"
                             R"("output":{"voice":"cedar"}},"delegation":{"type":"client"},"input":[{"content":)"
                             R"([{"text":"Earlier question","type":"input_text"}],"role":"user","type":"message"}],)"
                             R"("instructions":"Be brief.","model":"gpt-live-1"},"type":"session.start"})"));

    qsizetype sentChunks = 0;
    // mid() shortens the last piece to what is left. A clip of 50000 bytes would go out as ten
    // pieces of 4800 and one of 2000, making sentChunks 11.
    for (qsizetype at = 0; at < question.size(); at += kChunk, ++sentChunks)
        session->sendAudio(question.mid(at, kChunk));
    // Empty audio must not become a message: the type list at the end allows exactly sentChunks
    // audio appends.
    session->sendAudio({});
    ASSERT_TRUE(waitForClientEvents(1 + sentChunks));
    EXPECT_EQ(fake.receivedAudio(), question);
    // Index 0 is session.start, so index 1 is the first piece of sound; 4800 bytes become 6400
    // Base64 characters.
    EXPECT_EQ(fake.clientEvents().value(1).value(u"audio").toString(), QString::fromLatin1(question.left(kChunk).toBase64()));

    fake.sendTranscript(true, QStringLiteral("Is the build"), 0, 900);
    fake.sendTranscript(true, QStringLiteral(" green yet?"), 900, 1800);
    // Of the next four messages only this one may reach the reader. A delegation for "server", one
    // without an id and a session.updated event are passed over, which the full comparison of
    // lines confirms later.
    fake.sendDelegation(QStringLiteral("del_1"), QStringLiteral("client"), 1800);
    fake.sendDelegation(QStringLiteral("del_2"), QStringLiteral("server"), 1850);
    fake.sendDelegation(QString(), QStringLiteral("client"), 1900);
    fake.sendEvent(QJsonObject{{QStringLiteral("type"), QStringLiteral("session.updated")}});
    ASSERT_TRUE(events->waitFor(QStringLiteral("delegation del_1")));

    session->appendThinking(QStringLiteral("Checking the last CI run"), QStringLiteral("del_1"));
    session->appendCommentary(QStringLiteral("Build #42 passed on main."), QStringLiteral("del_1"));
    session->appendInstructions(QStringLiteral("Keep it to one sentence."));
    // One start, sentChunks pieces of audio and three appends make 4 + sentChunks.
    ASSERT_TRUE(waitForClientEvents(4 + sentChunks));
    // Start is at index 0, audio at 1 to sentChunks and the thinking text right after it, so the
    // commentary sits at 2 + sentChunks.
    EXPECT_EQ(QString::fromUtf8(fake.clientMessages().value(2 + sentChunks)),
              QStringLiteral(R"({"content":"Build #42 passed on main.","delegation_id":"del_1","type":"session.commentary.append"})"));

    fake.sendAudio(answer, kChunk);
    fake.sendTranscript(false, QStringLiteral("Yes, build forty two passed."), 0, 1500);
    fake.sendUsage(12.5);
    // The usage event was sent last, so once it is logged the sound and the transcript before it
    // have been read too. Closing earlier could race with them.
    ASSERT_TRUE(events->waitFor(QStringLiteral("usage 12.5")));
    session->close();
    ASSERT_TRUE(events->waitEnded());

    QStringList expected{QStringLiteral("started sess_live_1"), QStringLiteral("user \"Is the build\" 0-900"),
                         QStringLiteral("user \" green yet?\" 900-1800"), QStringLiteral("delegation del_1")};
    // Repeats the fake's division of the answer: full chunks of 4800 bytes and one shorter line if
    // the size isn't a multiple of that.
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
    // 1000 is WebSocket's code for a normal closure: after session.closed the client shuts the
    // connection down in an orderly way.
    EXPECT_EQ(fake.clientCloseCode(), 1000);
    EXPECT_TRUE(session->isFinished());
}

// Covers the ways a server can turn down a start. Each must fail the start task and also put its
// event, then "end", on the stream. The first case echoes the key in the server's message and
// expects "[key]" in both places; the second shows that an error marked not fatal still ends a
// session that hasn't started.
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
        {"dropped", Reply::dropped(),
         QStringLiteral("rejected: The connection to OpenAI dropped: The remote host closed the connection"),
         {QStringLiteral("transport failed: The connection to OpenAI dropped: The remote host closed the connection"),
          QStringLiteral("end")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.setStartReply(c.reply);
        makeSession();
        EXPECT_EQ(outcome(session->start(config)), c.outcome);
        ASSERT_TRUE(events->waitEnded());
        EXPECT_EQ(events->lines(), c.lines);
        // A dropped connection is cut by the fake itself, so there is no client close code to wait
        // for in that case.
        if (c.reply.mode != FakeLiveVoiceService::OnStart::drop) {
            ASSERT_TRUE(waitForClientClose());
            EXPECT_EQ(fake.clientCloseCode(), 1000);
        }
        // Time passing later completes nothing a second time.
        clock.advance(kStartTimeout + 1s);
        QCoreApplication::processEvents();
        EXPECT_EQ(events->lines(), c.lines);
    }
}

// Pins the time-out to its exact moment: still waiting at 9.999 s, finished at 10 s. A time-out is
// told through the start task alone, so the stream holds no error event, just its end.
TEST_F(LiveVoiceSessionTest, AStartNobodyAnswersTimesOut)
{
    fake.setStartReply(FakeLiveVoiceService::StartReply::stalled());
    makeSession();
    // The task is kept instead of awaited, so that the clock can be moved while the start is
    // pending.
    auto starting = session->start(config);
    // The clock doesn't move by itself, so the test can wait here for the connection and the start
    // message without using up any of the time-out.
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
    // No session.close goes out on a time-out; the socket is just closed with 1000.
    EXPECT_EQ(fake.clientTypes(), QStringList{QStringLiteral("session.start")});
}

TEST_F(LiveVoiceSessionTest, TheUpgradeCarriesTheKeyAndTheUserAgent)
{
    // Differs from the key the fake was built with, so the fake answers the upgrade with 401 and
    // no WebSocket comes about. The start message is sent only over an open connection, hence the
    // empty list of client events below.
    config.apiKey = QStringLiteral("sk-someone-else");
    makeSession();
    const QString sentence =
        QStringLiteral("The connection to OpenAI dropped: Unhandled http status code: 401 (Unauthorized).");
    EXPECT_EQ(outcome(session->start(config)), QStringLiteral("rejected: ") + sentence);
    ASSERT_TRUE(events->waitEnded());
    EXPECT_EQ(events->lines(), QStringList({QStringLiteral("transport failed: ") + sentence, QStringLiteral("end")}));
    EXPECT_EQ(fake.upgrades(), QStringList{QStringLiteral("refused: authorization")});
    EXPECT_TRUE(fake.clientEvents().isEmpty());
}

// Tries addresses that must be refused before any connection is made: web schemes, plain ws to
// another host by name or number, a host name that merely begins like the loopback address, a
// missing host and a missing scheme. A check on the beginning of the host text alone would let the
// fifth one through.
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
        // A refused address puts no event on the stream; the sentence travels only in the start's
        // error.
        EXPECT_EQ(events->lines(), QStringList{QStringLiteral("end")});
        EXPECT_TRUE(session->isFinished());
    }
    // Two of the addresses carry the fake's own port, one of them on the loopback address, so an
    // attempt there would have been recorded.
    EXPECT_TRUE(fake.upgrades().isEmpty());
    // "localhost" is this computer.
    QUrl local = fake.url();
    local.setHost(QStringLiteral("localhost"));
    makeSession(local);
    EXPECT_EQ(outcome(session->start(config)), QStringLiteral("id sess_live_1"));
}

// A session object serves one conversation. A second start while it runs fails without disturbing
// it, and a start after the end fails too; the single upgrade and single session.start show that
// neither touched the network.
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
    // Closing before the start is a no-op and doesn't use the session up: the start below still
    // succeeds.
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
    // Gives a wrongly sent late message a further chance to arrive before the types are compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(fake.clientTypes(), QStringList({QStringLiteral("session.start"), QStringLiteral("session.close")}));
    EXPECT_EQ(events->lines(),
              QStringList({QStringLiteral("started sess_live_1"), QStringLiteral("closed \"close_requested\" 42.5"),
                           QStringLiteral("end")}));
}

// The grace is how long a session waits for session.closed after close(). Until it runs out the
// session counts as unfinished and still sends: audio and commentary go out after session.close.
// When it does, the stream ends without a closed event, as the server never confirmed one.
TEST_F(LiveVoiceSessionTest, ACloseTheServerIgnoresEndsAfterTheGrace)
{
    fake.setAnswersClose(false);
    startSession();
    session->close();
    session->sendAudio("still");
    session->appendCommentary(QStringLiteral("still"), std::nullopt);
    // Start, close, audio and commentary make four. They must have arrived before the clock moves,
    // or the end of the grace could overtake them.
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
    // What the connection does after the end reports nothing.
    fake.dropConnection();
    advance(1s);
    EXPECT_EQ(events->lines(), QStringList({QStringLiteral("started sess_live_1"), QStringLiteral("end")}));
}

// The counterpart to the start failures: once running, an error that isn't fatal is reported and
// the session goes on, so "still here" is read. After the fatal one the stream ends, and the
// transcript sent behind it is not reported.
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

// What counts is whether session.closed came, not how the socket ended: even a close frame with
// the normal code 1000 gives a transport failure. Its sentence leaves the code out, while 4000 is
// named together with its reason.
TEST_F(LiveVoiceSessionTest, AConnectionThatEndsWithoutSessionClosedIsAFailure)
{
    const struct {
        const char* name;
        std::function<void(FakeLiveVoiceService&)> end;
        QString sentence;
    } cases[] = {
        {"close frame with a code", [](FakeLiveVoiceService& f) { f.closeWith(4000, QStringLiteral("maintenance")); },
         QStringLiteral("The connection to OpenAI dropped: the connection was closed with code 4000: maintenance.")},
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

// A message that can't be used is dropped by itself. An empty transcript delta is kept as an
// event, though, while an empty audio delta is not.
TEST_F(LiveVoiceSessionTest, MalformedServerMessagesAreDroppedAndTheSessionGoesOn)
{
    startSession();
    for (const char* text : {"{not json", "[1,2]", "42", R"({"type":5})", R"({"delta":"no type"})"})
        fake.sendText(QString::fromUtf8(text));
    // The length is given because the third byte is zero and would otherwise end the string: three
    // raw bytes and the seven letters of "garbage" make 10.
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
    // This was sent last, so when it shows up all the messages before it have been dealt with and
    // both the lines and the log can be counted.
    ASSERT_TRUE(events->waitFor(QStringLiteral("assistant \"ok\" 10-20")));
    EXPECT_FALSE(session->isFinished());
    EXPECT_EQ(events->lines(), QStringList({QStringLiteral("started sess_live_1"), QStringLiteral("user \"binary\" 5-9"),
                                            QStringLiteral("assistant \"\" 10-10"), QStringLiteral("assistant \"ok\" 10-20")}));
    // Five from the text loop and one from the binary garbage. Unknown but well-formed types, such
    // as session.frobnicated, don't count here.
    EXPECT_EQ(logs.lines.filter(QStringLiteral("no JSON object with a string type")).size(), 6);
    EXPECT_EQ(logs.lines.filter(QStringLiteral("audio delta that is empty or not Base64")).size(), 2);
}

TEST_F(LiveVoiceSessionTest, AMessageOverTheSizeLimitEndsTheSession)
{
    startSession();
    // Just within the limit: read and ignored.
    const QString frame = QStringLiteral(R"({"type":"info","message":""})");
    fake.sendText(QStringLiteral(R"({"type":"info","message":")") +
                  QString(LiveVoiceSession::kMaxMessageBytes - frame.size(), u'x') + QStringLiteral(R"("})"));
    fake.sendTranscript(true, QStringLiteral("fits"), 0, 1);
    ASSERT_TRUE(events->waitFor(QStringLiteral("user \"fits\" 0-1")));
    // One byte more: the socket refuses it and closes.
    fake.sendText(QStringLiteral(R"({"type":"info","message":")") +
                  QString(LiveVoiceSession::kMaxMessageBytes - frame.size() + 1, u'x') + QStringLiteral(R"("})"));
    ASSERT_TRUE(events->waitEnded());
    EXPECT_EQ(events->lines(),
              QStringList({QStringLiteral("started sess_live_1"), QStringLiteral("user \"fits\" 0-1"),
                           QStringLiteral("transport failed: The connection to OpenAI dropped: the connection was closed "
                                          "with code 1009: Received message is too big."),
                           QStringLiteral("end")}));
}

// Lets two or three endings meet in one session and checks that the first one settles both the
// start's outcome and the stream. Whatever comes later, be it a close frame, the grace or the
// time-out, must add no line and change no result.
TEST_F(LiveVoiceSessionTest, EndingsThatRaceFinishOnce)
{
    using Reply = FakeLiveVoiceService::StartReply;
    const QString started = QStringLiteral("started sess_live_1");
    const QString dropped =
        QStringLiteral("transport failed: The connection to OpenAI dropped: The remote host closed the connection");
    const QString end = QStringLiteral("end");
    const struct {
        const char* name;
        Reply reply;
        // Run once the start was sent; the start's outcome is read after them.
        std::function<void()> steps;
        QString outcome;
        QStringList lines;
    } cases[] = {
        {"session.closed, then a close frame", Reply::answered(QStringLiteral("sess_live_1")),
         [&] {
             // Waiting for the start's event first makes sure that the ending under test hits a
             // running session. The steps look up session and events through the fixture when they
             // run, so they act on the session made for their own case.
             ASSERT_TRUE(events->waitFor(started));
             fake.sendClosed(QStringLiteral("remote_hangup"), 3);
             fake.closeWith(1011, QStringLiteral("bye"));
         },
         QStringLiteral("id sess_live_1"), {started, QStringLiteral("closed \"remote_hangup\" 3"), end}},
        // (A connection cut at once may lose what was sent just before, so these end with a frame.)
        {"a fatal error, then a close frame", Reply::answered(QStringLiteral("sess_live_1")),
         [&] {
             ASSERT_TRUE(events->waitFor(started));
             fake.sendError(QStringLiteral("account_deactivated"), QStringLiteral("Gone."));
             fake.closeWith(1011, QStringLiteral("account"));
         },
         QStringLiteral("id sess_live_1"), {started, QStringLiteral("error account_deactivated \"Gone.\" fatal"), end}},
        {"session.closed while a local close is on its way", Reply::answered(QStringLiteral("sess_live_1")),
         [&] {
             ASSERT_TRUE(events->waitFor(started));
             fake.sendClosed(QStringLiteral("expired"), std::nullopt);
             // The server's session.closed is already on its way when the local close is asked
             // for; the reader must get the server's reason "expired", and the grace must then
             // find nothing left to end.
             session->close();
             ASSERT_TRUE(events->waitEnded());
             advance(LiveVoiceSession::kCloseGrace);
         },
         QStringLiteral("id sess_live_1"), {started, QStringLiteral("closed \"expired\" -"), end}},
        {"a local close answered, then the grace", Reply::answered(QStringLiteral("sess_live_1")),
         [&] {
             ASSERT_TRUE(events->waitFor(started));
             session->close();
             ASSERT_TRUE(events->waitEnded());
             advance(LiveVoiceSession::kCloseGrace);
         },
         QStringLiteral("id sess_live_1"), {started, QStringLiteral("closed \"close_requested\" 42.5"), end}},
        {"a local close, then a dropped connection, then the grace", Reply::answered(QStringLiteral("sess_live_1")),
         [&] {
             // Without this the fake would answer the close with session.closed, and the drop
             // would come too late to matter. The loop below switches answering on again for each
             // case.
             fake.setAnswersClose(false);
             ASSERT_TRUE(events->waitFor(started));
             session->close();
             ASSERT_TRUE(waitForClientEvents(2));
             fake.dropConnection();
             ASSERT_TRUE(events->waitEnded());
             advance(LiveVoiceSession::kCloseGrace);
         },
         QStringLiteral("id sess_live_1"), {started, dropped, end}},
        {"a local close during the start, then the grace, then the time-out", Reply::stalled(),
         [&] {
             session->close();
             // Start and close: a close() during the start is sent to the server too.
             ASSERT_TRUE(waitForClientEvents(2));
             advance(LiveVoiceSession::kCloseGrace);
             ASSERT_TRUE(events->waitEnded());
             // Together with the grace above this brings the clock to exactly kStartTimeout. The
             // stream has already ended by then, and the start still reports a time-out.
             advance(kStartTimeout - LiveVoiceSession::kCloseGrace);
         },
         QStringLiteral("startTimedOut: OpenAI didn't answer in time."), {end}},
        {"the time-out, then the server's answer", Reply::stalled(),
         [&] {
             advance(kStartTimeout);
             fake.sendEvent(QJsonObject{{QStringLiteral("type"), QStringLiteral("session.started")}});
             fake.dropConnection();
         },
         QStringLiteral("startTimedOut: OpenAI didn't answer in time."), {end}},
        {"a dropped connection during the start, then the time-out", Reply::dropped(),
         [&] {
             ASSERT_TRUE(events->waitEnded());
             advance(kStartTimeout);
         },
         QStringLiteral("rejected: The connection to OpenAI dropped: The remote host closed the connection"),
         {dropped, end}},
        {"an error during the start, then a local close and the time-out",
         Reply::failed(QStringLiteral("invalid_api_key"), QStringLiteral("No.")),
         [&] {
             ASSERT_TRUE(events->waitEnded());
             session->close();
             advance(kStartTimeout);
         },
         QStringLiteral("rejected: No."), {QStringLiteral("error invalid_api_key \"No.\" fatal"), end}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.setStartReply(c.reply);
        fake.setAnswersClose(true);
        makeSession();
        auto starting = session->start(config);
        // The start message must have reached the fake before the steps run, since they send on
        // that connection or move the clock.
        ASSERT_TRUE(waitForClientEvents(1));
        c.steps();
        EXPECT_EQ(outcome(std::move(starting)), c.outcome);
        ASSERT_TRUE(events->waitEnded());
        EXPECT_EQ(events->lines(), c.lines);
        EXPECT_TRUE(session->isFinished());
        // Cuts whatever connection the case left behind before the next session connects to the
        // same fake.
        fake.dropConnection();
    }
}

// The close frame is sent and the clock moved with no turn of the event loop in between, so either
// ending may win. Both orders are accepted, but the start's error and the stream must tell the
// same one: a rejected start goes with a transport failure, a timed-out start with a bare "end".
TEST_F(LiveVoiceSessionTest, ATimeOutAndACloseFrameInOneTurnFinishOnceEitherWay)
{
    fake.setStartReply(FakeLiveVoiceService::StartReply::stalled());
    makeSession();
    auto starting = session->start(config);
    ASSERT_TRUE(waitForClientEvents(1));
    fake.closeWith(4001, QStringLiteral("shutting down"));
    clock.advance(kStartTimeout);
    const QString result = outcome(std::move(starting));
    ASSERT_TRUE(events->waitEnded());
    const QString closed =
        QStringLiteral("The connection to OpenAI dropped: the connection was closed with code 4001: shutting down.");
    if (result == QStringLiteral("rejected: ") + closed)
        EXPECT_EQ(events->lines(), QStringList({QStringLiteral("transport failed: ") + closed, QStringLiteral("end")}));
    else {
        EXPECT_EQ(result, QStringLiteral("startTimedOut: OpenAI didn't answer in time."));
        EXPECT_EQ(events->lines(), QStringList{QStringLiteral("end")});
    }
}

// The start task and the event log both outlive the session here. Destroying it must complete the
// waiting task with an error and end the stream, or whoever awaits them would hang, and it must
// still close the socket normally.
TEST_F(LiveVoiceSessionTest, ASessionLetGoDuringItsStartFailsTheStart)
{
    fake.setStartReply(FakeLiveVoiceService::StartReply::stalled());
    makeSession();
    auto starting = session->start(config);
    ASSERT_TRUE(waitForClientEvents(1));
    session.reset();
    EXPECT_EQ(outcome(std::move(starting)), QStringLiteral("closedBeforeStart: Conversation ended."));
    ASSERT_TRUE(events->waitEnded());
    EXPECT_EQ(events->lines(), QStringList{QStringLiteral("end")});
    ASSERT_TRUE(waitForClientClose());
    EXPECT_EQ(fake.clientCloseCode(), 1000);
}

// Nobody reads the stream, so the session has to end itself at 4096 unread events. The fake sends
// ten transcripts more than that bound. Those that fitted must still be handed out before the
// stream fails.
TEST_F(LiveVoiceSessionTest, AReaderThatStopsReadingEndsTheSessionAtTheEventBound)
{
    makeSession(fake.url(), false);
    ASSERT_EQ(outcome(session->start(config)), QStringLiteral("id sess_live_1"));
    for (int i = 0; i < LiveVoiceSession::kMaxUnreadEvents + 10; ++i)
        fake.sendTranscript(false, QStringLiteral("w"), i, i + 1);
    ASSERT_TRUE(waitUntil([this] { return session->isFinished(); }));
    ASSERT_TRUE(waitForClientClose());
    EXPECT_EQ(fake.clientCloseCode(), 1000);

    events->read();
    ASSERT_TRUE(events->waitEnded());
    // The started event and 4095 transcripts fill the bound of 4096; the extra line is the
    // failure. At index 4095 stands the transcript with i = 4094, hence "4094-4095".
    ASSERT_EQ(events->lines().size(), LiveVoiceSession::kMaxUnreadEvents + 1);
    EXPECT_EQ(events->lines().first(), QStringLiteral("started sess_live_1"));
    EXPECT_EQ(events->lines().at(LiveVoiceSession::kMaxUnreadEvents - 1), QStringLiteral("assistant \"w\" 4094-4095"));
    EXPECT_EQ(events->lines().last(),
              QStringLiteral("failed: The live conversation ended: its sound and text weren't taken in time."));
    EXPECT_EQ(logs.lines.filter(QStringLiteral("events: 4096 events of")).size(), 1);
}

// The same protection counted in bytes: a few large audio events reach this bound long before 4096
// events are unread.
TEST_F(LiveVoiceSessionTest, AReaderThatStopsReadingEndsTheSessionAtTheByteBound)
{
    makeSession(fake.url(), false);
    ASSERT_EQ(outcome(session->start(config)), QStringLiteral("id sess_live_1"));
    const QByteArray second(1024 * 1024, '\x11');
    // Each delta is one message of about 1.4 MiB; the sixteenth goes past 16 MiB unread.
    for (int i = 0; i < 20; ++i)
        fake.sendAudio(second, second.size());
    ASSERT_TRUE(waitUntil([this] { return session->isFinished(); }));

    events->read();
    ASSERT_TRUE(events->waitEnded());
    QStringList expected{QStringLiteral("started sess_live_1")};
    // Twenty were sent, but fifteen are handed out: the sixteenth goes over the bound and isn't
    // delivered.
    for (int i = 0; i < 15; ++i)
        expected.append(QStringLiteral("audio 1048576"));
    expected.append(QStringLiteral("failed: The live conversation ended: its sound and text weren't taken in time."));
    EXPECT_EQ(events->lines(), expected);
}

// The bounds apply to what is unread at one time, not to the total. Three times 4096 transcripts,
// 12288 in all, pass through, and the last one runs from 12287 to 12288.
TEST_F(LiveVoiceSessionTest, AReaderThatKeepsUpIsNeverCutOff)
{
    startSession();
    for (int i = 0; i < 3 * LiveVoiceSession::kMaxUnreadEvents; ++i)
        fake.sendTranscript(true, QStringLiteral("x"), i, i + 1);
    ASSERT_TRUE(events->waitFor(QStringLiteral("user \"x\" 12287-12288")));
    EXPECT_FALSE(session->isFinished());
}

} // namespace
} // namespace quillmar::voice

#pragma once
// One realtime voice conversation with the model provider's live voice service over a
// WebSocket. Its callers never see the wire: they start it, stream microphone audio in, feed
// the model commentary, thinking and instructions, and read one stream of `LiveEvent`s.
//
// One ending, whatever happens (a polite close, the server closing, a fatal error, a lost
// connection, a start that never completes): the event stream finishes exactly once, a pending
// start completes exactly once, and the socket is closed with 1000.
//
// - The API key goes only into the bearer token of the connection request, and only over
//   "wss" (plain "ws" only to this computer); it is never logged, and any sentence from the
//   server that repeats it is shown with the key cut out.
// - Server messages are outside input: one over 8 MiB is refused by the socket, which then
//   closes; one that is no JSON object with a string "type" is dropped with a log line.
// - Events the consumer has not read are bounded (`kMaxUnreadEvents`, `kMaxUnreadBytes`):
//   past either, the session ends and the stream fails with `LiveSessionError::eventsUnread`
//   after the events already in it.
//
// Thread: the thread that made it (the main thread); the socket, the time-outs and the close
// grace run there, on the injected clock.

#include "QuillmarVoice/Live/GPTLiveClientEvent.h"
#include "QuillmarVoice/Live/LiveSessionError.h"
#include "QuillmarVoice/Live/LiveVoiceTransport.h"

#include "QuillmarCore/Async/ClockTimer.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <deque>
#include <optional>

class QWebSocket;

namespace quillmar {
class Clock;
}

namespace quillmar::voice {

struct GPTLiveServerEvent;

class LiveVoiceSession final : public QObject, public LiveVoiceTransport {
public:
    static constexpr qint64 kMaxMessageBytes = 8 * 1024 * 1024;
    static constexpr qsizetype kMaxUnreadEvents = 4096;
    // Counted over audio bytes and text (two bytes a UTF-16 unit), 64 more for each event.
    static constexpr qsizetype kMaxUnreadBytes = 16 * 1024 * 1024;
    static constexpr std::chrono::seconds kCloseGrace{2};

    // Nothing is opened or sent until `start`. `endpoint` is the whole address of the
    // service's live sessions.
    LiveVoiceSession(QUrl endpoint, const Clock& clock, std::chrono::nanoseconds startTimeout, QObject* parent = nullptr);
    ~LiveVoiceSession() override;

    // The event stream, handed over once (a later call gives a stream that ends at once); it
    // outlives the session.
    [[nodiscard]] async::Stream<LiveEvent> events() override { return std::move(m_events); }
    // Opens the connection, sends the session start and returns the server's session id once
    // it confirms. Throws `LiveSessionError`: `alreadyStarted` while connected,
    // `closedBeforeStart` once ended, `rejected` for an address it won't send the key to
    // (before anything is sent), a server error or a transport failure, `closedBeforeStart`
    // when the server closes first, `startTimedOut` after the start time-out.
    [[nodiscard]] QCoro::Task<QString> start(LiveSessionConfig config) override;
    // None of these fails or blocks: before start and after the end they do nothing; a failed
    // send ends the session with `transportFailed`.
    void sendAudio(const QByteArray& audio) override;
    void appendCommentary(const QString& text, const std::optional<QString>& delegationID) override;
    void appendThinking(const QString& text, const std::optional<QString>& delegationID) override;
    void appendInstructions(const QString& text) override;
    // Asks the server to end the session; it ends here `kCloseGrace` later at the latest.
    void close() override;

    [[nodiscard]] bool isFinished() const { return m_finished; }

private:
    LiveVoiceSession(std::pair<async::Stream<LiveEvent>, async::StreamWriter<LiveEvent>> events, QUrl endpoint,
                     const Clock& clock, std::chrono::nanoseconds startTimeout, QObject* parent);

    void open(const QString& apiKey);
    void send(const GPTLiveClientEvent& event, const std::optional<QString>& eventID = std::nullopt);
    void transmit(const QString& text);
    void onConnected();
    void onSocketError();
    void onDisconnected();
    void receive(const QByteArray& message);
    void handle(const GPTLiveServerEvent& event);
    void yieldEvent(LiveEvent event);
    void fail(const QString& sentence);
    void completeStart(const QString& sessionID);
    void failStart(const LiveSessionError& error);
    void onStartTimeout();
    void teardown(std::exception_ptr streamFailure = nullptr);
    [[nodiscard]] QString redacted(QString text) const;

    QUrl m_endpoint;
    std::chrono::nanoseconds m_startTimeout;
    async::Stream<LiveEvent> m_events;
    async::StreamWriter<LiveEvent> m_sink;
    QPointer<QWebSocket> m_socket;
    bool m_connected = false;
    // Messages sent before the socket opened, in call order.
    QStringList m_outbox;
    // Present while a start waits for the server's answer.
    std::optional<async::StreamWriter<QString>> m_startReply;
    bool m_opened = false;
    bool m_finished = false;
    // Kept only to cut it out of the server's sentences.
    QString m_apiKey;
    async::ClockTimer m_startTimer;
    async::ClockTimer m_graceTimer;
    // Sizes of the events yielded and not yet read, oldest first.
    std::deque<qsizetype> m_unread;
    qsizetype m_unreadBytes = 0;
};

} // namespace quillmar::voice

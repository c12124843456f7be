#pragma once
// A loopback stand-in for the model provider's live voice service, which is a cloud API that
// cannot run here: a WebSocket server on 127.0.0.1 (any free port) that speaks the live voice
// wire as the client expects it, so the session under test runs its real client.
//
// - The upgrade is checked before the WebSocket handshake: the path "/v1/live/sessions", the
//   header "Authorization: Bearer <key>" and the user agent "Quillmar iOS"; anything else is
//   answered "401 Unauthorized" and recorded in `upgrades`.
// - "session.start" is answered as the test said (`setStartReply`): "session.started", an
//   "error", a "session.closed", a dropped connection, or nothing at all.
// - "session.close" is answered with "session.closed" (reason "close_requested") unless told
//   otherwise.
// - The test streams the rest itself (audio, transcripts, delegations, usage, errors, garbage,
//   a close with a code, a dropped connection) on the latest connection.
// - Every client message is recorded, and the input audio decoded and joined.
//
// Thread: the thread that made it; the test's event loop drives it.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QUrl>
#include <QWebSocketServer>

#include <optional>

class QTcpSocket;
class QWebSocket;

namespace quillmar::tests {

class FakeLiveVoiceService : public QObject {
public:
    enum class OnStart { answer, stall, error, close, drop };
    struct StartReply {
        OnStart mode = OnStart::answer;
        QString sessionID = QStringLiteral("sess_live_1");
        // answer: sent as "expires_at" of the session.
        qint64 expiresAt = 1'900'000'000;
        // error: the members of the "error" object.
        QString code;
        QString message;
        QString type;
        // close: the reason of "session.closed".
        QString reason;

        [[nodiscard]] static StartReply answered(QString sessionID);
        [[nodiscard]] static StartReply stalled();
        [[nodiscard]] static StartReply failed(QString code, QString message, QString type = {});
        [[nodiscard]] static StartReply closed(QString reason);
        [[nodiscard]] static StartReply dropped();
    };

    explicit FakeLiveVoiceService(QString apiKey, QObject* parent = nullptr);
    ~FakeLiveVoiceService() override;

    [[nodiscard]] bool listen();
    // ws://127.0.0.1:<port>/v1/live/sessions
    [[nodiscard]] QUrl url() const;

    void setStartReply(StartReply reply) { m_startReply = std::move(reply); }
    void setAnswersClose(bool answers) { m_answersClose = answers; }

    // On the latest connection; nothing without one.
    void sendEvent(const QJsonObject& event);
    void sendText(const QString& text);
    void sendBinary(const QByteArray& bytes);
    // "session.output_audio.delta" events of at most `chunkBytes` of audio each.
    void sendAudio(const QByteArray& audio, qsizetype chunkBytes);
    void sendTranscript(bool input, const QString& delta, qint64 startMs, qint64 endMs);
    void sendDelegation(const QString& id, const QString& target, qint64 offsetMs);
    void sendUsage(double seconds);
    void sendClosed(const QString& reason, std::optional<double> seconds);
    void sendError(const QString& code, const QString& message, const QString& type = {});
    void closeWith(int code, const QString& reason);
    // Cuts the TCP connection without a closing handshake.
    void dropConnection();

    // Every client message, in arrival order, as sent and as parsed (an empty object for one
    // that is no JSON object).
    [[nodiscard]] const QList<QByteArray>& clientMessages() const { return m_messages; }
    [[nodiscard]] const QList<QJsonObject>& clientEvents() const { return m_events; }
    [[nodiscard]] QStringList clientTypes() const;
    [[nodiscard]] const QByteArray& receivedAudio() const { return m_audio; }
    // One line per upgrade: "accepted", or "refused: " and the first thing wrong.
    [[nodiscard]] const QStringList& upgrades() const { return m_upgrades; }
    // The close code of the latest connection's client, once it closed; -1 for a connection
    // that ended without a close frame.
    [[nodiscard]] std::optional<int> clientCloseCode() const { return m_clientCloseCode; }
    [[nodiscard]] bool connected() const;

    // A spoken clip as raw PCM (24 kHz, signed 16-bit little-endian, mono): espeak-ng speaks
    // `text` and sox converts it. Empty when either program is missing or fails.
    [[nodiscard]] static QByteArray spokenPcm(const QString& text);

private:
    void onTcpConnection();
    void inspectUpgrade(QTcpSocket* tcp);
    void onWebSocket();
    void onMessage(const QByteArray& message);
    void answerStart();

    QString m_apiKey;
    QTcpServer m_tcp;
    QWebSocketServer m_server;
    QPointer<QWebSocket> m_socket;
    StartReply m_startReply;
    bool m_answersClose = true;
    QList<QByteArray> m_messages;
    QList<QJsonObject> m_events;
    QByteArray m_audio;
    QStringList m_upgrades;
    std::optional<int> m_clientCloseCode;
};

} // namespace quillmar::tests

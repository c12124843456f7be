#pragma once
// A relay on 127.0.0.1 for the relay clients' tests, built from what the clients expect of
// the service:
// - pairing-agent rooms ("/agents/pairing-agent/<token>?device=…&platform=…") route each
//   frame by its "to" to the member with that device id, holding frames for an absent member
//   until their "expiresAt" (at most 256 per member);
// - worker-channel rooms ("/agents/worker-channel-agent/<channel>?role=…") pass wire frames
//   between the worker and its holder, hold a bounded number for an absent side, drop the
//   oldest past it and report {"control":"status","buffered":…,"dropped":…} on arrival;
// - "/health" on the same port answers a set status (the request line is read first; an
//   upgrade goes to the WebSocket server);
// - scripted drops, injected raw texts, and a record of every text and close code received.
//
// Thread: the test's main thread.

#include <QHash>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class QSslCertificate;
class QSslKey;
class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace quillmar::relay::testing {

class TestRelay final : public QObject {
    Q_OBJECT

public:
    static constexpr int kMaxHeldPerMember = 256;

    explicit TestRelay(qsizetype channelHold = 8, QObject* parent = nullptr);
    ~TestRelay() override;

    // Listens on 127.0.0.1, port 0; the port.
    quint16 start();
    // The same over TLS with this certificate and key ("/health" is not served then).
    quint16 startSecure(const QSslCertificate& certificate, const QSslKey& key);
    // ws://127.0.0.1:<port>, or wss://localhost:<port> when secure.
    [[nodiscard]] QUrl url() const;
    void setHealthStatus(int status) { m_healthStatus = status; }

    // Every text received from any client, in order, and every close code they sent.
    [[nodiscard]] const QStringList& texts() const { return m_texts; }
    [[nodiscard]] const QList<int>& closeCodes() const { return m_closeCodes; }
    [[nodiscard]] int connectionsAccepted() const { return m_accepted; }
    [[nodiscard]] int openConnections() const;

    // Sends a text as it is to the pairing room's member with that device id, or to the
    // channel room's member of that role; false when there is none.
    bool injectToDevice(const QString& token, const QString& deviceID, const QString& text);
    bool injectBinaryToDevice(const QString& token, const QString& deviceID, const QByteArray& bytes);
    bool injectToChannel(const QString& channel, const QString& role, const QString& text);
    // Drops every connection without a closing handshake.
    void dropAll();

    // Runs the event loop until `condition` holds; whether it did within the time. The default
    // is a ceiling that only ends a hung test.
    static bool waitFor(const std::function<bool()>& condition, int milliseconds = 60000);

private:
    struct Member {
        QWebSocket* socket = nullptr;
        bool pairing = false;
        QString room;
        // The device id (pairing rooms) or the role (channel rooms).
        QString name;
    };
    struct Held {
        QString text;
        qint64 expiresAt = 0;
    };

    void onTcpConnection();
    void onWebSocket();
    void adopt(QWebSocket* socket);
    void onText(QWebSocket* socket, const QString& text);
    void deliverHeld(const Member& member);
    QWebSocket* find(bool pairing, const QString& room, const QString& name) const;

    QTcpServer* m_tcp = nullptr;
    QWebSocketServer* m_server = nullptr;
    QWebSocketServer* m_secureServer = nullptr;
    qsizetype m_channelHold;
    int m_healthStatus = 200;
    int m_accepted = 0;
    QHash<QWebSocket*, Member> m_members;
    // Pairing: "room\nDEVICE" → held frames; channel: "room\nrole-side" → held frames.
    QHash<QString, QList<Held>> m_held;
    QHash<QString, qint64> m_dropped;
    QStringList m_texts;
    QList<int> m_closeCodes;
};

} // namespace quillmar::relay::testing

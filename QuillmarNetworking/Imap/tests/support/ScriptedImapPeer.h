#pragma once
// A scripted IMAP server over TLS on 127.0.0.1, for the answers a real server cannot be made
// to give: each command name ("LOGIN", "STATUS", "SELECT", "UID FETCH", "LOGOUT") has a
// scripted reply in which "$TAG" stands for the command's tag, optionally followed by closing
// the connection. Unscripted commands get BAD; LOGIN and LOGOUT answer OK unless scripted.
// Everything the client sends is recorded.
// Runs on the thread that made it.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>

class QSslSocket;

namespace quillmar::imap::testing {

class ScriptedImapPeer : public QTcpServer {
public:
    ScriptedImapPeer(QSslCertificate certificate, QSslKey key);
    ~ScriptedImapPeer() override;

    // Listens on a free loopback port; false when it cannot.
    bool start();
    [[nodiscard]] quint16 port() const { return serverPort(); }

    void setGreeting(QByteArray greeting) { m_greeting = std::move(greeting); }
    // The reply to every later `command`; `close` ends the connection after it.
    void script(const QByteArray& command, QByteArray reply, bool close = false);

    // The lines received (literals joined in), in order, over every connection.
    [[nodiscard]] const QList<QByteArray>& received() const { return m_received; }
    [[nodiscard]] QList<QByteArray> commands() const;
    [[nodiscard]] int connections() const { return m_connections; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    struct Reply {
        QByteArray bytes;
        bool close = false;
    };
    struct Session;

    void readFrom(Session* session);
    void answer(Session* session, const QByteArray& line);

    QSslCertificate m_certificate;
    QSslKey m_key;
    QByteArray m_greeting = "* OK scripted IMAP ready\r\n";
    QHash<QByteArray, Reply> m_replies;
    QList<QByteArray> m_received;
    QList<Session*> m_sessions;
    int m_connections = 0;
};

} // namespace quillmar::imap::testing

#pragma once
// A scripted SMTP server on 127.0.0.1 for the tests of the SMTP client and its callers: TLS
// from the first byte, STARTTLS offered, or a plain listener that offers none; a sign-in
// accepted for one user and password (PLAIN or LOGIN, as offered), recipients it refuses, or
// silence after the connection. Every line the client sends (credentials included, so a test
// can see they never went in the clear) and every message it accepts are recorded.
// Runs on the thread that made it.

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>

namespace quillmar::smtp::testing {

class ScriptedSmtpPeer : public QTcpServer {
public:
    enum class Security { implicitTls, startTls, plainOnly };

    struct Message {
        QByteArray from;
        QList<QByteArray> to;
        // What followed DATA, without the final ".", dot-stuffing undone.
        QByteArray data;
        // MAIL FROM asked for SMTPUTF8.
        bool smtpUtf8 = false;
    };

    ScriptedSmtpPeer(QSslCertificate certificate, QSslKey key, Security security);
    ~ScriptedSmtpPeer() override;

    // Listens on a free loopback port; false when it cannot.
    bool start();
    [[nodiscard]] quint16 port() const { return serverPort(); }

    // The sign-in it accepts; anything else gets 535.
    QByteArray user = "ada@example.org";
    QByteArray password = "app pass word";
    // The mechanisms EHLO offers after TLS.
    QByteArray mechanisms = "PLAIN LOGIN";
    QSet<QByteArray> refusedRecipients;
    // Accepts the connection and never says anything.
    bool silent = false;
    // False: a sink that takes mail without a sign-in (a relay host).
    bool requireSignIn = true;
    // EHLO offers SMTPUTF8 and MAIL FROM takes its parameter; otherwise any parameter is refused.
    bool offersSmtpUtf8 = false;

    // Each line received over every connection, in order, with whether it came over TLS.
    struct Line {
        QByteArray text;
        bool encrypted = false;
    };
    [[nodiscard]] const QList<Line>& lines() const { return m_lines; }
    [[nodiscard]] QList<QByteArray> commands() const;
    [[nodiscard]] const QList<Message>& messages() const { return m_messages; }
    [[nodiscard]] int connections() const { return m_connections; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    struct Session;

    void readFrom(Session* session);
    void answer(Session* session, const QByteArray& line);
    void reply(Session* session, const QByteArray& text);

    QSslCertificate m_certificate;
    QSslKey m_key;
    Security m_security;
    QList<Line> m_lines;
    QList<Message> m_messages;
    QList<Session*> m_sessions;
    int m_connections = 0;
};

} // namespace quillmar::smtp::testing

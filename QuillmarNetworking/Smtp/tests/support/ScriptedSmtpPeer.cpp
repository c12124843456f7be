/*
 * Plays the server's side of an SMTP dialogue line by line. Bytes from an accepted socket gather
 * in its Session until CRLF completes a line; readFrom stores that line as message text after
 * DATA, or else logs it and lets answer choose the reply. The choice rests on the sign-in step,
 * whether the socket is encrypted and the envelope built so far. The sessions share the peer's
 * settings and append to the same line and message lists, so a test reads one sequence across
 * connections. Settings are read when they are needed, so `silent` has to be set before the client
 * connects.
 */
#include "ScriptedSmtpPeer.h"

#include <QHostAddress>
#include <QSslSocket>

#include <utility>

namespace quillmar::smtp::testing {

// The state of one connection. It stays in m_sessions until the peer is destroyed, so the pointer
// held by the socket's lambdas remains valid after the client hangs up.
struct ScriptedSmtpPeer::Session {
    QSslSocket* socket = nullptr;
    QByteArray buffer;
    bool inData = false;
    // The AUTH LOGIN exchange: 0 none, 1 the user next, 2 the password next.
    int loginStep = 0;
    QByteArray loginUser;
    bool signedIn = false;
    Message message;
};

ScriptedSmtpPeer::ScriptedSmtpPeer(QSslCertificate certificate, QSslKey key, Security security)
    : m_certificate(std::move(certificate)), m_key(std::move(key)), m_security(security)
{
}

ScriptedSmtpPeer::~ScriptedSmtpPeer()
{
    for (Session* session : std::as_const(m_sessions)) {
        // The signals are cut first: abort can still emit some, and their lambdas would run on a
        // session that is being taken apart.
        session->socket->disconnect(this);
        session->socket->abort();
        delete session->socket;
        delete session;
    }
}

bool ScriptedSmtpPeer::start()
{
    return listen(QHostAddress::LocalHost, 0);
}

QList<QByteArray> ScriptedSmtpPeer::commands() const
{
    QList<QByteArray> out;
    for (const Line& line : m_lines)
        out.append(line.text);
    return out;
}

void ScriptedSmtpPeer::incomingConnection(qintptr descriptor)
{
    ++m_connections;
    auto* session = new Session;
    session->socket = new QSslSocket;
    m_sessions.append(session);
    // A failed session is already counted and listed, so the destructor still frees it.
    if (!session->socket->setSocketDescriptor(descriptor))
        return;
    session->socket->setLocalCertificate(m_certificate);
    session->socket->setPrivateKey(m_key);
    QObject::connect(session->socket, &QSslSocket::readyRead, this, [this, session] { readFrom(session); });
    if (silent)
        return;
    // With implicit TLS the greeting belongs inside the encrypted channel, so it waits for the
    // handshake to finish.
    if (m_security == Security::implicitTls) {
        QObject::connect(session->socket, &QSslSocket::encrypted, this,
                         [this, session] { reply(session, "220 scripted ESMTP ready"); });
        session->socket->startServerEncryption();
        return;
    }
    reply(session, "220 scripted ESMTP ready");
}

void ScriptedSmtpPeer::reply(Session* session, const QByteArray& text)
{
    session->socket->write(text + "\r\n");
}

void ScriptedSmtpPeer::readFrom(Session* session)
{
    session->buffer += session->socket->readAll();
    // One readyRead may bring several lines or part of one: "RSET\r\nQU" yields RSET and leaves
    // "QU" in the buffer for the next read.
    for (;;) {
        const qsizetype end = session->buffer.indexOf("\r\n");
        if (end < 0)
            return;
        QByteArray line = session->buffer.left(end);
        session->buffer.remove(0, end + 2);
        if (session->inData) {
            // The lone dot is tested before a leading dot is removed; in the other order a stuffed
            // ".." would end the message. A line "..a" is stored as ".a".
            if (line == ".") {
                session->inData = false;
                // Taking the message out also empties the envelope, so the next one needs its own
                // MAIL and RCPT.
                m_messages.append(std::exchange(session->message, Message{}));
                reply(session, "250 2.0.0 queued");
                continue;
            }
            if (line.startsWith('.'))
                line.remove(0, 1);
            session->message.data += line + "\r\n";
            continue;
        }
        // Logged before answer runs, so the STARTTLS line itself counts as sent in the clear.
        // Message text never reaches this log.
        m_lines.append(Line{line, session->socket->isEncrypted()});
        answer(session, line);
    }
}

void ScriptedSmtpPeer::answer(Session* session, const QByteArray& line)
{
    const bool encrypted = session->socket->isEncrypted();
    // Inside the AUTH LOGIN exchange a line is a base64 value, not a command, so both steps come
    // before the command matching.
    if (session->loginStep == 1) {
        session->loginUser = QByteArray::fromBase64(line);
        session->loginStep = 2;
        reply(session, "334 UGFzc3dvcmQ6");
        return;
    }
    if (session->loginStep == 2) {
        session->loginStep = 0;
        session->signedIn = session->loginUser == user && QByteArray::fromBase64(line) == password;
        reply(session, session->signedIn ? "235 2.7.0 accepted" : "535 5.7.8 authentication failed");
        return;
    }
    const QByteArray upper = line.toUpper();
    if (upper.startsWith("EHLO ")) {
        QByteArray text = "250-scripted greets you\r\n250-8BITMIME\r\n";
        if (m_security == Security::startTls && !encrypted)
            text += "250-STARTTLS\r\n";
        if (encrypted)
            text += "250-AUTH " + mechanisms + "\r\n";
        if (offersSmtpUtf8)
            text += "250-SMTPUTF8\r\n";
        // The space after 250, where the other lines have a hyphen, marks the last line of the
        // reply.
        session->socket->write(text + "250 SIZE 10240000\r\n");
    } else if (upper == "STARTTLS" && m_security == Security::startTls && !encrypted) {
        // The client starts TLS once it has read this 220, so it must be written before encryption
        // starts.
        reply(session, "220 2.0.0 ready to start TLS");
        session->socket->startServerEncryption();
    } else if (upper.startsWith("AUTH PLAIN ") && encrypted) {
        // The decoded value is identity, user and password separated by NUL, hence three parts;
        // the identity is not checked.
        const QList<QByteArray> parts = QByteArray::fromBase64(line.mid(11)).split('\0');
        session->signedIn = parts.size() == 3 && parts.at(1) == user && parts.at(2) == password;
        reply(session, session->signedIn ? "235 2.7.0 accepted" : "535 5.7.8 authentication failed");
    } else if (upper == "AUTH LOGIN" && encrypted) {
        session->loginStep = 1;
        reply(session, "334 VXNlcm5hbWU6");
    } else if (upper.startsWith("MAIL FROM:<") && line.contains('>') && (session->signedIn || !requireSignIn)) {
        // Matching uses the upper-case copy, but the address comes from `line` and keeps its case.
        // For "MAIL FROM:<a@b> SMTPUTF8" the bracket is at 14, the address is the 3 bytes from 11,
        // and " SMTPUTF8" remains as the parameter.
        const qsizetype close = line.indexOf('>');
        const QByteArray parameters = upper.mid(close + 1);
        if (!parameters.isEmpty() && !(offersSmtpUtf8 && parameters == " SMTPUTF8")) {
            reply(session, "555 5.5.4 unsupported parameter");
            return;
        }
        session->message = Message{line.mid(11, close - 11), {}, {}, !parameters.isEmpty()};
        reply(session, "250 2.1.0 ok");
    } else if (upper.startsWith("RCPT TO:<") && line.endsWith('>') && !session->message.from.isEmpty()) {
        const QByteArray address = line.mid(9, line.size() - 10);
        // A refusal leaves recipients accepted earlier in place, so DATA still works for them.
        if (refusedRecipients.contains(address)) {
            reply(session, "550 5.1.1 no such user");
            return;
        }
        session->message.to.append(address);
        reply(session, "250 2.1.5 ok");
    } else if (upper == "DATA" && !session->message.to.isEmpty()) {
        session->inData = true;
        reply(session, "354 go ahead");
    } else if (upper == "RSET") {
        session->message = Message{};
        reply(session, "250 2.0.0 reset");
    } else if (upper == "QUIT") {
        reply(session, "221 2.0.0 bye");
        session->socket->flush();
        session->socket->disconnectFromHost();
    } else {
        // Reached by unknown commands and by known ones in the wrong state, such as AUTH before
        // TLS or DATA without an accepted recipient.
        reply(session, "503 5.5.1 bad sequence of commands");
    }
}

} // namespace quillmar::smtp::testing

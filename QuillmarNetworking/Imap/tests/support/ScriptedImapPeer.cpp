/*
 * Plays the server side of IMAP over TLS from a table of canned replies. Each accepted socket gets
 * a Session; its bytes go through `readFrom`, which assembles whole commands out of lines and
 * literals, and on to `answer`, which picks the reply by command name. The reply table and the
 * record of received lines are shared by the sessions. A reply is looked up when its command
 * arrives, so it has to be scripted before the client sends that command.
 */
#include "ScriptedImapPeer.h"

#include <QHostAddress>
#include <QSslSocket>

#include <algorithm>
#include <utility>

namespace quillmar::imap::testing {

// `buffer` holds bytes not yet cut into lines, `line` the command put together so far, and
// `literalLeft` how many bytes of an announced literal are still to come.
struct ScriptedImapPeer::Session {
    QSslSocket* socket = nullptr;
    QByteArray buffer;
    QByteArray line;
    qint64 literalLeft = 0;
    bool closed = false;
};

ScriptedImapPeer::ScriptedImapPeer(QSslCertificate certificate, QSslKey key)
    : m_certificate(std::move(certificate)), m_key(std::move(key))
{
    script("LOGIN", "$TAG OK logged in\r\n");
    script("LOGOUT", "* BYE logging out\r\n$TAG OK logged out\r\n", true);
}

ScriptedImapPeer::~ScriptedImapPeer()
{
    for (Session* session : std::as_const(m_sessions)) {
        // The handlers capture the raw session pointer, so they are cut off before the socket is
        // aborted and the session deleted.
        session->socket->disconnect(this);
        session->socket->abort();
        delete session->socket;
        delete session;
    }
}

bool ScriptedImapPeer::start()
{
    return listen(QHostAddress::LocalHost, 0);
}

void ScriptedImapPeer::script(const QByteArray& command, QByteArray reply, bool close)
{
    // Inserting replaces an earlier reply for the same name, which is how a test overrides the
    // LOGIN and LOGOUT replies set in the constructor. Names are matched against upper-cased
    // input, so they must be given in upper case.
    m_replies.insert(command, Reply{std::move(reply), close});
}

QList<QByteArray> ScriptedImapPeer::commands() const
{
    QList<QByteArray> out;
    for (const QByteArray& line : m_received) {
        const qsizetype space = line.indexOf(' ');
        // Drops the tag: "A1 LOGIN ann pw" gives "LOGIN ann pw". A line without a space gives an
        // empty entry, which keeps the positions equal to those in `received()`.
        out.append(space < 0 ? QByteArray() : line.mid(space + 1));
    }
    return out;
}

void ScriptedImapPeer::incomingConnection(qintptr descriptor)
{
    ++m_connections;
    auto* session = new Session;
    session->socket = new QSslSocket;
    m_sessions.append(session);
    if (!session->socket->setSocketDescriptor(descriptor)) {
        // The session stays in the list, so the destructor still frees it and its socket.
        session->closed = true;
        return;
    }
    session->socket->setLocalCertificate(m_certificate);
    session->socket->setPrivateKey(m_key);
    QObject::connect(session->socket, &QSslSocket::encrypted, this, [this, session] {
        session->socket->write(m_greeting);
    });
    QObject::connect(session->socket, &QSslSocket::readyRead, this, [this, session] { readFrom(session); });
    session->socket->startServerEncryption();
}

void ScriptedImapPeer::readFrom(Session* session)
{
    if (session->closed)
        return;
    session->buffer += session->socket->readAll();
    for (;;) {
        // Literal bytes are taken by count before any search for a line end, so a CRLF inside a
        // literal doesn't end the command.
        if (session->literalLeft > 0) {
            const qint64 take = std::min<qint64>(session->literalLeft, session->buffer.size());
            session->line += session->buffer.left(take);
            session->buffer.remove(0, take);
            session->literalLeft -= take;
            if (session->literalLeft > 0)
                return;
        }
        const qsizetype end = session->buffer.indexOf("\r\n");
        if (end < 0)
            return;
        const QByteArray piece = session->buffer.left(end);
        session->buffer.remove(0, end + 2);
        session->line += piece;
        if (piece.endsWith('}') && piece.lastIndexOf('{') >= 0) {
            const qsizetype open = piece.lastIndexOf('{');
            // For "A1 LOGIN {3}" the brace is at 9 and the size is 12, so one digit is read and
            // three characters are chopped. With the literal "ann" the line becomes "A1 LOGIN
            // ann".
            session->literalLeft = piece.mid(open + 1, piece.size() - open - 2).toLongLong();
            session->line.chop(piece.size() - open);
            session->socket->write("+ go ahead\r\n");
            continue;
        }
        const QByteArray line = std::exchange(session->line, QByteArray());
        m_received.append(line);
        answer(session, line);
        // Commands already buffered behind one whose reply closes the connection are neither
        // recorded nor answered.
        if (session->closed)
            return;
    }
}

void ScriptedImapPeer::answer(Session* session, const QByteArray& line)
{
    const qsizetype space = line.indexOf(' ');
    const QByteArray tag = space < 0 ? line : line.left(space);
    const QByteArray rest = space < 0 ? QByteArray() : line.mid(space + 1).toUpper();
    QByteArray command = rest.left(rest.indexOf(' ') < 0 ? rest.size() : rest.indexOf(' '));
    if (command == "UID")
        command = rest.startsWith("UID FETCH") ? QByteArray("UID FETCH") : QByteArray("UID");
    const auto found = m_replies.constFind(command);
    if (found == m_replies.cend()) {
        session->socket->write(tag + " BAD not scripted\r\n");
        return;
    }
    // Works on a copy, so the stored reply keeps its "$TAG" for the next command.
    QByteArray reply = found->bytes;
    reply.replace("$TAG", tag);
    session->socket->write(reply);
    if (found->close) {
        session->closed = true;
        session->socket->flush();
        session->socket->disconnectFromHost();
    }
}

} // namespace quillmar::imap::testing

/*
 * Forwards each call on a responder or stream to the connection behind it. Copies share one
 * `ResponderState`, which holds the connection only weakly, so a handler keeping a responder does
 * not keep the connection alive. Each method locks that pointer for the length of its call and
 * falls back to a failure value when the object is empty or the connection is gone.
 */
#include "QuillmarCore/Http/HttpResponder.h"

#include "QuillmarCore/Http/HttpConnection.h"

namespace quillmar::http {

bool HttpResponder::reply(const HttpReply& reply) const
{
    if (!m_state)
        return false;
    auto connection = m_state->connection.lock();
    return connection && connection->sendReply(reply);
}

HttpStream HttpResponder::stream(int status, const QList<HttpHeader>& headers) const
{
    if (!m_state)
        return {};
    auto connection = m_state->connection.lock();
    if (!connection || !connection->beginStream(status, headers))
        return {};
    // The stream shares the responder's state, so that state lives until the last copy of either
    // is gone.
    return HttpStream(m_state);
}

std::unique_ptr<QTcpSocket> HttpResponder::takeOver(const QByteArray& head) const
{
    if (!m_state)
        return nullptr;
    auto connection = m_state->connection.lock();
    return connection ? connection->takeOver(head) : nullptr;
}

bool HttpResponder::isAnswered() const
{
    // An empty responder, like one whose connection is gone, counts as answered: there is nothing
    // left to reply to.
    if (!m_state)
        return true;
    auto connection = m_state->connection.lock();
    return !connection || connection->isAnswered();
}

async::CancellationToken HttpResponder::clientClosed() const
{
    if (!m_state)
        return {};
    auto connection = m_state->connection.lock();
    return connection ? connection->clientClosed() : async::CancellationToken();
}

bool HttpStream::isOpen() const
{
    if (!m_state)
        return false;
    auto connection = m_state->connection.lock();
    // The phase alone is not enough, as the client may have gone while the reply was still
    // streaming.
    return connection && connection->isStreaming() && !connection->clientClosed().isCancelled();
}

bool HttpStream::write(const QByteArray& piece) const
{
    if (!m_state)
        return false;
    auto connection = m_state->connection.lock();
    return connection && connection->writePiece(piece);
}

void HttpStream::end() const
{
    if (!m_state)
        return;
    if (auto connection = m_state->connection.lock())
        connection->endStream();
}

void HttpStream::abort() const
{
    if (!m_state)
        return;
    if (auto connection = m_state->connection.lock())
        connection->abortStream();
}

async::CancellationToken HttpStream::clientClosed() const
{
    if (!m_state)
        return {};
    auto connection = m_state->connection.lock();
    return connection ? connection->clientClosed() : async::CancellationToken();
}

} // namespace quillmar::http

#pragma once
// The answering end of one request, handed to its handler. Copies share one exchange; the
// first answer wins and later ones report false and send nothing. When the last copy goes
// away unanswered the core answers with its internal-error refusal, so no request is met
// with silence.
//
// Thread: the server's thread only.

#include "QuillmarCore/Async/CancellationToken.h"
#include "QuillmarCore/Http/HttpMessage.h"

#include <memory>

class QTcpSocket;

namespace quillmar::http {

class HttpConnection;
class ResponderState;

// A reply written over time: the head, then pieces, then the end. Copies share the stream;
// the last copy to go away ends it.
class HttpStream {
public:
    HttpStream() = default;

    [[nodiscard]] bool isOpen() const;
    // False once the stream has ended or the client has gone.
    bool write(const QByteArray& piece) const;
    // Flushes what was written and closes the connection.
    void end() const;
    // Closes the connection at once, dropping what is not yet sent (a reply cut short).
    void abort() const;
    // Cancelled when the client closes or the connection fails before the end.
    [[nodiscard]] async::CancellationToken clientClosed() const;

private:
    friend class HttpResponder;
    explicit HttpStream(std::shared_ptr<ResponderState> state) : m_state(std::move(state)) {}
    std::shared_ptr<ResponderState> m_state;
};

class HttpResponder {
public:
    HttpResponder() = default;

    // Sends the whole reply and closes the connection. False when already answered or when
    // the connection is gone.
    bool reply(const HttpReply& reply) const;
    // Starts a streamed reply; an invalid stream when already answered or gone.
    [[nodiscard]] HttpStream stream(int status, const QList<HttpHeader>& headers) const;
    // Writes `head` (a protocol switch's 101) and hands the connection over: the core lets
    // go of the socket, its limits, its budget and its count of connections. Null, with
    // nothing written and the request still to be answered, when bytes followed the request
    // before its answer (a client must wait for the switch); null too when already answered
    // or gone. The socket lives on the server's thread and has no parent.
    [[nodiscard]] std::unique_ptr<QTcpSocket> takeOver(const QByteArray& head) const;
    [[nodiscard]] bool isAnswered() const;
    // Cancelled when the client closes or the connection fails before the answer is sent.
    [[nodiscard]] async::CancellationToken clientClosed() const;

private:
    friend class HttpConnection;
    explicit HttpResponder(std::shared_ptr<ResponderState> state) : m_state(std::move(state)) {}
    std::shared_ptr<ResponderState> m_state;
};

} // namespace quillmar::http

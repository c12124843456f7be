#pragma once
// The pane-event feed of one Corrandel session: connects to its socket, subscribes to a list
// of event types and delivers each event line as a `CorrandelEvent` until the connection
// ends or the consumer drops the stream. Connect and subscribe run on the socket's reader
// thread, never on the consumer's.

#include "adapters/Corrandel/CorrandelEvent.h"

#include "QuillmarCore/Async/Stream.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

namespace quillmar::corrandel {

class CorrandelSocket;

class CorrandelEventStream {
public:
    // Events delivered and not yet taken; reaching it ends the stream with
    // `readFailed(ENOBUFS)` rather than holding a slow consumer's backlog without bound.
    static constexpr qsizetype maxUndeliveredEvents = 4096;

    // "pane.created", "pane.closed", "pane.exited", "pane.updated".
    [[nodiscard]] static const QStringList& defaultTypes();
    // The one request line sent: {"id":"quillmar:events","method":"events.subscribe",...}.
    [[nodiscard]] static QByteArray subscriptionLine(const QStringList& types);

    explicit CorrandelEventStream(const QString& session, QStringList types = defaultTypes());
    ~CorrandelEventStream();
    CorrandelEventStream(const CorrandelEventStream&) = delete;
    CorrandelEventStream& operator=(const CorrandelEventStream&) = delete;

    [[nodiscard]] const std::shared_ptr<CorrandelSocket>& socket() const noexcept { return m_socket; }
    [[nodiscard]] const QStringList& types() const noexcept { return m_types; }

    // Call once: every call shares the one socket. Ends with the socket's failure (connect,
    // send, read) or the line buffer's; without one at the end of the connection. Dropping it
    // closes the socket. Used on a thread with an event loop.
    [[nodiscard]] async::Stream<CorrandelEvent> events();

private:
    std::shared_ptr<CorrandelSocket> m_socket;
    QStringList m_types;
};

} // namespace quillmar::corrandel

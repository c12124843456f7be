/*
 * Feeds the pane events of one session to a consumer as an async stream. events() hands the shared
 * socket and the finished subscription line to deliverEvents(), which connects and subscribes in
 * the socket's opening step, then parses and yields line by line. Cancelling the stream or
 * destroying the object closes the socket, which ends the lines.
 */
#include "adapters/Corrandel/CorrandelEventStream.h"

#include "adapters/Corrandel/CorrandelSocket.h"
#include "adapters/Corrandel/CorrandelWire.h"

#include <cerrno>

namespace quillmar::corrandel {

namespace {

QCoro::Task<> deliverEvents(async::StreamWriter<CorrandelEvent>& writer, std::shared_ptr<CorrandelSocket> socket,
                            QByteArray subscription)
{
    // Held weakly, so the cancel callback does not keep the socket alive.
    const std::weak_ptr<CorrandelSocket> weak = socket;
    // The consumer stopping closes the socket; the reader wakes and the lines end.
    const async::CancellationRegistration stop = writer.token().onCancelled([weak] {
        if (const auto alive = weak.lock())
            alive->close();
    });
    async::Stream<QString> lines = socket->lines([subscription](CorrandelSocket& opened) {
        opened.connect();
        opened.send(subscription);
    });
    while (std::optional<QString> line = co_await lines.next()) {
        if (writer.isCancelled())
            co_return;
        std::optional<CorrandelEvent> event = CorrandelEvent::parse(*line);
        // A line that is no event is skipped; the feed goes on.
        if (!event)
            continue;
        writer.yield(std::move(*event));
        // Checked after the yield: the 4096th waiting event is still handed over, then the stream
        // fails.
        if (writer.buffered() >= CorrandelEventStream::maxUndeliveredEvents) {
            socket->close();
            throw CorrandelSocket::Failure::readFailed(ENOBUFS);
        }
    }
}

} // namespace

const QStringList& CorrandelEventStream::defaultTypes()
{
    static const QStringList types{QStringLiteral("pane.created"), QStringLiteral("pane.closed"),
                                   QStringLiteral("pane.exited"), QStringLiteral("pane.updated")};
    return types;
}

QByteArray CorrandelEventStream::subscriptionLine(const QStringList& types)
{
    QByteArray line = R"({"id":"quillmar:events","method":"events.subscribe","params":{"subscriptions":[)";
    for (qsizetype i = 0; i < types.size(); ++i) {
        if (i > 0)
            line += ',';
        // The literal brings its own quotes, giving for example {"type":"pane.closed"}.
        line += R"({"type":)" + jsonStringLiteral(types[i]).toUtf8() + '}';
    }
    line += "]}}\n";
    return line;
}

CorrandelEventStream::CorrandelEventStream(const QString& session, QStringList types)
    : m_socket(std::make_shared<CorrandelSocket>(CorrandelSocket::socketPath(session))), m_types(std::move(types))
{
}

CorrandelEventStream::~CorrandelEventStream()
{
    // A running reader thread holds its own reference, so letting go of m_socket alone would not
    // end the connection.
    m_socket->close();
}

async::Stream<CorrandelEvent> CorrandelEventStream::events()
{
    return async::produce<CorrandelEvent>({}, &deliverEvents, m_socket, subscriptionLine(m_types));
}

} // namespace quillmar::corrandel

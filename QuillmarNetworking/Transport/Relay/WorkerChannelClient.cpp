#include "QuillmarNetworking/Transport/Relay/WorkerChannelClient.h"

#include "QuillmarNetworking/Transport/Relay/RelayEndpoint.h"
#include "protocol/Link/ProtocolError.h"
#include "protocol/WorkerChannel/WorkerChannelCodec.h"

#include <QUrlQuery>


namespace quillmar::relay {

WorkerChannelClient::WorkerChannelClient(QUrl relayURL, QString channel, WorkerChannelRole role, const Clock& clock,
                                         QObject* parent)
    : RelaySocket(parent), m_relayURL(std::move(relayURL)), m_channel(std::move(channel)), m_role(role), m_clock(clock)
{
}

QUrl WorkerChannelClient::channelURL() const
{
    // Letters, digits, "-", "_" and "~" stay; everything else, "/" included, is escaped, so
    // the name is one path segment. A URL writes "." as itself (the same character under the
    // URL rules), so a name of dots alone would be a dot segment: such a name has no room.
    if (!m_channel.isEmpty() && m_channel.count(QLatin1Char('.')) == m_channel.size())
        throw link::ProtocolError::notPaired();
    const QByteArray encoded = QUrl::toPercentEncoding(m_channel);
    QUrl url = m_relayURL;
    QString path = url.path(QUrl::FullyEncoded);
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + QStringLiteral("agents/worker-channel-agent/") + QString::fromLatin1(encoded),
                QUrl::StrictMode);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("role"), workerChannelRoleName(m_role));
    url.setQuery(query);
    const auto mapped = RelayEndpoint::webSocketURL(url);
    if (!mapped || !mayOpen(*mapped))
        throw link::ProtocolError::notPaired();
    return *mapped;
}

void WorkerChannelClient::connect()
{
    if (hasSocket())
        return;
    try {
        open(channelURL());
    } catch (const link::ProtocolError&) {
        // No room to open: the client stays as it was.
    }
}

QCoro::Task<> WorkerChannelClient::send(SealedWorkerFrame frame, double timeToLiveSeconds)
{
    if (!hasSocket())
        throw link::ProtocolError::notPaired();
    const WorkerChannelWireFrame wire = WorkerChannelCodec::wrap(frame, timeToLiveSeconds, m_clock.now());
    co_await sendText(QString::fromUtf8(encodeJson(wire)));
}

void WorkerChannelClient::handleText(const QString& text)
{
    if (m_inbound.finished())
        return;
    WorkerChannelCodec::Inbound decoded = WorkerChannelCodec::decodeInbound(text);
    std::optional<Inbound> delivered;
    if (auto* frame = std::get_if<SealedWorkerFrame>(&decoded))
        delivered = std::move(*frame);
    else if (const auto* status = std::get_if<WorkerChannelStatusFrame>(&decoded); status && status->dropped >= 1)
        delivered = Gap{status->dropped, status->buffered};
    if (!delivered)
        return;
    deliver(m_inbound, std::move(*delivered), static_cast<qsizetype>(text.size()) * 2);
}

void WorkerChannelClient::endInbound() { m_inbound.finish(); }

QCoro::Task<std::optional<WorkerChannelClient::Inbound>> WorkerChannelClient::nextInbound()
{
    return nextFrom(m_inbound);
}

} // namespace quillmar::relay

/*
 * Carries envelopes between this device and its relay room over one socket. Outgoing envelopes are
 * wrapped in a JSON frame and sent as text. Incoming text goes through handleText, which picks a
 * key, verifies, consults the replay guard and queues the result for nextInbound. With a marks
 * file, a verified envelope is queued under the generation of the write that holds its mark, and
 * writeFinished releases it. Keys have to be pinned before envelopes arrive, because without one
 * everything but pairing is dropped.
 */
#include "QuillmarNetworking/Transport/Relay/RelayClient.h"

#include "QuillmarNetworking/Transport/Relay/RelayEndpoint.h"
#include "QuillmarNetworking/Transport/ReplayMarksFile.h"
#include "protocol/Link/EnvelopeCodec.h"
#include "protocol/Link/ProtocolError.h"
#include "protocol/Link/ReplayGuard.h"
#include "protocol/WorkerChannel/WorkerChannelCodec.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>


namespace quillmar::relay {
namespace {

constexpr qsizetype kEd25519KeySize = 32;

// The members a received frame must have; the others are not read.
struct RelayFrame {
    QString to;
    QString from;
    QByteArray envelope;
    qint64 expiresAt = 0;

    static RelayFrame decode(const JsonObjectReader& in)
    {
        return RelayFrame{in.required<QString>(u"to"), in.required<QString>(u"from"),
                          in.required<QByteArray>(u"envelope"), in.required<qint64>(u"expiresAt")};
    }
    // The coding layer pairs every decoder with an encoder; frames are written as plain JSON.
    void encode(JsonObjectWriter& out) const
    {
        out.write(u"to", to);
        out.write(u"from", from);
        out.write(u"envelope", envelope);
        out.write(u"expiresAt", expiresAt);
    }
};

QString upperUuid(const DeviceID& id) { return id.description().toUpper(); }

} // namespace

RelayClient::RelayClient(QUrl relayURL, QString pairingToken, DeviceID deviceID, QString platform,
                         std::shared_ptr<link::ReplayGuard> replayGuard, transport::ReplayMarksFile* marks,
                         const Clock& clock, QObject* parent)
    : RelaySocket(parent)
    , m_relayURL(std::move(relayURL))
    , m_pairingToken(std::move(pairingToken))
    , m_deviceID(deviceID)
    , m_platform(std::move(platform))
    , m_replayGuard(std::move(replayGuard))
    , m_marks(marks)
    , m_clock(clock)
{
    if (!m_marks)
        return;
    // The guard is filled before the client can open a socket, so envelopes marked before a
    // restart are already known when the first text is checked. The guard is dereferenced here and
    // in handleText, so the caller must supply one.
    m_marks->restoreInto(*m_replayGuard);
    QObject::connect(m_marks, &transport::ReplayMarksFile::writeFinished, this, [this](quint64 generation) {
        // Release comes before the wake-up, so that the woken reader finds the envelope no longer
        // held.
        m_inbound.release(generation);
        wakeReader();
    });
}

RelayClient::~RelayClient() = default;

void RelayClient::setPeerSigningKey(const QByteArray& rawKey)
{
    if (rawKey.size() != kEd25519KeySize)
        throw link::ProtocolError::badKeyLength();
    m_peerSigningKey = rawKey;
}

void RelayClient::addPeerSigningKey(const QByteArray& rawKey, const DeviceID& deviceID)
{
    if (rawKey.size() != kEd25519KeySize)
        throw link::ProtocolError::badKeyLength();
    // A later key for the same device replaces the earlier one.
    m_peerSigningKeys.insert(deviceID, rawKey);
}

QUrl RelayClient::pairingAgentURL() const
{
    QUrl url = m_relayURL;
    QString path = url.path();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    // A base path "/base" with the token "abc" gives "/base/agents/pairing-agent/abc"; an empty
    // path becomes "/" first.
    url.setPath(path + QStringLiteral("agents/pairing-agent/") + m_pairingToken);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("device"), QString::fromLatin1(QUrl::toPercentEncoding(upperUuid(m_deviceID))));
    query.addQueryItem(QStringLiteral("platform"), QString::fromLatin1(QUrl::toPercentEncoding(m_platform)));
    url.setQuery(query);
    const auto mapped = RelayEndpoint::webSocketURL(url);
    if (!mapped || !mayOpen(*mapped))
        throw link::ProtocolError::notPaired();
    return *mapped;
}

void RelayClient::connect()
{
    if (hasSocket())
        return;
    try {
        open(pairingAgentURL());
    } catch (const link::ProtocolError&) {
        // No room to open: the client stays as it was.
    }
}

QCoro::Task<> RelayClient::send(link::Envelope envelope, QString recipient, double timeToLiveSeconds,
                                std::optional<QString> hint)
{
    if (!hasSocket())
        throw link::ProtocolError::notPaired();
    // Encoding and the expiry calculation can both throw, so they run before anything is handed to
    // the socket.
    const QByteArray frame = link::EnvelopeCodec::encodeFrame(envelope);
    const qint64 expiry = WorkerChannelCodec::expiresAt(m_clock.now(), timeToLiveSeconds);
    QJsonObject object{{QStringLiteral("to"), recipient},
                       {QStringLiteral("from"), upperUuid(m_deviceID)},
                       {QStringLiteral("envelope"), QString::fromLatin1(frame.toBase64())},
                       {QStringLiteral("expiresAt"), expiry}};
    if (hint)
        object.insert(QStringLiteral("hint"), *hint);
    co_await sendText(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

QCoro::Task<> RelayClient::send(RelayOutbound outbound)
{
    // The hint is a plain string here, so the optional is filled even when the text is empty, and
    // the frame then carries an empty "hint" member.
    co_await send(std::move(outbound.envelope), std::move(outbound.recipient), outbound.timeToLive,
                  std::move(outbound.hint));
}

QCoro::Task<> RelayClient::registerPushToken(QString token)
{
    if (!hasSocket())
        throw link::ProtocolError::notPaired();
    // A registration uses the same frame shape with an empty recipient, an empty envelope and a
    // zero expiry; the token travels in a member of its own.
    const QJsonObject object{{QStringLiteral("to"), QString()},
                             {QStringLiteral("from"), upperUuid(m_deviceID)},
                             {QStringLiteral("envelope"), QString()},
                             {QStringLiteral("expiresAt"), 0},
                             {QStringLiteral("apnsToken"), token}};
    co_await sendText(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

void RelayClient::handleText(const QString& text)
{
    // Text arriving after the end is dropped before it reaches the guard, so nothing is marked as
    // seen that no reader could get.
    if (m_inbound.finished())
        return;
    std::optional<link::Envelope> envelope;
    quint64 gate = 0;
    try {
        const auto frame = decodeJson<RelayFrame>(text.toUtf8());
        const link::ReceivedEnvelope received = link::EnvelopeCodec::decodeHeader(frame.envelope);
        std::optional<QByteArray> key;
        // Pinning even one per-sender key turns the single key off: a sender missing from the
        // table has no key, and only its pairing envelope can pass.
        if (!m_peerSigningKeys.isEmpty()) {
            const auto found = m_peerSigningKeys.constFind(received.sender());
            if (found != m_peerSigningKeys.cend())
                key = *found;
        } else {
            key = m_peerSigningKey;
        }
        if (!key) {
            // Only a pairing attempt passes without a key, and it marks nothing.
            link::Envelope unchecked = received.unverified();
            if (!std::holds_alternative<Payload::PairingCase>(unchecked.payload.value))
                return;
            envelope = std::move(unchecked);
        } else {
            link::Envelope verified = received.verify(*key);
            // The signature is verified first, so a bad one never reaches the guard. The snapshot
            // follows the check so that the submitted write includes this envelope's mark.
            m_replayGuard->check(verified);
            envelope = std::move(verified);
            if (m_marks)
                gate = m_marks->submit(m_replayGuard->snapshot());
        }
    } catch (const std::exception&) {
        return;
    }
    // QString stores two bytes per UTF-16 unit, so a text of 1000 units counts as 2000 bytes. The
    // gate stays 0 without a marks file and for an unchecked pairing envelope.
    deliver(m_inbound, std::move(*envelope), static_cast<qsizetype>(text.size()) * 2, gate);
}

void RelayClient::endInbound() { m_inbound.finish(); }

QCoro::Task<std::optional<link::Envelope>> RelayClient::nextInbound()
{
    return nextFrom(m_inbound);
}

} // namespace quillmar::relay

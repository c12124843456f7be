#include "protocol/WorkerChannel/WorkerChannelCodec.h"

#include "protocol/Crypto/Ed25519.h"
#include "protocol/Link/PayloadSealer.h"
#include "protocol/Link/ProtocolError.h"

#include <array>
#include <cmath>
#include <limits>

namespace quillmar {

namespace {

constexpr std::array<QStringView, 5> kRejectionNames{u"malformed", u"badSignature", u"suiteMismatch",
                                                     u"staleSequence", u"undecryptable"};

std::optional<QByteArray> strictBase64(const QString& text)
{
    try {
        return fromJson<QByteArray>(QJsonValue(text));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void appendMember(QByteArray& out, const char* key, const QString& value)
{
    out.append('"').append(key).append("\":");
    coding_detail::appendString(out, value);
}

} // namespace

QString workerFrameRejectionName(WorkerFrameRejection rejection)
{
    return kRejectionNames[static_cast<std::size_t>(rejection)].toString();
}

std::optional<WorkerFrameRejection> workerFrameRejectionFromName(QStringView name)
{
    for (std::size_t i = 0; i < kRejectionNames.size(); ++i) {
        if (kRejectionNames[i] == name)
            return static_cast<WorkerFrameRejection>(i);
    }
    return std::nullopt;
}

} // namespace quillmar

namespace quillmar::WorkerChannelCodec {

QByteArray signingBytes(const QString& channel, const QString& sender, quint64 sequence, const QString& timestamp,
                        const QString& sealed, quint16 suite)
{
    QByteArray out;
    out.reserve(96 + channel.size() + sealed.size() + timestamp.size());
    out.append('{');
    appendMember(out, "channel", channel);
    out.append(',');
    appendMember(out, "sealed", sealed);
    out.append(',');
    appendMember(out, "sender", sender);
    out.append(",\"sequence\":");
    coding_detail::appendUnsigned(out, sequence);
    out.append(",\"suite\":");
    coding_detail::appendUnsigned(out, suite);
    out.append(',');
    appendMember(out, "timestamp", timestamp);
    out.append('}');
    return out;
}

QByteArray signingBytes(const SealedWorkerFrame& frame)
{
    return signingBytes(frame.channel, frame.sender, frame.sequence, frame.timestamp, frame.sealed, frame.suite);
}

SealedWorkerFrame seal(QByteArrayView payload, const QString& channel, WorkerChannelRole sender, quint64 sequence,
                       Date timestamp, const link::PayloadSealer& sealer, const crypto::Ed25519PrivateKey& signingKey)
{
    const QString sealed = QString::fromLatin1(sealer.sealData(payload).toBase64());
    const std::optional<QString> time = dates::wireString(timestamp);
    if (!time)
        throw EncodingError(QStringLiteral("timestamp"), QStringLiteral("The date cannot be written: it is out of range."));
    const quint16 suite = crypto_suite::wireNumber(sealer.suite());
    const QString role = workerChannelRoleName(sender);
    const QByteArray signature = signingKey.sign(signingBytes(channel, role, sequence, *time, sealed, suite));
    return SealedWorkerFrame{channel, role, sequence, *time, sealed, suite, QString::fromLatin1(signature.toBase64())};
}

Opened open(const SealedWorkerFrame& frame, const link::PayloadSealer& sealer, QByteArrayView peerPublicKey,
            WorkerChannelRole expectedSender, const QString& expectedChannel, quint64 lastAccepted)
{
    if (frame.sender != workerChannelRoleName(expectedSender) || frame.channel != expectedChannel)
        return WorkerFrameRejection::malformed;
    const std::optional<QByteArray> signature = strictBase64(frame.signature);
    const std::optional<QByteArray> box = strictBase64(frame.sealed);
    if (!signature || !box)
        return WorkerFrameRejection::malformed;
    if (!crypto::verifyEd25519(peerPublicKey, signingBytes(frame), *signature))
        return WorkerFrameRejection::badSignature;
    if (frame.suite != crypto_suite::wireNumber(sealer.suite()))
        return WorkerFrameRejection::suiteMismatch;
    if (frame.sequence <= lastAccepted)
        return WorkerFrameRejection::staleSequence;
    try {
        return sealer.openData(*box);
    } catch (const std::exception&) {
        return WorkerFrameRejection::undecryptable;
    }
}

SealedWorkerFrame decodeEnvelope(QStringView envelope)
{
    const std::optional<QByteArray> bytes = strictBase64(envelope.toString());
    if (!bytes)
        throw link::ProtocolError::badSignature();
    return decodeJson<SealedWorkerFrame>(*bytes);
}

qint64 expiresAt(Date now, double timeToLiveSeconds)
{
    const double milliseconds = std::round((now.unixSeconds() + timeToLiveSeconds) * 1000.0);
    // 2^63 is exactly representable; anything at or past it (or not finite) does not fit.
    constexpr double limit = 9223372036854775808.0;
    if (!std::isfinite(timeToLiveSeconds) || !std::isfinite(milliseconds) || milliseconds >= limit ||
        milliseconds < -limit)
        throw Error(0, QStringLiteral("The relay frame's lifetime is out of range."));
    return static_cast<qint64>(milliseconds);
}

WorkerChannelWireFrame wrap(const SealedWorkerFrame& frame, double timeToLiveSeconds, Date now)
{
    const qint64 expiry = expiresAt(now, timeToLiveSeconds);
    return WorkerChannelWireFrame{QString::fromLatin1(encodeJson(frame).toBase64()), expiry};
}

Inbound decodeInbound(QStringView text)
{
    const QByteArray bytes = text.toUtf8();
    try {
        const auto status = decodeJson<WorkerChannelStatusFrame>(bytes);
        if (status.control == QLatin1StringView("status"))
            return status;
    } catch (const std::exception&) {
        // Not a report: perhaps a frame.
    }
    try {
        return decodeEnvelope(decodeJson<WorkerChannelWireFrame>(bytes).envelope);
    } catch (const std::exception&) {
        return Unreadable{};
    }
}

} // namespace quillmar::WorkerChannelCodec

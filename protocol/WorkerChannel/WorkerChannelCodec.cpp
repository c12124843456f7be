#include "protocol/WorkerChannel/WorkerChannelCodec.h"

#include <cmath>
#include <limits>

namespace quillmar::WorkerChannelCodec {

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
        const auto wire = decodeJson<WorkerChannelWireFrame>(bytes);
        // Read as bytes, the text must be strict standard base64.
        const auto envelope = fromJson<QByteArray>(QJsonValue(wire.envelope));
        return decodeJson<SealedWorkerFrame>(envelope);
    } catch (const std::exception&) {
        return Unreadable{};
    }
}

} // namespace quillmar::WorkerChannelCodec

#pragma once
// Sealing, signing and opening worker channel frames, wrapping them for the relay and sorting
// what the relay sends. Stateless; any thread. Whoever holds a channel keeps its sealer, the
// peer's signing key, its own outbound numbering and the last sequence it accepted.

#include "protocol/WorkerChannel/SealedWorkerFrame.h"
#include "protocol/WorkerChannel/WorkerChannelFrames.h"

#include "models/Foundation/Clock.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>
#include <variant>

namespace quillmar::crypto {
class Ed25519PrivateKey;
} // namespace quillmar::crypto

namespace quillmar::link {
class PayloadSealer;
} // namespace quillmar::link

namespace quillmar {

// Why an incoming frame was refused; the name is what holders log.
enum class WorkerFrameRejection { malformed, badSignature, suiteMismatch, staleSequence, undecryptable };

[[nodiscard]] QString workerFrameRejectionName(WorkerFrameRejection rejection);
// Nothing for any other text.
[[nodiscard]] std::optional<WorkerFrameRejection> workerFrameRejectionFromName(QStringView name);

} // namespace quillmar

namespace quillmar::WorkerChannelCodec {

// The bytes the sender signs: the six other fields as one compact JSON object, keys sorted
// ("channel","sealed","sender","sequence","suite","timestamp"), "/" not escaped. The frame's
// own texts are used as they stand.
[[nodiscard]] QByteArray signingBytes(const SealedWorkerFrame& frame);
[[nodiscard]] QByteArray signingBytes(const QString& channel, const QString& sender, quint64 sequence,
                                      const QString& timestamp, const QString& sealed, quint16 suite);

// The frame carrying `payload` sealed under the channel's sealer and signed with the sender's
// key (encrypt, then sign). Throws the sealer's, the signature's or the writer's error.
[[nodiscard]] SealedWorkerFrame seal(QByteArrayView payload, const QString& channel, WorkerChannelRole sender,
                                     quint64 sequence, Date timestamp, const link::PayloadSealer& sealer,
                                     const crypto::Ed25519PrivateKey& signingKey);

// The payload of `frame`, or why it is refused. Checks in this order, the first failure
// deciding: sender role, channel, base64 of signature and sealed, the signature over the
// frame's own six fields, the suite, a sequence above `lastAccepted`, decryption. Never
// throws and records nothing; recording an accepted sequence is the caller's.
using Opened = std::variant<QByteArray, WorkerFrameRejection>;
[[nodiscard]] Opened open(const SealedWorkerFrame& frame, const link::PayloadSealer& sealer,
                          QByteArrayView peerPublicKey, WorkerChannelRole expectedSender,
                          const QString& expectedChannel, quint64 lastAccepted);

// The frame inside a wire frame's envelope text. Throws ProtocolError(badSignature) for text
// that is not standard base64, the reader's DecodingError for JSON that is no frame.
[[nodiscard]] SealedWorkerFrame decodeEnvelope(QStringView envelope);

// What one text from the relay is: a frame, a status report, or nothing readable.
struct Unreadable {
    bool operator==(const Unreadable&) const = default;
};
using Inbound = std::variant<SealedWorkerFrame, WorkerChannelStatusFrame, Unreadable>;

// (now + ttl) × 1000 as milliseconds since 1970, halves rounded away from zero. Throws
// quillmar::Error ("The relay frame's lifetime is out of range.") for a ttl that is not finite
// or an expiry outside the signed 64-bit range.
[[nodiscard]] qint64 expiresAt(Date now, double timeToLiveSeconds);

// The wire frame of `frame`: base64 of its JSON, expiring `timeToLiveSeconds` after `now`.
// Throws as `expiresAt`, or the encoder's error.
[[nodiscard]] WorkerChannelWireFrame wrap(const SealedWorkerFrame& frame, double timeToLiveSeconds, Date now);

// A status frame when the text is one whose "control" is "status"; else a frame when it is a
// wire frame whose "envelope" is strict standard base64 of a sealed frame's JSON; else
// unreadable. Never throws; "expiresAt" is not examined.
[[nodiscard]] Inbound decodeInbound(QStringView text);

} // namespace quillmar::WorkerChannelCodec

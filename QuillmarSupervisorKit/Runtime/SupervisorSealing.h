#pragma once
// The supervisor's keys turned into what it sends with: its public keys, the sealer of a
// paired device and of a worker channel, signed phone-link envelopes and the numbering of
// outbound worker frames. Main thread (the runtime's); nothing here logs or suspends.

#include "QuillmarSupervisorKit/Runtime/SupervisorState.h"

#include "protocol/Link/Envelope.h"
#include "protocol/Link/PayloadSealer.h"
#include "protocol/Supervisor/SupervisorIdentity.h"
#include "protocol/WorkerChannel/SealedWorkerFrame.h"

#include <QHash>

#include <optional>

namespace quillmar {
class Clock;
struct IngestServerFrame;
}

namespace quillmar::networking {
struct PairingPeer;
}

namespace quillmar::supervisor {

class SupervisorSealing {
public:
    // `identity` and `clock` outlive this.
    SupervisorSealing(const SupervisorIdentity& identity, const Clock& clock);

    // The raw 32-byte public keys; empty when the private bytes form no key.
    [[nodiscard]] QByteArray signingPublicKey() const;
    [[nodiscard]] QByteArray agreementPublicKey() const;

    // X-Wing from the pairwise root key when the peer negotiated an X-Wing suite and holds its
    // root key and transcript hash, else classic; nothing when the classic keys do not agree.
    [[nodiscard]] std::optional<link::PayloadSealer> peerSealer(const networking::PairingPeer& peer) const;
    // The classic sealer of a worker channel; throws the sealer's error.
    [[nodiscard]] link::PayloadSealer workerSealer(const SupervisorWorkerGrant& grant) const;

    // A new envelope carrying `payload` (sealed by the caller), signed, numbered from 1 in this
    // process; only an X-Wing suite is named. Throws before numbering when the signing key is
    // unusable, and when the numbering is exhausted.
    [[nodiscard]] link::Envelope makeEnvelope(const Payload& payload, std::optional<CryptoSuite> suite);
    [[nodiscard]] quint64 envelopeSequence() const { return m_envelopeSequence; }

    // The next sequence on `channel`: above the clock in milliseconds, the last used in this
    // process and the channel's saved high-water mark, which it raises in `state` (in memory).
    // Throws when no larger number exists.
    [[nodiscard]] quint64 nextOutboundSequence(const QString& channel, SupervisorState& state);

    // `frame` for the worker on `channel`, numbered, sealed under the channel's sealer and
    // signed; nothing without a grant for the channel or with unusable keys. The sequence is
    // used once numbered, whether or not sealing then succeeds.
    [[nodiscard]] std::optional<SealedWorkerFrame> sealFrame(const IngestServerFrame& frame, const QString& channel,
                                                             const QList<SupervisorWorkerGrant>& grants,
                                                             SupervisorState& state);

    // `frame` sealed under the channel's break-glass key (the raw-key sealer) instead.
    struct BreakGlassFrame {
        std::optional<SealedWorkerFrame> frame;
        // The grant, its key, a 32-byte sealer or the signing key is missing: the worker
        // predates break-glass keys (or its grant is broken) and cannot be rescued.
        bool unrescuable = false;
    };
    [[nodiscard]] BreakGlassFrame sealBreakGlassFrame(const IngestServerFrame& frame, const QString& channel,
                                                      const QList<SupervisorWorkerGrant>& grants,
                                                      SupervisorState& state);

    // The line a broadcast of `payload` is refused with: the targeted-only payloads (a
    // session's journal or search, asked or answered) go to a named recipient or not at all.
    [[nodiscard]] static std::optional<QString> broadcastRefusal(const Payload& payload);

private:
    const SupervisorIdentity& m_identity;
    const Clock& m_clock;
    quint64 m_envelopeSequence = 0;
    QHash<QString, quint64> m_outboundSequence;
};

} // namespace quillmar::supervisor

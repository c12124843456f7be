#pragma once
// The answering side of the pairing handshake: it issues one-time tokens inside pairing
// payloads, answers a device's hello with an accept or a reject (agreeing a suite, running the
// X-Wing encapsulation when both sides can, hashing the transcript and deriving the pairwise
// root key), stores the new peer in the trust store, and later checks the device's signed
// confirmation of the transcript. It holds no keys of its own and sends nothing; its owner
// carries the messages and saves the trust store. Main thread only.
//
// Nothing of a pairing is logged: no token, key, transcript or hash.

#include "QuillmarNetworking/Pairing/PairingPayload.h"
#include "QuillmarNetworking/Pairing/PairingTrustStore.h"

#include "protocol/Messages/PairingMessage.h"

#include "models/Foundation/Date.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QUuid>

namespace quillmar {
class Clock;
}

namespace quillmar::link {
struct Envelope;
} // namespace quillmar::link

namespace quillmar::networking {

class PairingService {
public:
    // Every owner creates the service with this lifetime.
    static constexpr double kDefaultTokenTTL = 120.0;

    static constexpr QStringView kUnexpectedMessage = u"unexpected message";
    static constexpr QStringView kInvalidToken = u"invalid or expired token";
    static constexpr QStringView kInvalidKeys = u"invalid keys";
    static constexpr QStringView kEncapsulationFailed = u"KEM encapsulation failed";

    enum class ConfirmOutcome {
        // The peer is now confirmed.
        confirmed,
        // A verified confirmation from an unconfirmed X-Wing peer whose hash differs: the one
        // answer on which the owner removes the peer.
        mismatch,
        // Anything else; nothing changed.
        ignored,
    };

    // `trust` and `clock` must outlive the service.
    PairingService(PairingTrustStore& trust, QUuid machineID, QString machineName, const Clock& clock,
                   double tokenTTL = kDefaultTokenTTL);

    [[nodiscard]] const QUuid& machineID() const { return m_machineID; }
    [[nodiscard]] const QString& machineName() const { return m_machineName; }

    // Mints a token valid for the lifetime from now; earlier tokens stay valid. Tokens already
    // expired are dropped here.
    [[nodiscard]] PairingQRPayload issuePairingPayload(const QString& endpointHint,
                                                       const QByteArray& tlsCertificateHash);

    // An accept or a reject; never throws. `envelope` is the one that carried the hello: it
    // must hold this hello, come from the hello's device and verify with the hello's own
    // signing key. The token is compared in constant time with every outstanding one and spent
    // by the first hello that presents it, whatever the answer.
    [[nodiscard]] PairingMessage handleHello(const PairingMessage& message, const link::Envelope& envelope,
                                             const QByteArray& macSigningKey, const QByteArray& macAgreementKey);

    // Never throws.
    [[nodiscard]] ConfirmOutcome handleConfirm(const PairingMessage& message, const link::Envelope& envelope);

    [[nodiscard]] qsizetype outstandingTokenCount() const { return m_outstandingTokens.size(); }

private:
    [[nodiscard]] static bool keysUsable(const PairingMessage::Hello& hello, const PairingMessage& message,
                                         const link::Envelope& envelope);
    [[nodiscard]] PairingMessage acceptClassic(const PairingMessage::Hello& hello, const QByteArray& macSigningKey,
                                               const QByteArray& macAgreementKey);
    [[nodiscard]] PairingMessage acceptXWing(const PairingMessage::Hello& hello, const QByteArray& macSigningKey,
                                             const QByteArray& macAgreementKey);

    PairingTrustStore& m_trust;
    QUuid m_machineID;
    QString m_machineName;
    const Clock& m_clock;
    double m_tokenTTL;
    QHash<QString, Date> m_outstandingTokens;
};

} // namespace quillmar::networking

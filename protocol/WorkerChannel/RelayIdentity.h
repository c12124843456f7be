#pragma once
// A worker's relay identity: the two environment variables a worker that reports over the
// relay is started with, the identity blob they carry, the channel id and sealing context,
// the break-glass key, and the channel key both ends derive.
//
// Private keys are held in wiped buffers. Nothing here has a printer or a log form; where a
// holder names an identity in a line it names the channel id.

#include "protocol/Crypto/SecureBytes.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace quillmar::link {
class PayloadSealer;
} // namespace quillmar::link

namespace quillmar {

namespace RelayEnv {
// The relay service's base URL, as absolute text.
inline constexpr QStringView relayURL = u"QUILLMAR_RELAY_URL";
// The relay identity blob.
inline constexpr QStringView identity = u"QUILLMAR_RELAY_IDENTITY";
} // namespace RelayEnv

// The member names of the identity blob, in the order the writer takes them.
namespace RelayIdentityField {
inline constexpr QStringView channel = u"channel";
inline constexpr QStringView workerAgreementKey = u"workerAgreementKey";
inline constexpr QStringView macAgreementKey = u"macAgreementKey";
inline constexpr QStringView pairingToken = u"pairingToken";
inline constexpr QStringView workerSigningKey = u"workerSigningKey";
inline constexpr QStringView macSigningKey = u"macSigningKey";
inline constexpr QStringView rootSigningKey = u"rootSigningKey";
inline constexpr QStringView breakGlassKey = u"breakGlassKey";
} // namespace RelayIdentityField

// What the worker end holds, as the blob carries it. Keys are raw 32-byte forms.
struct RelayIdentity {
    QString channel;
    crypto::SecureBytes workerAgreementKey;
    QByteArray macAgreementKey;
    // The sealing context.
    QString pairingToken;
    crypto::SecureBytes workerSigningKey;
    QByteArray macSigningKey;
    std::optional<QByteArray> rootSigningKey;
    std::optional<crypto::SecureBytes> breakGlassKey;

    // The identity of a blob, read strictly: standard padded base64 of one JSON object whose
    // members are all texts; the six required members present, no other than the eight
    // names, every key exactly 32 bytes, channel and pairing token not blank. Throws
    // quillmar::Error ("The relay identity cannot be read.") otherwise.
    [[nodiscard]] static RelayIdentity read(QStringView blob);
    // The worker's channel sealer: its agreement key with the holder's, salted by the context.
    [[nodiscard]] link::PayloadSealer channelSealer() const;
};

// What a holder keeps of a worker it minted: never the worker's private keys.
struct MintedRelayWorker {
    QString channel;
    QByteArray workerAgreementPublicKey;
    QByteArray workerSigningPublicKey;
    QString sealingContext;
    crypto::SecureBytes breakGlassKey;
    std::optional<QByteArray> rootSigningKey;
    // The value of RelayEnv::identity for the worker's environment.
    QString identityBlob;
};

namespace WorkerChannelCodec {

// "w-" and the lower-case text of a new random UUID: 38 characters.
[[nodiscard]] QString makeChannelId();
// The relay token, ":worker:" and the channel id.
[[nodiscard]] QString sealingContext(const QString& relayToken, const QString& channel);
// 32 fresh random bytes; throws crypto::CryptoError(randomSourceFailed).
[[nodiscard]] crypto::SecureBytes makeBreakGlassKey();

// The identity blob: base64 (standard, padded) of compact JSON of text members, keys as
// base64; the optional members left out when not given.
[[nodiscard]] QString relayIdentityEnvValue(const QString& channel, QByteArrayView workerAgreementKey,
                                            QByteArrayView holderAgreementKey, const QString& pairingToken,
                                            QByteArrayView workerSigningKey, QByteArrayView holderSigningKey,
                                            const std::optional<QByteArray>& rootSigningKey,
                                            const std::optional<QByteArrayView>& breakGlassKey);

// A new worker identity for a holder with these public keys and relay token: fresh channel,
// key pairs and break-glass key. Throws crypto::CryptoError when no randomness can be drawn.
[[nodiscard]] MintedRelayWorker mintRelayWorker(QByteArrayView holderAgreementPublicKey,
                                                QByteArrayView holderSigningPublicKey, const QString& relayToken,
                                                const std::optional<QByteArray>& rootSigningKey);

// The channel key of one end: its own X25519 private key with the other end's public key,
// HKDF-SHA256 salted by the sealing context. Both ends arrive at the same sealer. Throws
// crypto::CryptoError for a malformed or low-order key.
[[nodiscard]] link::PayloadSealer channelSealer(QByteArrayView ownAgreementPrivateKey,
                                                QByteArrayView peerAgreementPublicKey, const QString& sealingContext);
// The sealer of the break-glass key (classic, no additional data); throws
// ProtocolError(badKeyLength) for any length but 32.
[[nodiscard]] link::PayloadSealer breakGlassSealer(QByteArrayView breakGlassKey);

} // namespace WorkerChannelCodec
} // namespace quillmar

/*
 * Draws the keys and tokens of a new supervisor and builds its first worker around the public
 * halves of those keys. `mint` draws first, lets `makeWorker` derive the worker while the private
 * keys are still at hand, then moves the keys into the identity and writes its blob. `mintWorker`
 * takes the same path with keys the caller already holds, after checking their size. No state is
 * kept between calls.
 */
#include "protocol/Supervisor/SupervisorFamilyMint.h"

#include "models/Coding/Uuid.h"
#include "protocol/Crypto/Ed25519.h"
#include "protocol/Crypto/SecureRandom.h"
#include "protocol/Crypto/X25519.h"
#include "protocol/WorkerChannel/RelayIdentity.h"

namespace quillmar::SupervisorFamilyMint {

namespace {

// Bytes in a private key and also the random bytes behind a token, so a change here alters both.
constexpr qsizetype kKeySize = 32;

crypto::SecureBytes freshKey()
{
    QByteArray bytes = crypto::SecureRandom::bytes(kKeySize);
    crypto::SecureBytes key(bytes);
    // Zeroed only after `key` has been built from it; filling earlier would hand over a key of
    // zeros.
    bytes.fill('\0');
    return key;
}

// The worker of a supervisor whose private keys are given (32 bytes each).
std::pair<SupervisorWorkerGrant, QString> makeWorker(const QString& relayToken, QByteArrayView agreementPrivateKey,
                                                     QByteArrayView signingPrivateKey,
                                                     const std::optional<QByteArray>& rootSigningKey)
{
    // Only the public halves, derived here, go into the worker's minting; the private keys stay
    // with the caller.
    const QByteArray agreementPublic =
        crypto::X25519PrivateKey::fromRaw(agreementPrivateKey).publicKey().rawRepresentation();
    const QByteArray signingPublic = crypto::Ed25519PrivateKey::fromRaw(signingPrivateKey).publicKey();
    MintedRelayWorker minted =
        WorkerChannelCodec::mintRelayWorker(agreementPublic, signingPublic, relayToken, rootSigningKey);
    SupervisorWorkerGrant grant{minted.channel, minted.workerAgreementPublicKey, minted.workerSigningPublicKey,
                                minted.breakGlassKey.toByteArray()};
    return {std::move(grant), std::move(minted.identityBlob)};
}

} // namespace

// 32 bytes are 256 bits; at 6 bits a character that is 42 full characters and one for the last 4
// bits, hence 43.
QString mintToken() { return crypto::SecureRandom::token(kKeySize); }

Family mint(const QString& machineName, const QList<SupervisorPeer>& peers,
            const std::optional<QByteArray>& rootSigningKey, const std::optional<QString>& relayToken)
{
    crypto::SecureBytes signing = freshKey();
    crypto::SecureBytes agreement = freshKey();
    const QString token = relayToken ? *relayToken : mintToken();
    // Must come before the identity is built: the views read `signing` and `agreement`, which are
    // moved away there.
    auto [grant, relayBlob] = makeWorker(token, agreement.view(), signing.view(), rootSigningKey);
    Family family;
    family.identity = SupervisorIdentity(randomUuid(), machineName, DeviceID::random(), std::move(signing),
                                         std::move(agreement), token, mintToken(), peers, {grant}, rootSigningKey);
    try {
        family.identityEnvValue = family.identity.envValue();
    } catch (const EncodingError&) {
        // A blob that cannot be encoded does not fail the call: the family comes back whole except
        // for this empty text, which the caller has to check for.
        family.identityEnvValue.clear();
    }
    family.workerRelayIdentityEnvValue = std::move(relayBlob);
    family.workerChannel = grant.channel;
    family.workerGrant = std::move(grant);
    return family;
}

std::optional<std::pair<SupervisorWorkerGrant, QString>>
mintWorker(const QString& relayToken, QByteArrayView agreementPrivateKey, QByteArrayView signingPrivateKey,
           const std::optional<QByteArray>& rootSigningKey)
{
    // `makeWorker` expects 32 bytes for each key. `mint` meets that through `freshKey`; keys from
    // a caller are checked here.
    if (agreementPrivateKey.size() != kKeySize || signingPrivateKey.size() != kKeySize)
        return std::nullopt;
    return makeWorker(relayToken, agreementPrivateKey, signingPrivateKey, rootSigningKey);
}

} // namespace quillmar::SupervisorFamilyMint

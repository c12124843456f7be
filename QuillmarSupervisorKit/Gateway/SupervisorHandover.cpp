/*
 * Decides whether a worker's authority may move and prepares what the move needs. On the holder's
 * side, plan finds the target among the pinned peers and fills a Plan, whose endorse then signs
 * the grant. On the taking side, take accepts a root delegation only after it decodes, names both
 * of this supervisor's keys and passes verification. Refusals come back as values in the variant;
 * endorse alone throws.
 */
#include "QuillmarSupervisorKit/Gateway/SupervisorHandover.h"

#include "protocol/Authority/AuthorityEndorsement.h"
#include "protocol/Crypto/Ed25519.h"
#include "protocol/Crypto/X25519.h"
#include "protocol/Supervisor/SupervisorIdentity.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Error.h"
#include "models/Workers/RuntimeManifest.h"

#include <type_traits>

namespace quillmar::supervisor::SupervisorHandover {

namespace {

namespace Gate = supervisorrules::SupervisorAdoptionGate;
namespace Verification = authority::AuthorityGrantVerification;

// Both failures of endorse share this code; the message tells them apart.
constexpr int kEndorsementFailed = 1;

// The public half of a raw private key, or none when the bytes form no key.
template <typename PrivateKey>
std::optional<QByteArray> publicHalf(QByteArrayView raw)
{
    // A key that cannot be read becomes none instead of an exception, so take treats it like a key
    // that does not match.
    try {
        // The X25519 public key is an object that must be asked for its raw bytes, while the
        // Ed25519 one is returned as bytes already.
        if constexpr (std::is_same_v<PrivateKey, crypto::X25519PrivateKey>)
            return PrivateKey::fromRaw(raw).publicKey().rawRepresentation();
        else
            return PrivateKey::fromRaw(raw).publicKey();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

QByteArray Plan::endorse(QByteArrayView holderPrivateKey) const
{
    // Optional so that the key can be built inside the try block and still be used after it.
    std::optional<crypto::Ed25519PrivateKey> key;
    try {
        key = crypto::Ed25519PrivateKey::fromRaw(holderPrivateKey);
    } catch (const std::exception&) {
        throw Error(kEndorsementFailed, QStringLiteral("The holder's signing key is not an Ed25519 key."));
    }
    // The signature covers exactly these four values; changing one of them in the Plan after
    // signing leaves it with a signature for a different grant.
    const std::optional<QByteArray> bytes =
        authority::AuthorityEndorsement::grantSigningBytes(channel, tenure, agreementKey, signingKey);
    if (!bytes)
        throw Error(kEndorsementFailed, QStringLiteral("The grant's signing bytes cannot be written."));
    return key->sign(*bytes);
}

QString TakeRefusal::description() const
{
    switch (m_kind) {
    case Kind::noDelegation:
        return QStringLiteral("A supervisor cannot take authority because it was asked to (\u00a76.3.3). Only an "
                              "endorsement moves authority: the current holder's, or the account root's.");
    case Kind::noRootPinned:
        return QStringLiteral("This supervisor was created without an account root, so there is nothing to check a "
                              "break-glass delegation against. Authority stays where it is.");
    case Kind::delegatedElsewhere:
        return QStringLiteral("That delegation authorizes a different machine to take the worker.");
    // Leaves the switch for the sentence below, which adds the verification's own reason. The
    // rejected factory requires a refusal, so the fallback there is not reached through it.
    case Kind::rejected:
        break;
    }
    return QStringLiteral("Refused a break-glass delegation: ")
           + Verification::description(m_verification.value_or(Verification::Refusal::malformedEndorsement));
}

// The checks run from target to runtime: itself, then unknown, then not re-pinnable. A mistyped
// target is thus reported as unknown even when the worker's runtime could not be moved either.
std::variant<Plan, HandoverRefusal> plan(const QString& target, const QString& channel, const WorkerID& workerID,
                                         const RuntimeManifest& manifest, const SupervisorIdentity& identity,
                                         const QUuid& tenure)
{
    const QString trimmed = target.trimmed();
    // Compared as an id, not as text. Text that parses to no id passes this check and goes on to
    // the peer search.
    if (const std::optional<QUuid> named = parseUuid(QStringView(trimmed)); named && *named == identity.machineID)
        return HandoverRefusal::targetIsSelf();
    const SupervisorPeer* found = nullptr;
    for (const SupervisorPeer& peer : identity.peers) {
        // Peers pinned without a machine id are passed over, which is why the dereference of
        // found->machineID in the returned Plan always has a value.
        if (peer.machineID && uuidText(*peer.machineID).compare(trimmed, Qt::CaseInsensitive) == 0) {
            found = &peer;
            break;
        }
    }
    if (!found)
        return HandoverRefusal::unknownTarget(trimmed);
    if (std::optional<HandoverRefusal> refusal = Gate::repinRefusal(manifest))
        return *refusal;
    return Plan{channel, workerID, tenure, found->agreementKey, found->signingKey, *found->machineID};
}

// Each step relies on the one before: there must be bytes, a root to check them against, and a
// readable delegation before its keys can be compared. Having decoded proves nothing yet; the
// result is returned only after verify endorses it.
std::variant<authority::AuthorityRootDelegation, TakeRefusal>
take(const std::optional<QByteArray>& delegation, const SupervisorIdentity& identity, const QString& channel)
{
    if (!delegation || delegation->isEmpty())
        return TakeRefusal::noDelegation();
    if (!identity.rootSigningKey)
        return TakeRefusal::noRootPinned();
    const std::optional<authority::AuthorityRootDelegation> decoded =
        authority::AuthorityRootDelegation::decode(*delegation);
    if (!decoded)
        return TakeRefusal::rejected(Verification::Refusal::malformedEndorsement);
    // Both public keys are derived from this supervisor's private keys and must both match. A
    // delegation with the right signing key but another machine's agreement key is still delegated
    // elsewhere.
    const std::optional<QByteArray> ownSigning = publicHalf<crypto::Ed25519PrivateKey>(identity.signingPrivateKey.view());
    if (!ownSigning || *ownSigning != decoded->signingKey)
        return TakeRefusal::delegatedElsewhere();
    const std::optional<QByteArray> ownAgreement =
        publicHalf<crypto::X25519PrivateKey>(identity.agreementPrivateKey.view());
    if (!ownAgreement || *ownAgreement != decoded->agreementKey)
        return TakeRefusal::delegatedElsewhere();
    // The channel is the caller's, while worker, tenure and keys come from the delegation. The
    // undecoded bytes are passed along with them, since those are what was signed.
    const Verification::Outcome outcome =
        Verification::verify(channel, decoded->tenure, decoded->workerID, decoded->agreementKey, decoded->signingKey,
                             *delegation, std::nullopt, identity.rootSigningKey);
    if (!outcome.isEndorsed())
        return TakeRefusal::rejected(outcome.refusal().value_or(Verification::Refusal::badRootSignature));
    return *decoded;
}

} // namespace quillmar::supervisor::SupervisorHandover

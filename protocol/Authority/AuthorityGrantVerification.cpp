/*
 * Decides whether the incoming keys of a grant are endorsed by a pinned key. verify checks the
 * pins and the key lengths, then lets the endorsement's length pick tenureRoute or rootRoute. Each
 * route rebuilds the signed message from decoded values, has signedBy check it, and returns either
 * its own kind of endorsement or one refusal. A table gives each refusal its stable name and its
 * sentence. Nothing is kept between calls.
 */
#include "protocol/Authority/AuthorityGrantVerification.h"

#include "protocol/Authority/AuthorityEndorsement.h"
#include "protocol/Authority/AuthorityRootDelegation.h"
#include "protocol/Crypto/Ed25519.h"

#include <QHashFunctions>

#include <array>

namespace quillmar::authority::AuthorityGrantVerification {

namespace {

// Applies to the pinned keys as well as to both incoming ones, all as raw bytes.
constexpr qsizetype kKeyLength = 32;

struct RefusalText {
    Refusal refusal;
    const char16_t* name;
    const char16_t* sentence;
};

// textOf uses the enumerator's value as the index, so the rows must stand in the order of the
// Refusal values. A new value needs its row at the same position, or refusals get the wrong text.
constexpr std::array<RefusalText, 8> kRefusals{{
    {Refusal::noPinnedKeys, u"noPinnedKeys",
     u"no authority key is pinned on this channel \u2014 a grant cannot be checked against nothing"},
    {Refusal::badKeyLength, u"badKeyLength", u"an incoming authority half is not 32 raw bytes"},
    {Refusal::badTenureSignature, u"badTenureSignature", u"the endorsement was not signed by the current tenure's key"},
    {Refusal::malformedEndorsement, u"malformedEndorsement",
     u"the endorsement is neither a 64-byte signature nor a root delegation"},
    {Refusal::badRootSignature, u"badRootSignature", u"the delegation was not signed by the account root"},
    {Refusal::delegationNamesAnotherWorker, u"delegationNamesAnotherWorker", u"the delegation is about a different worker"},
    {Refusal::delegationNamesAnotherTenure, u"delegationNamesAnotherTenure",
     u"the delegation is for a different tenure \u2014 a delegation is single-use by its tenure"},
    {Refusal::delegationNamesOtherKeys, u"delegationNamesOtherKeys",
     u"the delegation names different incoming keys than the grant does"},
}};

// Precondition: refusal is one of the values in the table, as the index is not checked.
const RefusalText& textOf(Refusal refusal) { return kRefusals[static_cast<std::size_t>(refusal)]; }

// A signature check that a throwing or failing call can only ever turn into "not valid".
bool signedBy(const QByteArray& key, QByteArrayView message, QByteArrayView signature) noexcept
{
    try {
        return crypto::verifyEd25519(key, message, signature);
    } catch (...) {
        // The function is noexcept, so without this catch an exception would end the process
        // instead of refusing the grant.
        return false;
    }
}

// Gives the same refusal for a missing pin, a pin of the wrong size, a channel that cannot be
// encoded and a wrong signature. With only a root key pinned, a 64-byte endorsement ends here as
// refused; the root route is not tried.
Outcome tenureRoute(const QString& channel, const QUuid& tenure, QByteArrayView agreementKey, QByteArrayView signingKey,
                    QByteArrayView endorsement, const std::optional<QByteArray>& pinnedTenureKey)
{
    const Outcome refused = Outcome::refused(Refusal::badTenureSignature);
    // The length is checked here, so a key of another size never reaches OpenSSL.
    if (!pinnedTenureKey || pinnedTenureKey->size() != kKeyLength)
        return refused;
    // The message covers the channel, the tenure and both incoming keys, so a signature made for
    // other values does not verify.
    const auto message = AuthorityEndorsement::grantSigningBytes(channel, tenure, agreementKey, signingKey);
    if (!message)
        return refused;
    return signedBy(*pinnedTenureKey, *message, endorsement) ? Outcome::tenureEndorsed() : refused;
}

// Compares what the delegation names before it checks the signature, so a delegation for another
// worker is reported as such even if its signature is wrong too. Matching names alone endorse
// nothing: the only way to rootEndorsed is the signature check at the end.
Outcome rootRoute(const QUuid& tenure, const WorkerID& worker, QByteArrayView agreementKey, QByteArrayView signingKey,
                  QByteArrayView endorsement, const std::optional<QByteArray>& pinnedRootKey)
{
    const auto delegation = AuthorityRootDelegation::decode(endorsement);
    if (!delegation)
        return Outcome::refused(Refusal::malformedEndorsement);
    if (delegation->workerID != worker)
        return Outcome::refused(Refusal::delegationNamesAnotherWorker);
    if (delegation->tenure != tenure)
        return Outcome::refused(Refusal::delegationNamesAnotherTenure);
    // Public keys against public keys: a plain comparison leaks nothing secret.
    if (QByteArrayView(delegation->agreementKey) != agreementKey || QByteArrayView(delegation->signingKey) != signingKey)
        return Outcome::refused(Refusal::delegationNamesOtherKeys);
    // Also the answer when no root key is pinned or it is not 32 bytes long.
    const Outcome refused = Outcome::refused(Refusal::badRootSignature);
    if (!pinnedRootKey || pinnedRootKey->size() != kKeyLength)
        return refused;
    // Rebuilt from the decoded values, never the received text, so a re-encoded delegation
    // still verifies and nothing outside the signed members can ride along.
    const auto message = delegation->signingBytes();
    if (!message)
        return refused;
    return signedBy(*pinnedRootKey, *message, delegation->signature) ? Outcome::rootEndorsed() : refused;
}

} // namespace

QString rawValue(Refusal refusal) { return QString::fromUtf16(textOf(refusal).name); }

// The inverse of rawValue. The match is exact and case-sensitive: "badKeyLength" is found,
// "badkeylength" gives none.
std::optional<Refusal> refusalFromRawValue(QStringView text)
{
    for (const RefusalText& entry : kRefusals) {
        if (text == QStringView(entry.name))
            return entry.refusal;
    }
    return std::nullopt;
}

QString description(Refusal refusal) { return QString::fromUtf16(textOf(refusal).sentence); }

Outcome verify(const QString& channel, const QUuid& tenure, const WorkerID& worker, QByteArrayView incomingAgreementKey,
               QByteArrayView incomingSigningKey, QByteArrayView endorsement, const std::optional<QByteArray>& pinnedTenureKey,
               const std::optional<QByteArray>& pinnedRootKey) noexcept
{
    try {
        // One pinned key is enough to go on; if it is not the one that the chosen route needs,
        // that route refuses.
        if (!pinnedTenureKey && !pinnedRootKey)
            return Outcome::refused(Refusal::noPinnedKeys);
        if (incomingAgreementKey.size() != kKeyLength || incomingSigningKey.size() != kKeyLength)
            return Outcome::refused(Refusal::badKeyLength);
        // The length alone chooses the route: a 64-byte endorsement is never read as JSON.
        if (endorsement.size() == AuthorityEndorsement::tenureSignatureLength)
            return tenureRoute(channel, tenure, incomingAgreementKey, incomingSigningKey, endorsement, pinnedTenureKey);
        // Takes every other length, even 0 or 63. What the decoder cannot read comes back as
        // malformedEndorsement.
        return rootRoute(tenure, worker, incomingAgreementKey, incomingSigningKey, endorsement, pinnedRootKey);
    } catch (...) {
        // Out of memory is the only way here; it endorses nothing.
        return Outcome::refused(endorsement.size() == AuthorityEndorsement::tenureSignatureLength
                                    ? Refusal::badTenureSignature
                                    : Refusal::badRootSignature);
    }
}

// The leading :: is needed: inside this namespace the plain name finds only this function, which
// does not accept an int.
size_t qHash(Refusal refusal, size_t seed) noexcept { return ::qHash(static_cast<int>(refusal), seed); }

} // namespace quillmar::authority::AuthorityGrantVerification

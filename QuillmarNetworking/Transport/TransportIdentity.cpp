/*
 * Creates the link's key and certificate, and keeps them as one keychain item. loadOrCreate reads
 * and decodes that item and falls through to create when there is none or it does not decode;
 * create calls generate and writes the result. generate goes from key to public point to hash,
 * then has the key sign its own certificate. decodeItem derives the hash again from the
 * certificate and checks that the private key belongs to it, so a mismatched pair counts as
 * undecodable. The generation counter is shared by all stores in the process.
 */
#include "QuillmarNetworking/Transport/TransportIdentity.h"

#include "QuillmarNetworking/Transport/TransportCertificate.h"
#include "QuillmarNetworking/Transport/TransportLogging.h"

#include "QuillmarCore/Keychain/Keychain.h"

#include "protocol/Crypto/SecureRandom.h"

#include "models/Coding/Coding.h"
#include "models/Foundation/Clock.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <QThread>

#include <memory>
#include <optional>

namespace quillmar::transport {

// Counts attempts, not successes: a generate call that succeeds on its third try adds 3.
std::atomic<int> TransportIdentityStore::s_generations{0};

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
constexpr int kGenerationAttempts = 3;

// The stored item: the certificate's DER and the key's PKCS#8, both base64 in wire JSON.
struct StoredIdentity {
    // The SPKI hash has no field of its own: decodeItem derives it from the certificate, so an
    // item cannot carry a hash that disagrees with it.
    QByteArray certificate;
    QByteArray privateKey;

    void encode(JsonObjectWriter& out) const
    {
        // These names must stay the same as in decode. Renaming one makes existing items
        // undecodable, and loadOrCreate then replaces the identity, which changes the hash that
        // phones have pinned.
        out.write(u"certificate", certificate);
        out.write(u"privateKey", privateKey);
    }
    static StoredIdentity decode(const JsonObjectReader& in)
    {
        return {in.required<QByteArray>(u"certificate"), in.required<QByteArray>(u"privateKey")};
    }
};

QByteArray publicPoint(EVP_PKEY* key)
{
    unsigned char point[66];
    size_t length = 0;
    // The empty result needs no check of its own: spkiHashOfPoint gives none for it, and both
    // callers go through that.
    if (EVP_PKEY_get_octet_string_param(key, "encoded-pub-key", point, sizeof point, &length) != 1)
        return {};
    return QByteArray(reinterpret_cast<const char*>(point), qsizetype(length));
}

QByteArray signSha256(EVP_PKEY* key, const QByteArray& message)
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    size_t length = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(message.constData());
    // The call without an output buffer only asks for the largest possible signature length. The
    // message goes in unhashed, since EVP_DigestSign does the SHA-256 itself.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &length, bytes, size_t(message.size())) != 1)
        throw TransportIdentityFailure(TransportIdentityFailureCode::signing, QStringLiteral("The certificate could not be signed."));
    QByteArray signature(qsizetype(length), Qt::Uninitialized);
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, bytes,
                       size_t(message.size())) != 1)
        throw TransportIdentityFailure(TransportIdentityFailureCode::signing, QStringLiteral("The certificate could not be signed."));
    // An ECDSA signature in DER varies in length, up to 72 bytes for P-256, and the second call
    // sets the real one. Without the cut, uninitialized bytes from the end of the buffer would get
    // into the certificate.
    signature.truncate(qsizetype(length));
    return signature;
}

crypto::SecureBytes pkcs8Of(EVP_PKEY* key)
{
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> info(EVP_PKEY2PKCS8(key),
                                                                                   &PKCS8_PRIV_KEY_INFO_free);
    // With a null output this only measures. A failed conversion becomes -1, so one test covers
    // both errors.
    const int length = info ? i2d_PKCS8_PRIV_KEY_INFO(info.get(), nullptr) : -1;
    if (length <= 0)
        throw TransportIdentityFailure(TransportIdentityFailureCode::keyGeneration, QStringLiteral("The new key could not be encoded."));
    crypto::SecureBytes bytes(length);
    // The encoder moves this pointer past what it writes, so it is a copy. The key goes straight
    // into the SecureBytes.
    unsigned char* cursor = bytes.data();
    i2d_PKCS8_PRIV_KEY_INFO(info.get(), &cursor);
    return bytes;
}

// Whether the PKCS#8 bytes hold a P-256 key whose public point is the certificate's.
bool keyMatches(QByteArrayView pkcs8, const QByteArray& certificateHash)
{
    const auto* cursor = reinterpret_cast<const unsigned char*>(pkcs8.data());
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> info(
        d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, long(pkcs8.size())), &PKCS8_PRIV_KEY_INFO_free);
    if (!info)
        return false;
    const KeyPtr key(EVP_PKCS82PKEY(info.get()), &EVP_PKEY_free);
    // A point that cannot be read or is not P-256 gives no hash, and an empty optional never
    // equals one, so the answer is false.
    return key && spkiHashOfPoint(publicPoint(key.get())) == certificateHash;
}

} // namespace

TransportIdentityStore::TransportIdentityStore(const Clock& clock, QString service) : m_clock(clock), m_service(std::move(service)) {}

TransportIdentity TransportIdentityStore::generate(const QString& commonName, Date now)
{
    KeyPtr key(nullptr, &EVP_PKEY_free);
    // Stops at the first key. The pause comes only between attempts, so the calling thread sleeps
    // for at most 200 ms before the failure is thrown.
    for (int attempt = 1; attempt <= kGenerationAttempts && !key; ++attempt) {
        ++s_generations;
        key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
        if (!key && attempt < kGenerationAttempts)
            QThread::msleep(100);
    }
    if (!key)
        throw TransportIdentityFailure(TransportIdentityFailureCode::keyGeneration, QStringLiteral("unknown"));
    const QByteArray point = publicPoint(key.get());
    // Doubles as the check of the point and has to come before the certificate, because
    // buildTBSCertificate does not report a point it cannot encode.
    const auto hash = spkiHashOfPoint(point);
    if (!hash)
        throw TransportIdentityFailure(TransportIdentityFailureCode::publicKeyUnavailable,
                                       QStringLiteral("The new key's public key could not be read."));
    const CertificateRequest request{commonName, point, crypto::SecureRandom::bytes(16), now};
    TransportIdentity identity;
    // The lambda refers to the local key, which is fine because the builder calls it before
    // returning and does not keep it.
    identity.certificateDer =
        buildSelfSignedCertificate(request, [&](const QByteArray& tbs) { return signSha256(key.get(), tbs); });
    identity.privateKeyPkcs8 = pkcs8Of(key.get());
    identity.spkiHash = *hash;
    return identity;
}

QByteArray TransportIdentityStore::encodeItem(const TransportIdentity& identity)
{
    return encodeJson(StoredIdentity{identity.certificateDer, identity.privateKeyPkcs8.toByteArray()});
}

TransportIdentity TransportIdentityStore::decodeItem(QByteArrayView item)
{
    const StoredIdentity stored = decodeJson<StoredIdentity>(item);
    const auto hash = spkiHash(stored.certificate);
    // The hash is tested first, so it is read only when present. Text that is not valid JSON for
    // the item has already thrown from decodeJson.
    if (!hash || !keyMatches(stored.privateKey, *hash))
        throw TransportIdentityFailure(TransportIdentityFailureCode::malformedCertificate,
                                       QStringLiteral("The stored QUIC identity is not a P-256 key with its certificate."));
    // `stored` keeps its default of true, which fits an identity that came from an item.
    TransportIdentity identity;
    identity.certificateDer = stored.certificate;
    identity.privateKeyPkcs8 = crypto::SecureBytes(stored.privateKey);
    identity.spkiHash = *hash;
    return identity;
}

bool TransportIdentityStore::keyMatchesCertificate(const TransportIdentity& identity)
{
    const auto hash = spkiHash(identity.certificateDer);
    // A view, so the private key is not copied for the check.
    const QByteArrayView key(identity.privateKeyPkcs8.data(), qsizetype(identity.privateKeyPkcs8.size()));
    return hash && keyMatches(key, *hash);
}

QCoro::Task<TransportIdentity> TransportIdentityStore::load(QString tag)
{
    const keychain::KeychainReadResult read = co_await keychain::readItem(m_service, tag);
    // Stricter than loadOrCreate: a missing item is a failure here too, and an item that does not
    // decode throws instead of being replaced.
    if (!read.status.isSuccess())
        throw TransportIdentityFailure(TransportIdentityFailureCode::identityUnavailable,
                                       QString::fromLatin1(kReadWarning), read.status.code);
    co_return decodeItem(read.data);
}

QCoro::Task<TransportIdentity> TransportIdentityStore::loadOrCreate(QString tag, QString commonName)
{
    const keychain::KeychainReadResult read = co_await keychain::readItem(m_service, tag);
    if (read.status.isSuccess()) {
        // C++ does not allow co_await inside a catch handler, so the failure is noted as an empty
        // optional and the keychain write follows after the block.
        std::optional<TransportIdentity> stored;
        try {
            stored = decodeItem(read.data);
        } catch (const Error&) {
        }
        if (stored)
            co_return std::move(*stored);
        // Kept for inspection before a new identity takes the item's place.
        qCWarning(lcTransport).noquote() << "identity: the stored QUIC identity does not decode; a copy is kept under"
                                         << tag + QLatin1StringView(kUnreadableSuffix);
        // Must finish before create overwrites the item. If the copy fails, the throw below leaves
        // the original in place. A later unreadable item takes over this same tag.
        const keychain::KeychainStatus copied =
            co_await keychain::writeItem(m_service, tag + QLatin1StringView(kUnreadableSuffix), read.data);
        if (!copied.isSuccess())
            throw TransportIdentityFailure(TransportIdentityFailureCode::keychain, QString::fromLatin1(kReadWarning),
                                           copied.code);
    } else if (!read.status.is(keychain::KeychainCode::entryNotFound)) {
        qCWarning(lcTransport).noquote() << u"identity: the keyring could not be read: " + keychain::failureText(read.status);
        throw TransportIdentityFailure(TransportIdentityFailureCode::identityUnavailable, QString::fromLatin1(kReadWarning),
                                       read.status.code);
    }
    // Reached in two cases: there was no item, or an unreadable one has been copied aside.
    co_return co_await create(tag, commonName);
}

QCoro::Task<TransportIdentity> TransportIdentityStore::create(QString tag, QString commonName)
{
    TransportIdentity identity = generate(commonName, m_clock.now());
    // One write replaces the item: there is never a moment without an identity.
    const keychain::KeychainStatus written = co_await keychain::writeItem(m_service, tag, encodeItem(identity));
    // A failed write is not thrown: the caller gets a working identity for this run. The next
    // loadOrCreate finds the old item or none, so its hash can differ from this one.
    if (!written.isSuccess()) {
        qCWarning(lcTransport).noquote() << u"identity: the new QUIC identity could not be stored in the keyring: "
                                                + keychain::failureText(written);
        identity.stored = false;
    }
    co_return identity;
}

// The status is dropped, so a caller cannot tell a failed delete from a finished one.
QCoro::Task<void> TransportIdentityStore::remove(QString tag)
{
    (void)co_await keychain::deleteItem(m_service, tag);
}

} // namespace quillmar::transport

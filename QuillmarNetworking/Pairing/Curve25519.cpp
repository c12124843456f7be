/*
 * Wraps OpenSSL's EVP calls for the key classes and the free functions declared in the header. The
 * Ed25519 and X25519 classes differ only in the type id they pass: generateKey and keyFromRaw
 * build the handle, and rawKey reads either half back out. Failures travel two ways: key
 * generation and random bytes throw CryptoError, while the other operations answer null, nullopt,
 * an empty array or false, which callers have to check. No state is kept between calls apart from
 * the key a key object holds.
 */
#include "QuillmarNetworking/Pairing/Curve25519.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>

namespace quillmar::networking {

namespace {

QString cryptoErrorMessage(CryptoErrorCode code)
{
    // There is no default label, so a compiler that warns about unhandled enumerators points here
    // when a code is added.
    switch (code) {
    case CryptoErrorCode::randomUnavailable:
        break;
    }
    return QStringLiteral("The system's secure random generator failed, so no key was made. Nothing was changed.");
}

// The const overload reads in place; the other calls data(), which detaches a shared QByteArray
// before OpenSSL writes into it.
const unsigned char* bytes(const QByteArray& data) { return reinterpret_cast<const unsigned char*>(data.constData()); }
unsigned char* bytes(QByteArray& data) { return reinterpret_cast<unsigned char*>(data.data()); }

PrivateKeyHandle generateKey(int type)
{
    EVP_PKEY* key = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new_id(type, nullptr), &EVP_PKEY_CTX_free);
    // OpenSSL allocates the key during keygen, so `key` stays null until then. A failure at any of
    // these steps is reported under the same error code.
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &key) != 1 || !key)
        throw CryptoError(CryptoErrorCode::randomUnavailable);
    return PrivateKeyHandle(key);
}

// Gives a null handle for a wrong length or when OpenSSL refuses the bytes; both fromRaw methods
// turn that into nullopt.
PrivateKeyHandle keyFromRaw(int type, const QByteArray& raw)
{
    if (raw.size() != 32)
        return nullptr;
    return PrivateKeyHandle(EVP_PKEY_new_raw_private_key(type, nullptr, bytes(raw), static_cast<size_t>(raw.size())));
}

QByteArray rawKey(EVP_PKEY* key, bool privatePart)
{
    size_t length = 0;
    // Both getters share one signature, so a single pointer serves the two calls below: the first,
    // with a null buffer, asks for the length (32 for these key types), and the second fills the
    // array.
    const auto query = privatePart ? EVP_PKEY_get_raw_private_key : EVP_PKEY_get_raw_public_key;
    if (!key || query(key, nullptr, &length) != 1)
        return {};
    QByteArray raw(static_cast<qsizetype>(length), Qt::Uninitialized);
    if (query(key, bytes(raw), &length) != 1)
        return {};
    raw.truncate(static_cast<qsizetype>(length));
    return raw;
}

} // namespace

CryptoError::CryptoError(CryptoErrorCode code) : ErrorWithCode(code, cryptoErrorMessage(code)) {}

// Defined here because the header only forward-declares evp_pkey_st. The deleter moves along when
// a handle becomes a key object's shared_ptr, so it runs once the last copy of that object is
// gone.
void PrivateKeyDeleter::operator()(evp_pkey_st* key) const { EVP_PKEY_free(key); }

QByteArray secureRandomBytes(qsizetype count)
{
    QByteArray data(count, Qt::Uninitialized);
    // RAND_bytes takes an int, so a count above 2147483647 is refused before the cast could change
    // it. The buffer starts uninitialized, so the result must be checked before the bytes are
    // handed out.
    if (count > INT_MAX || RAND_bytes(bytes(data), static_cast<int>(count)) != 1)
        throw CryptoError(CryptoErrorCode::randomUnavailable);
    return data;
}

Ed25519PrivateKey Ed25519PrivateKey::generate() { return Ed25519PrivateKey(generateKey(EVP_PKEY_ED25519)); }

std::optional<Ed25519PrivateKey> Ed25519PrivateKey::fromRaw(const QByteArray& raw)
{
    PrivateKeyHandle key = keyFromRaw(EVP_PKEY_ED25519, raw);
    if (!key)
        return std::nullopt;
    return Ed25519PrivateKey(std::move(key));
}

QByteArray Ed25519PrivateKey::rawRepresentation() const { return rawKey(m_key.get(), true); }
QByteArray Ed25519PrivateKey::publicKeyRaw() const { return rawKey(m_key.get(), false); }

QByteArray Ed25519PrivateKey::sign(const QByteArray& message) const
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    QByteArray signature(64, Qt::Uninitialized);
    size_t length = static_cast<size_t>(signature.size());
    // Ed25519 takes no separate digest, hence the null arguments, and signs the whole message in
    // one call with no update steps. `length` goes in as the capacity, 64, and comes back as the
    // number of bytes written.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, m_key.get()) != 1
        || EVP_DigestSign(context.get(), bytes(signature), &length, bytes(message), static_cast<size_t>(message.size())) != 1)
        return {};
    signature.truncate(static_cast<qsizetype>(length));
    return signature;
}

bool verifyEd25519(const QByteArray& publicKeyRaw, const QByteArray& message, const QByteArray& signature)
{
    if (publicKeyRaw.size() != 32)
        return false;
    // The handle type is reused only for its ownership; this key has no private half.
    PrivateKeyHandle key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(publicKeyRaw), 32));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Only a result of 1 counts as valid: OpenSSL answers 0 for a wrong signature and may answer a
    // negative value for other errors.
    return key && context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1
           && EVP_DigestVerify(context.get(), bytes(signature), static_cast<size_t>(signature.size()), bytes(message),
                               static_cast<size_t>(message.size()))
                  == 1;
}

X25519PrivateKey X25519PrivateKey::generate() { return X25519PrivateKey(generateKey(EVP_PKEY_X25519)); }

std::optional<X25519PrivateKey> X25519PrivateKey::fromRaw(const QByteArray& raw)
{
    PrivateKeyHandle key = keyFromRaw(EVP_PKEY_X25519, raw);
    if (!key)
        return std::nullopt;
    return X25519PrivateKey(std::move(key));
}

QByteArray X25519PrivateKey::rawRepresentation() const { return rawKey(m_key.get(), true); }
QByteArray X25519PrivateKey::publicKeyRaw() const { return rawKey(m_key.get(), false); }

std::optional<QByteArray> X25519PrivateKey::sharedSecret(const QByteArray& peerPublicKeyRaw) const
{
    if (peerPublicKeyRaw.size() != 32)
        return std::nullopt;
    PrivateKeyHandle peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, bytes(peerPublicKeyRaw), 32));
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new(m_key.get(), nullptr), &EVP_PKEY_CTX_free);
    size_t length = 0;
    // The last call, with a null buffer, only asks how long the secret will be.
    if (!peer || !context || EVP_PKEY_derive_init(context.get()) != 1 || EVP_PKEY_derive_set_peer(context.get(), peer.get()) != 1
        || EVP_PKEY_derive(context.get(), nullptr, &length) != 1)
        return std::nullopt;
    QByteArray secret(static_cast<qsizetype>(length), Qt::Uninitialized);
    // OpenSSL fails here when the result is all zeros, so a peer key of small order ends as
    // nullopt. What is returned is the raw agreement output, with no key derivation applied.
    if (EVP_PKEY_derive(context.get(), bytes(secret), &length) != 1)
        return std::nullopt;
    secret.truncate(static_cast<qsizetype>(length));
    return secret;
}

} // namespace quillmar::networking

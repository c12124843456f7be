/*
 * Seals and opens ChaCha20-Poly1305 boxes through OpenSSL's EVP interface. Both sealing functions
 * size one buffer for the whole box and put the nonce at its front; sealInto then reads the nonce
 * from there and writes ciphertext and tag behind it. Opening splits the same layout by position
 * and releases the plaintext after the tag has matched. The one state kept between calls is the
 * fetched cipher; each box gets its own context.
 */
#include "protocol/Crypto/SealedBox.h"

#include "protocol/Crypto/OpenSslHandles.h"
#include "protocol/Crypto/SealedBoxNonce.h"
#include "protocol/Crypto/SecureRandom.h"

#include <openssl/crypto.h>

#include <climits>

namespace quillmar::crypto::box {

namespace {

EVP_CIPHER* chacha20Poly1305()
{
    struct CipherFree {
        void operator()(EVP_CIPHER* cipher) const { EVP_CIPHER_free(cipher); }
    };
    // Fetching searches OpenSSL's providers, so it is done once and the result is shared by later
    // calls. A failed fetch stays null for the life of the process, which is why callers test it
    // first.
    static const std::unique_ptr<EVP_CIPHER, CipherFree> cipher(EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr));
    return cipher.get();
}

int intLength(QByteArrayView bytes)
{
    // OpenSSL takes lengths as int. Keeping 28 bytes in reserve means that the size of the
    // complete box fits an int too.
    if (bytes.size() > INT_MAX - kOverhead)
        throw CryptoError(CryptoErrorCode::badLength);
    return static_cast<int>(bytes.size());
}

// Seals into `sealed`, sized for the box, whose first bytes already hold the nonce.
void sealInto(QByteArray& sealed, QByteArrayView key, QByteArrayView plaintext, QByteArrayView associatedData)
{
    const int plaintextLength = intLength(plaintext);
    const int associatedLength = intLength(associatedData);
    const unsigned char* nonce = bytesOf(sealed);
    unsigned char* ciphertext = bytesOf(sealed) + kNonceSize;
    CipherContextHandle context(EVP_CIPHER_CTX_new());
    int written = 0;
    bool ok = context && chacha20Poly1305()
              && EVP_EncryptInit_ex2(context.get(), chacha20Poly1305(), bytesOf(key), nonce, nullptr) == 1;
    // A null output pointer marks the input as associated data, which is authenticated but not
    // written to the box. It has to go in before the text.
    if (ok && associatedLength > 0)
        ok = EVP_EncryptUpdate(context.get(), nullptr, &written, bytesOf(associatedData), associatedLength) == 1;
    if (ok && plaintextLength > 0)
        ok = EVP_EncryptUpdate(context.get(), ciphertext, &written, bytesOf(plaintext), plaintextLength) == 1;
    // The final call adds no ciphertext for this cipher but completes the tag, which can be read
    // only after it.
    ok = ok && EVP_EncryptFinal_ex(context.get(), ciphertext + plaintextLength, &written) == 1
         && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, kTagSize, ciphertext + plaintextLength) == 1;
    if (!ok) {
        OPENSSL_cleanse(sealed.data(), static_cast<size_t>(sealed.size()));
        throw CryptoError(CryptoErrorCode::badKey);
    }
}

} // namespace

QByteArray sealWithNonce(QByteArrayView key, QByteArrayView nonce, QByteArrayView plaintext, QByteArrayView associatedData)
{
    if (key.size() != kKeySize)
        throw CryptoError(CryptoErrorCode::badKey);
    if (nonce.size() != kNonceSize)
        throw CryptoError(CryptoErrorCode::badLength);
    // Left uninitialized because nonce, ciphertext and tag together cover every byte: 5 bytes of
    // plaintext give 12 + 5 + 16 = 33.
    QByteArray sealed(kOverhead + intLength(plaintext), Qt::Uninitialized);
    std::copy(nonce.begin(), nonce.end(), sealed.begin());
    sealInto(sealed, key, plaintext, associatedData);
    return sealed;
}

QByteArray seal(QByteArrayView key, QByteArrayView plaintext, QByteArrayView associatedData)
{
    if (key.size() != kKeySize)
        throw CryptoError(CryptoErrorCode::badKey);
    QByteArray sealed(kOverhead + intLength(plaintext), Qt::Uninitialized);
    SecureRandom::publicBytes(bytesOf(sealed), kNonceSize);
    sealInto(sealed, key, plaintext, associatedData);
    return sealed;
}

QByteArray open(QByteArrayView key, QByteArrayView sealed, QByteArrayView associatedData)
{
    if (key.size() != kKeySize)
        throw CryptoError(CryptoErrorCode::badKey);
    if (sealed.size() < kOverhead)
        throw CryptoError(CryptoErrorCode::boxTooShort);
    const QByteArrayView nonce = sealed.first(kNonceSize);
    // A 40-byte box holds 40 - 28 = 12 bytes of ciphertext. A 28-byte box holds none, and its tag
    // is still checked below.
    const QByteArrayView ciphertext = sealed.sliced(kNonceSize, sealed.size() - kOverhead);
    // Copied because the control call takes a non-const pointer, which the view cannot give.
    QByteArray tag = sealed.last(kTagSize).toByteArray();
    const int ciphertextLength = intLength(ciphertext);
    const int associatedLength = intLength(associatedData);

    QByteArray plaintext(ciphertext.size(), Qt::Uninitialized);
    CipherContextHandle context(EVP_CIPHER_CTX_new());
    int written = 0;
    bool ok = context && chacha20Poly1305()
              && EVP_DecryptInit_ex2(context.get(), chacha20Poly1305(), bytesOf(key), bytesOf(nonce), nullptr) == 1
              && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG, kTagSize, tag.data()) == 1;
    if (ok && associatedLength > 0)
        ok = EVP_DecryptUpdate(context.get(), nullptr, &written, bytesOf(associatedData), associatedLength) == 1;
    if (ok && ciphertextLength > 0)
        ok = EVP_DecryptUpdate(context.get(), bytesOf(plaintext), &written, bytesOf(ciphertext), ciphertextLength) == 1;
    // The tag is compared here; until this succeeds, the bytes in the plaintext buffer are
    // unverified.
    ok = ok && EVP_DecryptFinal_ex(context.get(), bytesOf(plaintext) + ciphertextLength, &written) == 1;
    if (!ok) {
        // The unauthenticated plaintext is wiped; the caller gets nothing of it.
        if (!plaintext.isEmpty())
            OPENSSL_cleanse(plaintext.data(), static_cast<size_t>(plaintext.size()));
        throw CryptoError(CryptoErrorCode::authenticationFailed);
    }
    return plaintext;
}

} // namespace quillmar::crypto::box

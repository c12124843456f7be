#pragma once
// The derandomised ML-KEM-768 entry points (FIPS 203 KeyGen_internal and Encaps_internal),
// for X-Wing, which derives the key seeds itself, and for the known-answer tests.

#include "protocol/Crypto/MlKem768.h"

namespace quillmar::crypto::mlkem768 {

// KeyGen_internal(d, z) with 32-byte d and z; throws CryptoError(badLength) otherwise.
[[nodiscard]] KeyPair generate(QByteArrayView d, QByteArrayView z);
// Encaps_internal(ek, m) with a 32-byte m, after the encapsulation-key check.
[[nodiscard]] Encapsulation encapsulate(QByteArrayView encapsulationKey, QByteArrayView m);
// The encapsulation-key check alone: 1184 bytes and every coefficient below q.
[[nodiscard]] bool isValidEncapsulationKey(QByteArrayView encapsulationKey);
// The decapsulation-key check: 2400 bytes and the stored hash equal to H(ek).
[[nodiscard]] bool isValidDecapsulationKey(QByteArrayView decapsulationKey);

} // namespace quillmar::crypto::mlkem768

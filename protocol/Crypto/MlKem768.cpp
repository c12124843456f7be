#include "protocol/Crypto/MlKem768.h"

#include "protocol/Crypto/Declassify.h"
#include "protocol/Crypto/MlKem768Derandomized.h"
#include "protocol/Crypto/SecureRandom.h"
#include "protocol/Crypto/Sha3.h"

#include <openssl/crypto.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quillmar::crypto::mlkem768 {

namespace {

constexpr int k = 3;
constexpr std::uint32_t q = 3329;
constexpr std::size_t polyBytes = 384;                         // ByteEncode12 of one polynomial
constexpr std::size_t vectorBytes = k * polyBytes;             // 1152
constexpr std::size_t ekBytes = vectorBytes + 32;              // 1184
constexpr std::size_t c1Bytes = k * 320;                       // ByteEncode10 of u
constexpr std::size_t c2Bytes = 128;                           // ByteEncode4 of v
constexpr std::size_t ciphertextBytes = c1Bytes + c2Bytes;     // 1088
constexpr std::size_t dkBytes = vectorBytes + ekBytes + 32 + 32; // 2400

static_assert(ekBytes == static_cast<std::size_t>(kEncapsulationKeySize));
static_assert(dkBytes == static_cast<std::size_t>(kDecapsulationKeySize));
static_assert(ciphertextBytes == static_cast<std::size_t>(kCiphertextSize));

// Coefficients are kept fully reduced, in [0, q).
using Poly = std::array<std::uint16_t, 256>;
using PolyVector = std::array<Poly, k>;
using Matrix = std::array<PolyVector, k>;

// Holds a secret intermediate and wipes it when it goes out of scope, on every path.
template <typename T>
struct Wiped {
    T value{};
    Wiped() = default;
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;
    ~Wiped() { OPENSSL_cleanse(&value, sizeof value); }
};

// ---- arithmetic modulo q, without branches or division ----

// a - q when a >= q, for a < 2q.
std::uint16_t reduceOnce(std::uint32_t a)
{
    const std::uint32_t r = a - q;
    return static_cast<std::uint16_t>(r + (q & (0u - (r >> 31))));
}

// a mod q for any 32-bit a (Barrett: the quotient estimate is short by at most one).
std::uint16_t reduce(std::uint32_t a)
{
    constexpr std::uint64_t m = (std::uint64_t{1} << 32) / q;
    const auto t = static_cast<std::uint32_t>((static_cast<std::uint64_t>(a) * m) >> 32);
    return reduceOnce(a - t * q);
}

std::uint16_t add(std::uint16_t a, std::uint16_t b) { return reduceOnce(std::uint32_t{a} + b); }
std::uint16_t sub(std::uint16_t a, std::uint16_t b) { return reduceOnce(std::uint32_t{a} + q - b); }
std::uint16_t mul(std::uint16_t a, std::uint16_t b) { return reduce(std::uint32_t{a} * b); }

// floor(n / q) for n < 2^23 by multiplication and shift.
std::uint32_t divideByQ(std::uint32_t n)
{
    constexpr std::uint64_t m = ((std::uint64_t{1} << 36) + q - 1) / q;
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(n) * m) >> 36);
}

// Compress_d(x) = round(2^d · x / q) mod 2^d.
std::uint16_t compress(std::uint16_t x, int d)
{
    return static_cast<std::uint16_t>(divideByQ((std::uint32_t{x} << d) + (q - 1) / 2) & ((1u << d) - 1));
}

// Decompress_d(y) = round(q · y / 2^d).
std::uint16_t decompress(std::uint32_t y, int d)
{
    return static_cast<std::uint16_t>((y * q + (1u << (d - 1))) >> d);
}

// ---- the number-theoretic transform ----

constexpr std::uint32_t powMod(std::uint32_t base, std::uint32_t exponent)
{
    std::uint32_t result = 1;
    for (std::uint32_t i = 0; i < exponent; ++i)
        result = result * base % q;
    return result;
}

constexpr std::uint32_t bitReverse7(std::uint32_t i)
{
    std::uint32_t r = 0;
    for (int bit = 0; bit < 7; ++bit)
        r |= ((i >> bit) & 1u) << (6 - bit);
    return r;
}

// ζ^BitRev7(i) and ζ^(2·BitRev7(i)+1) with ζ = 17 (public constants, indexed by position).
constexpr auto zetas = [] {
    std::array<std::uint16_t, 128> table{};
    for (std::uint32_t i = 0; i < 128; ++i)
        table[i] = static_cast<std::uint16_t>(powMod(17, bitReverse7(i)));
    return table;
}();
constexpr auto gammas = [] {
    std::array<std::uint16_t, 128> table{};
    for (std::uint32_t i = 0; i < 128; ++i)
        table[i] = static_cast<std::uint16_t>(powMod(17, 2 * bitReverse7(i) + 1));
    return table;
}();

void ntt(Poly& f)
{
    int i = 1;
    for (int length = 128; length >= 2; length /= 2) {
        for (int start = 0; start < 256; start += 2 * length) {
            const std::uint16_t zeta = zetas[static_cast<std::size_t>(i++)];
            for (int j = start; j < start + length; ++j) {
                const std::uint16_t t = mul(zeta, f[static_cast<std::size_t>(j + length)]);
                f[static_cast<std::size_t>(j + length)] = sub(f[static_cast<std::size_t>(j)], t);
                f[static_cast<std::size_t>(j)] = add(f[static_cast<std::size_t>(j)], t);
            }
        }
    }
}

void inverseNtt(Poly& f)
{
    int i = 127;
    for (int length = 2; length <= 128; length *= 2) {
        for (int start = 0; start < 256; start += 2 * length) {
            const std::uint16_t zeta = zetas[static_cast<std::size_t>(i--)];
            for (int j = start; j < start + length; ++j) {
                const std::uint16_t t = f[static_cast<std::size_t>(j)];
                f[static_cast<std::size_t>(j)] = add(t, f[static_cast<std::size_t>(j + length)]);
                f[static_cast<std::size_t>(j + length)] = mul(zeta, sub(f[static_cast<std::size_t>(j + length)], t));
            }
        }
    }
    for (std::uint16_t& coefficient : f)
        coefficient = mul(coefficient, 3303); // 128^-1 mod q
}

// h += f ∘ g in the transform domain (MultiplyNTTs, accumulated).
void multiplyAdd(Poly& h, const Poly& f, const Poly& g)
{
    for (std::size_t i = 0; i < 128; ++i) {
        const std::uint32_t a0 = f[2 * i], a1 = f[2 * i + 1], b0 = g[2 * i], b1 = g[2 * i + 1];
        const std::uint16_t c0 = reduce(a0 * b0 + std::uint32_t{reduce(a1 * b1)} * gammas[i]);
        const std::uint16_t c1 = reduce(a0 * b1 + a1 * b0);
        h[2 * i] = add(h[2 * i], c0);
        h[2 * i + 1] = add(h[2 * i + 1], c1);
    }
}

void addTo(Poly& f, const Poly& g)
{
    for (std::size_t i = 0; i < 256; ++i)
        f[i] = add(f[i], g[i]);
}

// ---- sampling ----

// SampleNTT(ρ ‖ j ‖ i): rejection sampling on SHAKE128 output. ρ is public, so this may
// branch. OpenSSL squeezes in one go: when the output runs out, a longer one is computed
// (its start is the same bytes) and reading goes on where it stopped.
void sampleNtt(Poly& a, const std::uint8_t* rho, std::uint8_t j, std::uint8_t i)
{
    const std::uint8_t indices[2] = {j, i};
    std::vector<std::uint8_t> stream;
    std::size_t position = 0;
    std::size_t count = 0;
    while (count < 256) {
        if (position + 3 > stream.size()) {
            stream.resize(stream.empty() ? 3 * 168 : 2 * stream.size());
            sha3::hash(sha3::Function::shake128, {{rho, 32}, {indices, 2}}, stream.data(), stream.size());
        }
        const std::uint16_t d1 = static_cast<std::uint16_t>(stream[position] | ((stream[position + 1] & 0x0f) << 8));
        const std::uint16_t d2 = static_cast<std::uint16_t>((stream[position + 1] >> 4) | (stream[position + 2] << 4));
        position += 3;
        if (d1 < q)
            a[count++] = d1;
        if (d2 < q && count < 256)
            a[count++] = d2;
    }
}

void sampleMatrix(Matrix& a, const std::uint8_t* rho)
{
    for (int i = 0; i < k; ++i)
        for (int j = 0; j < k; ++j)
            sampleNtt(a[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)], rho, static_cast<std::uint8_t>(j),
                      static_cast<std::uint8_t>(i));
}

// SamplePolyCBD_2(PRF_2(seed, n)): each coefficient is (b0 + b1) - (b2 + b3) of four bits.
void sampleNoise(Poly& f, const std::uint8_t* seed, std::uint8_t n)
{
    Wiped<std::array<std::uint8_t, 128>> bytes;
    sha3::hash(sha3::Function::shake256, {{seed, 32}, {&n, 1}}, bytes.value.data(), bytes.value.size());
    for (std::size_t i = 0; i < 128; ++i) {
        const std::uint32_t b = bytes.value[i];
        for (std::size_t half = 0; half < 2; ++half) {
            const std::uint32_t bits = b >> (4 * half);
            const std::uint32_t x = (bits & 1) + ((bits >> 1) & 1);
            const std::uint32_t y = ((bits >> 2) & 1) + ((bits >> 3) & 1);
            f[2 * i + half] = reduceOnce(x + q - y);
        }
    }
}

// Each polynomial of `v` from PRF(seed, n), n counting up; returns the next n.
std::uint8_t sampleNoise(PolyVector& v, const std::uint8_t* seed, std::uint8_t n)
{
    for (Poly& poly : v)
        sampleNoise(poly, seed, n++);
    return n;
}

void ntt(PolyVector& v)
{
    for (Poly& poly : v)
        ntt(poly);
}

// ---- encodings ----

void encode12(std::uint8_t* out, const Poly& f)
{
    for (std::size_t i = 0; i < 128; ++i) {
        const std::uint32_t a = f[2 * i], b = f[2 * i + 1];
        out[3 * i] = static_cast<std::uint8_t>(a);
        out[3 * i + 1] = static_cast<std::uint8_t>((a >> 8) | (b << 4));
        out[3 * i + 2] = static_cast<std::uint8_t>(b >> 4);
    }
}

// The 12-bit values as they are (each below 4096).
void decode12(Poly& f, const std::uint8_t* in)
{
    for (std::size_t i = 0; i < 128; ++i) {
        const std::uint32_t b0 = in[3 * i], b1 = in[3 * i + 1], b2 = in[3 * i + 2];
        f[2 * i] = static_cast<std::uint16_t>(b0 | ((b1 & 0x0f) << 8));
        f[2 * i + 1] = static_cast<std::uint16_t>((b1 >> 4) | (b2 << 4));
    }
}

// ByteDecode12 of secret coefficients, reduced modulo q without a branch.
void decode12Reduced(Poly& f, const std::uint8_t* in)
{
    decode12(f, in);
    for (std::uint16_t& coefficient : f)
        coefficient = reduceOnce(coefficient);
}

// ByteEncode_d(Compress_d(f)) for d = 10 or 4; and the reverse.
void compressEncode(std::uint8_t* out, const Poly& f, int d)
{
    std::uint32_t buffer = 0;
    int bits = 0;
    for (const std::uint16_t coefficient : f) {
        buffer |= std::uint32_t{compress(coefficient, d)} << bits;
        bits += d;
        while (bits >= 8) {
            *out++ = static_cast<std::uint8_t>(buffer);
            buffer >>= 8;
            bits -= 8;
        }
    }
}

void decodeDecompress(Poly& f, const std::uint8_t* in, int d)
{
    std::uint32_t buffer = 0;
    int bits = 0;
    for (std::uint16_t& coefficient : f) {
        while (bits < d) {
            buffer |= std::uint32_t{*in++} << bits;
            bits += 8;
        }
        coefficient = decompress(buffer & ((1u << d) - 1), d);
        buffer >>= d;
        bits -= d;
    }
}

// ---- K-PKE ----

// K-PKE.KeyGen(d): writes ek (1184 bytes) and dk_pke (1152 bytes).
void pkeGenerate(std::uint8_t* ek, std::uint8_t* dkPke, const std::uint8_t* d)
{
    Wiped<std::array<std::uint8_t, 64>> rhoSigma;
    const std::uint8_t rank = k;
    sha3::hash(sha3::Function::sha3_512, {{d, 32}, {&rank, 1}}, rhoSigma.value.data(), 64);
    const std::uint8_t* rho = rhoSigma.value.data();
    const std::uint8_t* sigma = rhoSigma.value.data() + 32;
    declassify(rho, 32);

    Matrix a;
    sampleMatrix(a, rho);
    Wiped<PolyVector> s;
    Wiped<PolyVector> e;
    sampleNoise(e.value, sigma, sampleNoise(s.value, sigma, 0));
    ntt(s.value);
    ntt(e.value);

    Wiped<PolyVector> t;
    for (std::size_t i = 0; i < k; ++i) {
        t.value[i] = e.value[i];
        for (std::size_t j = 0; j < k; ++j)
            multiplyAdd(t.value[i], a[i][j], s.value[j]);
        encode12(ek + i * polyBytes, t.value[i]);
        encode12(dkPke + i * polyBytes, s.value[i]);
    }
    std::memcpy(ek + vectorBytes, rho, 32);
    declassify(ek, ekBytes);
}

// K-PKE.Encrypt(ek, m, r) into c (1088 bytes); ek has passed the key check.
void pkeEncrypt(std::uint8_t* c, const std::uint8_t* ek, const std::uint8_t* m, const std::uint8_t* r)
{
    PolyVector t;
    for (std::size_t i = 0; i < k; ++i)
        decode12(t[i], ek + i * polyBytes);
    Matrix a;
    sampleMatrix(a, ek + vectorBytes);

    Wiped<PolyVector> y;
    Wiped<PolyVector> e1;
    Wiped<Poly> e2;
    sampleNoise(e2.value, r, sampleNoise(e1.value, r, sampleNoise(y.value, r, 0)));
    ntt(y.value);

    Wiped<PolyVector> u;
    for (std::size_t i = 0; i < k; ++i) {
        for (std::size_t j = 0; j < k; ++j)
            multiplyAdd(u.value[i], a[j][i], y.value[j]);
        inverseNtt(u.value[i]);
        addTo(u.value[i], e1.value[i]);
        compressEncode(c + i * 320, u.value[i], 10);
    }

    Wiped<Poly> v;
    for (std::size_t i = 0; i < k; ++i)
        multiplyAdd(v.value, t[i], y.value[i]);
    inverseNtt(v.value);
    addTo(v.value, e2.value);
    Wiped<Poly> mu;
    for (std::size_t i = 0; i < 256; ++i)
        mu.value[i] = decompress((m[i / 8] >> (i % 8)) & 1u, 1);
    addTo(v.value, mu.value);
    compressEncode(c + c1Bytes, v.value, 4);
}

// K-PKE.Decrypt(dk_pke, c) into m (32 bytes).
void pkeDecrypt(std::uint8_t* m, const std::uint8_t* dkPke, const std::uint8_t* c)
{
    Wiped<PolyVector> s;
    PolyVector u;
    for (std::size_t i = 0; i < k; ++i) {
        decode12Reduced(s.value[i], dkPke + i * polyBytes);
        decodeDecompress(u[i], c + i * 320, 10);
        ntt(u[i]);
    }
    Wiped<Poly> w;
    for (std::size_t i = 0; i < k; ++i)
        multiplyAdd(w.value, s.value[i], u[i]);
    inverseNtt(w.value);
    Poly v;
    decodeDecompress(v, c + c1Bytes, 4);
    std::memset(m, 0, 32);
    for (std::size_t i = 0; i < 256; ++i)
        m[i / 8] = static_cast<std::uint8_t>(m[i / 8] | (compress(sub(v[i], w.value[i]), 1) << (i % 8)));
}

const std::uint8_t* bytes(QByteArrayView view) { return reinterpret_cast<const std::uint8_t*>(view.data()); }
std::uint8_t* bytes(QByteArray& array) { return reinterpret_cast<std::uint8_t*>(array.data()); }

} // namespace

bool isValidEncapsulationKey(QByteArrayView encapsulationKey)
{
    if (static_cast<std::size_t>(encapsulationKey.size()) != ekBytes)
        return false;
    // ByteEncode12(ByteDecode12(ek)) = ek exactly when every 12-bit value is below q.
    Poly f;
    for (std::size_t i = 0; i < k; ++i) {
        decode12(f, bytes(encapsulationKey) + i * polyBytes);
        for (const std::uint16_t coefficient : f)
            if (coefficient >= q)
                return false;
    }
    return true;
}

bool isValidDecapsulationKey(QByteArrayView decapsulationKey)
{
    if (static_cast<std::size_t>(decapsulationKey.size()) != dkBytes)
        return false;
    std::array<std::uint8_t, 32> hash{};
    sha3::hash(sha3::Function::sha3_256, {{bytes(decapsulationKey) + vectorBytes, ekBytes}}, hash.data(), 32);
    return CRYPTO_memcmp(hash.data(), bytes(decapsulationKey) + vectorBytes + ekBytes, 32) == 0;
}

KeyPair generate(QByteArrayView d, QByteArrayView z)
{
    if (d.size() != 32 || z.size() != 32)
        throw CryptoError(CryptoErrorCode::badLength);
    KeyPair pair{QByteArray(static_cast<qsizetype>(ekBytes), Qt::Uninitialized), SecureBytes(static_cast<qsizetype>(dkBytes))};
    std::uint8_t* ek = bytes(pair.encapsulationKey);
    std::uint8_t* dk = pair.decapsulationKey.data();
    pkeGenerate(ek, dk, bytes(d));
    std::memcpy(dk + vectorBytes, ek, ekBytes);
    sha3::hash(sha3::Function::sha3_256, {{ek, ekBytes}}, dk + vectorBytes + ekBytes, 32);
    std::memcpy(dk + vectorBytes + ekBytes + 32, bytes(z), 32);
    return pair;
}

Encapsulation encapsulate(QByteArrayView encapsulationKey, QByteArrayView m)
{
    if (m.size() != 32)
        throw CryptoError(CryptoErrorCode::badLength);
    if (!isValidEncapsulationKey(encapsulationKey))
        throw CryptoError(CryptoErrorCode::badKey);
    const std::uint8_t* ek = bytes(encapsulationKey);
    std::array<std::uint8_t, 32> ekHash{};
    sha3::hash(sha3::Function::sha3_256, {{ek, ekBytes}}, ekHash.data(), 32);
    Wiped<std::array<std::uint8_t, 64>> keyAndCoins;
    sha3::hash(sha3::Function::sha3_512, {{bytes(m), 32}, {ekHash.data(), 32}}, keyAndCoins.value.data(), 64);

    Encapsulation result{SecureBytes(QByteArrayView(reinterpret_cast<const char*>(keyAndCoins.value.data()), 32)),
                         QByteArray(static_cast<qsizetype>(ciphertextBytes), Qt::Uninitialized)};
    pkeEncrypt(bytes(result.ciphertext), ek, bytes(m), keyAndCoins.value.data() + 32);
    declassify(result.ciphertext.constData(), ciphertextBytes);
    return result;
}

SecureBytes decapsulate(QByteArrayView decapsulationKey, QByteArrayView ciphertext)
{
    if (static_cast<std::size_t>(ciphertext.size()) != ciphertextBytes)
        throw CryptoError(CryptoErrorCode::badCiphertext);
    if (!isValidDecapsulationKey(decapsulationKey))
        throw CryptoError(CryptoErrorCode::badKey);
    const std::uint8_t* dk = bytes(decapsulationKey);
    const std::uint8_t* ek = dk + vectorBytes;
    const std::uint8_t* ekHash = ek + ekBytes;
    const std::uint8_t* z = ekHash + 32;
    const std::uint8_t* c = bytes(ciphertext);

    Wiped<std::array<std::uint8_t, 32>> message;
    pkeDecrypt(message.value.data(), dk, c);
    Wiped<std::array<std::uint8_t, 64>> keyAndCoins;
    sha3::hash(sha3::Function::sha3_512, {{message.value.data(), 32}, {ekHash, 32}}, keyAndCoins.value.data(), 64);
    Wiped<std::array<std::uint8_t, 32>> rejection;
    sha3::hash(sha3::Function::shake256, {{z, 32}, {c, ciphertextBytes}}, rejection.value.data(), 32);
    Wiped<std::array<std::uint8_t, ciphertextBytes>> reencrypted;
    pkeEncrypt(reencrypted.value.data(), ek, message.value.data(), keyAndCoins.value.data() + 32);

    // Every byte is compared, and the key is chosen by a mask.
    std::uint32_t difference = 0;
    for (std::size_t i = 0; i < ciphertextBytes; ++i)
        difference |= std::uint32_t{reencrypted.value[i]} ^ c[i];
    const auto mask = static_cast<std::uint8_t>(0u - ((0u - difference) >> 31));
    SecureBytes key(32);
    for (std::size_t i = 0; i < 32; ++i)
        key.data()[i] = static_cast<std::uint8_t>(keyAndCoins.value[i] ^ ((keyAndCoins.value[i] ^ rejection.value[i]) & mask));
    return key;
}

KeyPair generate()
{
    QByteArray seed = SecureRandom::bytes(64);
    const SecureBytes secret(seed);
    OPENSSL_cleanse(seed.data(), static_cast<std::size_t>(seed.size()));
    return generate(secret.view().first(32), secret.view().sliced(32));
}

Encapsulation encapsulate(QByteArrayView encapsulationKey)
{
    QByteArray m = SecureRandom::bytes(32);
    const SecureBytes secret(m);
    OPENSSL_cleanse(m.data(), static_cast<std::size_t>(m.size()));
    return encapsulate(encapsulationKey, secret.view());
}

} // namespace quillmar::crypto::mlkem768

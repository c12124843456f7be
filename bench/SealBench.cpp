// The sealed boxes' costs, each against the bare OpenSSL operation in the same run:
// sealing and opening 1 KiB and 1 MiB against bare EVP ChaCha20-Poly1305 of the same bytes
// with a fixed nonce (the "ratio" counters are box rate / bare rate), and the classic key
// schedule (X25519 from raw keys, then HKDF-SHA256) against a bare X25519 derive; and
// sealing and opening a realistic `event` message, with the part of each spent rendering or
// reading its JSON. Times are the thread's CPU time, so a busy machine does not skew one
// side of a ratio.
//
// Run from a Release build: build-release/bench/quillmar_sealbench

#include "protocol/Crypto/SealedBox.h"
#include "protocol/Crypto/SealingKeys.h"
#include "protocol/Crypto/SecureRandom.h"
#include "protocol/Crypto/X25519.h"
#include "protocol/Link/PayloadSealer.h"
#include "protocol/Messages/LenientPayload.h"

#include "AlternatingTiming.h"
#include "LinkBenchEvent.h"

#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <stdexcept>

using namespace quillmar::crypto;

namespace {

using quillmar::tests::perCall;

const unsigned char* octets(const QByteArray& bytes) { return reinterpret_cast<const unsigned char*>(bytes.constData()); }

// Bare ChaCha20-Poly1305: a fresh context, key and fixed nonce, encrypt, tag.
void bareSeal(const QByteArray& key, const QByteArray& nonce, const QByteArray& plaintext, QByteArray& out)
{
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int written = 0;
    auto* target = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_EncryptInit_ex(context, EVP_chacha20_poly1305(), nullptr, octets(key), octets(nonce)) != 1
        || EVP_EncryptUpdate(context, target, &written, octets(plaintext), static_cast<int>(plaintext.size())) != 1
        || EVP_EncryptFinal_ex(context, target + plaintext.size(), &written) != 1
        || EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_GET_TAG, 16, target + plaintext.size()) != 1)
        throw std::runtime_error("bare seal failed");
    EVP_CIPHER_CTX_free(context);
}

void bareOpen(const QByteArray& key, const QByteArray& nonce, const QByteArray& sealed, QByteArray& out)
{
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int written = 0;
    const qsizetype length = sealed.size() - 16;
    QByteArray tag = sealed.right(16);
    auto* target = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_DecryptInit_ex(context, EVP_chacha20_poly1305(), nullptr, octets(key), octets(nonce)) != 1
        || EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_SET_TAG, 16, tag.data()) != 1
        || EVP_DecryptUpdate(context, target, &written, octets(sealed), static_cast<int>(length)) != 1
        || EVP_DecryptFinal_ex(context, target + length, &written) != 1)
        throw std::runtime_error("bare open failed");
    EVP_CIPHER_CTX_free(context);
}

void boxAgainstBare(benchmark::State& state)
{
    const QByteArray key = SecureRandom::bytes(32);
    const QByteArray nonce = SecureRandom::bytes(12);
    const QByteArray plaintext = SecureRandom::bytes(state.range(0));
    const QByteArray sealed = box::seal(key, plaintext);
    QByteArray bareSealed(plaintext.size() + 16, Qt::Uninitialized);
    bareSeal(key, nonce, plaintext, bareSealed);
    QByteArray bareOpened(plaintext.size(), Qt::Uninitialized);
    for (auto _ : state) {
        const auto [seal, bareSealing] = perCall([&] { benchmark::DoNotOptimize(box::seal(key, plaintext)); },
                                                 [&] { bareSeal(key, nonce, plaintext, bareSealed); });
        const auto [open, bareOpening] = perCall([&] { benchmark::DoNotOptimize(box::open(key, sealed)); },
                                                 [&] { bareOpen(key, nonce, bareSealed, bareOpened); });
        state.counters["seal MB/s"] = static_cast<double>(plaintext.size()) / seal / 1e6;
        state.counters["open MB/s"] = static_cast<double>(plaintext.size()) / open / 1e6;
        state.counters["seal ratio"] = bareSealing / seal;
        state.counters["open ratio"] = bareOpening / open;
    }
}

void classicKeyAgainstDerive(benchmark::State& state)
{
    // A benchmark's own throw-away keys, in the raw forms the classic schedule starts from.
    const QByteArray ownRaw = SecureRandom::bytes(32);
    const QByteArray peerRaw = X25519PrivateKey::generate().publicKey().rawRepresentation();
    EVP_PKEY* own = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, octets(ownRaw), 32);
    EVP_PKEY* peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, octets(peerRaw), 32);
    const QString salt = QStringLiteral("relay-token");
    unsigned char secret[32];
    for (auto _ : state) {
        const auto [schedule, derive] = perCall(
            [&] { benchmark::DoNotOptimize(sealing::classicKey(ownRaw, peerRaw, salt)); },
            [&] {
                EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(own, nullptr);
                size_t length = sizeof secret;
                if (EVP_PKEY_derive_init(context) != 1 || EVP_PKEY_derive_set_peer(context, peer) != 1
                    || EVP_PKEY_derive(context, secret, &length) != 1)
                    throw std::runtime_error("bare derive failed");
                EVP_PKEY_CTX_free(context);
            });
        state.counters["schedule us"] = schedule * 1e6;
        state.counters["derive us"] = derive * 1e6;
        state.counters["ratio"] = derive / schedule;
    }
    EVP_PKEY_free(own);
    EVP_PKEY_free(peer);
}

void eventPayload(benchmark::State& state)
{
    const auto sealer = quillmar::link::PayloadSealer::initSymmetricKey(SecureRandom::bytes(32));
    const quillmar::Payload event = quillmar::bench::toolCallEvent();
    const quillmar::Payload sealed = sealer.seal(event);
    const QByteArray text = quillmar::encodeJson(event);
    for (auto _ : state) {
        const auto [seal, render] = perCall([&] { benchmark::DoNotOptimize(sealer.seal(event)); },
                                            [&] { benchmark::DoNotOptimize(quillmar::encodeJson(event)); });
        const auto [open, read] = perCall(
            [&] { benchmark::DoNotOptimize(sealer.open(sealed)); },
            [&] { benchmark::DoNotOptimize(quillmar::decodeJson<quillmar::LenientPayload>(text)); });
        state.counters["JSON bytes"] = static_cast<double>(text.size());
        state.counters["seal us"] = seal * 1e6;
        state.counters["open us"] = open * 1e6;
        state.counters["render share"] = render / seal;
        state.counters["read share"] = read / open;
    }
}

BENCHMARK(boxAgainstBare)->Arg(1024)->Arg(1 << 20)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(classicKeyAgainstDerive)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(eventPayload)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

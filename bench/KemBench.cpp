// The key encapsulation's costs: ML-KEM-768 key generation, encapsulation and
// decapsulation; X-Wing generation, encapsulation and decapsulation; and, in the same run,
// OpenSSL's X25519 key generation and derive, which the KEM operations are measured against
// (the "targets" case reports the ratios, in thread CPU time measured in alternating
// batches, so a busy machine does not skew one side of a ratio).
//
// Run from a Release build: build-release/bench/quillmar_kembench

#include "protocol/Crypto/MlKem768.h"
#include "protocol/Crypto/XWing.h"

#include "AlternatingTiming.h"

#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

using namespace quillmar::crypto;

namespace {

using quillmar::tests::perCall;

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// A bare OpenSSL X25519 key generation.
Pkey x25519Generate()
{
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr);
    EVP_PKEY* key = nullptr;
    if (!context || EVP_PKEY_keygen_init(context) != 1 || EVP_PKEY_keygen(context, &key) != 1)
        throw std::runtime_error("X25519 key generation failed");
    EVP_PKEY_CTX_free(context);
    return Pkey(key);
}

// A bare OpenSSL X25519 derive, context included.
void x25519Derive(EVP_PKEY* own, EVP_PKEY* peer, unsigned char* secret)
{
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(own, nullptr);
    size_t length = 32;
    if (!context || EVP_PKEY_derive_init(context) != 1 || EVP_PKEY_derive_set_peer(context, peer) != 1
        || EVP_PKEY_derive(context, secret, &length) != 1)
        throw std::runtime_error("X25519 derive failed");
    EVP_PKEY_CTX_free(context);
}

void mlkemGenerate(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(mlkem768::generate());
}

void mlkemEncapsulate(benchmark::State& state)
{
    const auto pair = mlkem768::generate();
    for (auto _ : state)
        benchmark::DoNotOptimize(mlkem768::encapsulate(pair.encapsulationKey));
}

void mlkemDecapsulate(benchmark::State& state)
{
    const auto pair = mlkem768::generate();
    const auto sent = mlkem768::encapsulate(pair.encapsulationKey);
    for (auto _ : state)
        benchmark::DoNotOptimize(mlkem768::decapsulate(pair.decapsulationKey.view(), sent.ciphertext));
}

void xwingGenerate(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(xwing::generate());
}

void xwingEncapsulate(benchmark::State& state)
{
    const auto pair = xwing::generate();
    for (auto _ : state)
        benchmark::DoNotOptimize(xwing::encapsulate(pair.publicKey));
}

void xwingDecapsulate(benchmark::State& state)
{
    const auto pair = xwing::generate();
    const auto sent = xwing::encapsulate(pair.publicKey);
    for (auto _ : state)
        benchmark::DoNotOptimize(xwing::decapsulate(pair.privateKey, sent.ciphertext));
}

void opensslX25519Generate(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(x25519Generate());
}

void opensslX25519Derive(benchmark::State& state)
{
    const Pkey own = x25519Generate();
    const Pkey peer = x25519Generate();
    unsigned char secret[32];
    for (auto _ : state) {
        x25519Derive(own.get(), peer.get(), secret);
        benchmark::DoNotOptimize(secret);
    }
}

// The targets: ML-KEM encapsulation and decapsulation each at most 2.5 X25519 derives;
// X-Wing encapsulation at most 4 times one X25519 key generation plus derive.
void targets(benchmark::State& state)
{
    const auto mlkemPair = mlkem768::generate();
    const auto mlkemSent = mlkem768::encapsulate(mlkemPair.encapsulationKey);
    const auto xwingPair = xwing::generate();
    const Pkey own = x25519Generate();
    const Pkey peer = x25519Generate();
    unsigned char secret[32];
    for (auto _ : state) {
        const auto deriveOnce = [&] { x25519Derive(own.get(), peer.get(), secret); };
        const auto [encapsulate, derive] =
            perCall([&] { benchmark::DoNotOptimize(mlkem768::encapsulate(mlkemPair.encapsulationKey)); }, deriveOnce);
        const auto [decapsulate, deriveAgain] = perCall(
            [&] { benchmark::DoNotOptimize(mlkem768::decapsulate(mlkemPair.decapsulationKey.view(), mlkemSent.ciphertext)); },
            deriveOnce);
        const auto [xwingEncapsulate, keygenAndDerive] =
            perCall([&] { benchmark::DoNotOptimize(xwing::encapsulate(xwingPair.publicKey)); }, [&] {
                const Pkey fresh = x25519Generate();
                x25519Derive(fresh.get(), peer.get(), secret);
            });
        state.counters["x25519 derive us"] = derive * 1e6;
        state.counters["encaps/derive"] = encapsulate / derive;
        state.counters["decaps/derive"] = decapsulate / deriveAgain;
        state.counters["xwing encaps/(keygen+derive)"] = xwingEncapsulate / keygenAndDerive;
    }
}

BENCHMARK(mlkemGenerate)->Unit(benchmark::kMicrosecond);
BENCHMARK(mlkemEncapsulate)->Unit(benchmark::kMicrosecond);
BENCHMARK(mlkemDecapsulate)->Unit(benchmark::kMicrosecond);
BENCHMARK(xwingGenerate)->Unit(benchmark::kMicrosecond);
BENCHMARK(xwingEncapsulate)->Unit(benchmark::kMicrosecond);
BENCHMARK(xwingDecapsulate)->Unit(benchmark::kMicrosecond);
BENCHMARK(opensslX25519Generate)->Unit(benchmark::kMicrosecond);
BENCHMARK(opensslX25519Derive)->Unit(benchmark::kMicrosecond);
BENCHMARK(targets)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

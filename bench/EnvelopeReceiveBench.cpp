// Believing a received envelope: the header read, the signature checked over the canonical
// text of the received tree and the payload read leniently, against a bare Ed25519 verify
// of the same signed bytes with a key object made once ("ratio" = bare time / receive
// time). The parts of the receive path are reported apart. Times are the thread's CPU time.
//
// Run from a Release build: build-release/bench/quillmar_envelopereceivebench

#include "protocol/Crypto/Ed25519.h"
#include "protocol/Link/EnvelopeCodec.h"

#include "AlternatingTiming.h"
#include "LinkBenchEvent.h"

#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <stdexcept>

using namespace quillmar;
using namespace quillmar::link;

namespace {

using quillmar::tests::perCall;

const unsigned char* octets(const QByteArray& bytes) { return reinterpret_cast<const unsigned char*>(bytes.constData()); }

void receiveAgainstBareVerify(benchmark::State& state)
{
    const auto key = crypto::Ed25519PrivateKey::generate();
    const QByteArray publicKey = key.publicKey();
    const Envelope envelope = Envelope{randomUuid(), 1234, Date::fromUnixMilliseconds(1'765'000'000'456),
                                       DeviceID::random(), bench::toolCallEvent(), std::nullopt, {}}
                                  .sign(key);
    const QByteArray frame = EnvelopeCodec::encodeFrame(envelope);
    const QByteArray signedBytes = envelope.signingBytes();
    EVP_PKEY* bareKey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, octets(publicKey), 32);
    const auto bareVerify = [&] {
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        if (EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, bareKey) != 1
            || EVP_DigestVerify(context, octets(envelope.signature), 64, octets(signedBytes),
                                static_cast<size_t>(signedBytes.size()))
                   != 1)
            throw std::runtime_error("bare verify failed");
        EVP_MD_CTX_free(context);
    };
    for (auto _ : state) {
        const auto [receive, bare] = perCall(
            [&] { benchmark::DoNotOptimize(EnvelopeCodec::decodeHeader(frame).verify(publicKey)); }, bareVerify);
        const auto [header, verifyOnly] = perCall([&] { benchmark::DoNotOptimize(EnvelopeCodec::decodeHeader(frame)); },
                                                  [&] { benchmark::DoNotOptimize(crypto::verifyEd25519(publicKey, signedBytes, envelope.signature)); });
        const ReceivedEnvelope received = EnvelopeCodec::decodeHeader(frame);
        const auto [payloadRead, unused] = perCall([&] { benchmark::DoNotOptimize(received.unverified()); }, [] {});
        (void)unused;
        state.counters["frame bytes"] = static_cast<double>(frame.size());
        state.counters["receive us"] = receive * 1e6;
        state.counters["bare verify us"] = bare * 1e6;
        state.counters["ratio"] = bare / receive;
        state.counters["header us"] = header * 1e6;
        state.counters["verifyEd25519 us"] = verifyOnly * 1e6;
        state.counters["payload read us"] = payloadRead * 1e6;
    }
    EVP_PKEY_free(bareKey);
}

BENCHMARK(receiveAgainstBareVerify)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

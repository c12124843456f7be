// The pairing service's X-Wing answer to a hello against its bare key work: an X-Wing
// encapsulation to the same key plus the pairwise root key. The service adds the token
// check, the key checks (one X25519 agreement, the hello's envelope signature), the
// transcript hash and the trust store; the "targets" case reports the ratio (target: at most
// 1.5), in thread CPU time over alternating rounds. The phone's work (its key pair, signing
// the hello) is done before each timed call. The Ed25519 check of the hello's envelope is
// part of the handshake but not of the bare work; it is timed alone and reported with it.
//
// Run from a Release build: build-release/bench/quillmar_pairingbench

#include "QuillmarNetworking/Pairing/PairingService.h"

#include "protocol/Crypto/Ed25519.h"
#include "protocol/Crypto/X25519.h"
#include "protocol/Link/Envelope.h"
#include "protocol/Link/XWingKEM.h"
#include "protocol/Messages/Payload.h"

#include "models/Foundation/Clock.h"

#include <benchmark/benchmark.h>

#include <ctime>

using namespace quillmar;
using namespace quillmar::networking;

namespace {

double threadSeconds()
{
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

struct Phone {
    DeviceID id = DeviceID::random();
    crypto::Ed25519PrivateKey signing = crypto::Ed25519PrivateKey::generate();
    QByteArray agreementKey = crypto::X25519PrivateKey::generate().publicKey().rawRepresentation();
    link::XWingKEM::EphemeralKeyPair kem = link::XWingKEM::EphemeralKeyPair::generate();

    std::pair<PairingMessage, link::Envelope> hello(const QString& token) const
    {
        PairingMessage::Hello h{id,           QStringLiteral("Phone"), token, signing.publicKey(), agreementKey,
                                QList<quint16>{1, 2}, kem.publicKeyData(), std::nullopt};
        const PairingMessage message{h};
        link::Envelope envelope{QUuid::createUuid(), 1, Date::fromUnixSeconds(1'700'000'000.0), id,
                                Payload::PairingCase{message}, std::nullopt, {}};
        return {message, envelope.sign(signing)};
    }
};

struct Rig {
    ManualClock clock;
    PairingTrustStore trust;
    PairingService service{trust, QUuid::createUuid(), QStringLiteral("Bench"), clock};
    QByteArray macSigningKey = crypto::Ed25519PrivateKey::generate().publicKey();
    QByteArray macAgreementKey = crypto::X25519PrivateKey::generate().publicKey().rawRepresentation();
    Phone phone;

    // The seconds of one X-Wing answer; fails the run on anything but an accept.
    double timedHello()
    {
        const auto [message, envelope] = phone.hello(service.issuePairingPayload(QString(), QByteArray()).token);
        const double start = threadSeconds();
        const PairingMessage answer = service.handleHello(message, envelope, macSigningKey, macAgreementKey);
        const double spent = threadSeconds() - start;
        if (!std::holds_alternative<PairingMessage::Accept>(answer.message))
            throw std::runtime_error("hello refused");
        return spent;
    }

    double timedBare() const
    {
        const QByteArray hash(32, 'h');
        const double start = threadSeconds();
        const auto encapsulation = link::XWingKEM::encapsulate(phone.kem.publicKeyData());
        benchmark::DoNotOptimize(link::XWingKEM::derivePairwiseRootKey(encapsulation.sharedSecret.view(), hash));
        return threadSeconds() - start;
    }

    // The seconds of the one check a hello cannot skip and the bare side leaves out: its
    // envelope's signature, verified with the hello's own key.
    double timedSignatureCheck()
    {
        const auto [message, envelope] = phone.hello(QStringLiteral("token"));
        const QByteArray signingKey = phone.signing.publicKey();
        const double start = threadSeconds();
        envelope.verify(signingKey);
        return threadSeconds() - start;
    }
};

void handleHello(benchmark::State& state)
{
    Rig rig;
    for (auto _ : state) {
        state.PauseTiming();
        const auto [message, envelope] =
            rig.phone.hello(rig.service.issuePairingPayload(QString(), QByteArray()).token);
        state.ResumeTiming();
        benchmark::DoNotOptimize(rig.service.handleHello(message, envelope, rig.macSigningKey, rig.macAgreementKey));
    }
}

void bareEncapsulateAndDerive(benchmark::State& state)
{
    Rig rig;
    for (auto _ : state)
        benchmark::DoNotOptimize(rig.timedBare());
}

// Alternating rounds, so a busy machine does not skew one side of the ratio. The floor (the
// bare work plus the hello's signature check) is reported beside the target's ratio: what
// the handshake adds beyond both is its own overhead.
void targets(benchmark::State& state)
{
    Rig rig;
    constexpr int kRounds = 400;
    for (auto _ : state) {
        double service = 0;
        double bare = 0;
        double signature = 0;
        for (int round = 0; round < kRounds; ++round) {
            service += rig.timedHello();
            bare += rig.timedBare();
            signature += rig.timedSignatureCheck();
        }
        state.counters["handleHello us"] = service / kRounds * 1e6;
        state.counters["bare us"] = bare / kRounds * 1e6;
        state.counters["signature check us"] = signature / kRounds * 1e6;
        state.counters["handleHello/bare"] = service / bare;
        state.counters["handleHello/(bare+signature)"] = service / (bare + signature);
    }
}

} // namespace

BENCHMARK(handleHello)->Unit(benchmark::kMicrosecond);
BENCHMARK(bareEncapsulateAndDerive)->Unit(benchmark::kMicrosecond);
BENCHMARK(targets)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

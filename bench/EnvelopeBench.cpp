// The runtime's signed outbound envelopes against the signature alone.
//
//   envelopeSigning: 10 000 `event` envelopes made by `DeviceLinkService::signedEnvelope`
//   (next number from the counter reserved in a defaults file, this computer's identity, the key
//   rebuilt from its raw bytes, the canonical JSON rendered and signed), and in the same run a
//   bare Ed25519 signature of the same bytes with a key built once. Counters: both rates (per
//   second) and their ratio (target at least 0.5).

#include "QuillmarCompanion/Runtime/tests/support/HubHarness.h"
#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Devices/DeviceLinkService.h"
#include "QuillmarCompanion/Runtime/Devices/PairingCenter.h"
#include "QuillmarCompanion/Runtime/Hub/ComposeRuntime.h"

#include "protocol/Crypto/Ed25519.h"
#include "protocol/Crypto/SecureRandom.h"
#include "protocol/Link/Envelope.h"
#include "protocol/Messages/Payload.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"
#include "BenchTiming.h"
#include "TaskWait.h"
#include "QuietBenchmarkMain.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <vector>

using namespace quillmar;

namespace {

using quillmar::tests::runTask;

// The number of payloads, of envelopes and of bare signatures, and so the numerator of both rates;
// their ratio is then simply bare time over envelope time.
constexpr int kEnvelopes = 10'000;

// Fresh random ids and the index make each event different. For i = 250 the progress is 50, as it
// wraps at 100, while the text, the date and the last field carry the full 250.
Payload makeEvent(int i)
{
    WorkerEvent event{randomUuid(), WorkerID::random(), TaskID::random(),
                      WorkerEventKind::progress(i % 100, QStringLiteral("compiling module %1 of the service").arg(i)),
                      Date::fromUnixSeconds(1'700'000'000.0 + i), static_cast<quint64>(i)};
    return Payload::EventCase{._0 = std::move(event)};
}

// Times its two stages by hand inside one iteration. The time the library itself reports also
// covers the set-up and the making of the payloads, so the counters are the figures to read.
void envelopeSigning(benchmark::State& state)
{
    double envelopeRate = 0;
    double bareRate = 0;
    for (auto _ : state) {
        // Declared first, so it is destroyed last: the directory is removed only after the runtime
        // and the harness built on its path are gone.
        QTemporaryDir dir;
        ManualClock clock;
        runtime::tests::HubHarness harness(dir.path(), clock);
        const networking::CompanionIdentity identity = networking::makeCompanionIdentity(
            randomUuid(), randomUuid(), crypto::SecureRandom::bytes(32), QByteArray(), QStringLiteral("desk"));
        runtime::Environment environment = harness.environment();
        // The pairing has to be replaced before the environment is moved into composeRuntime. It
        // carries the identity whose raw key the bare stage uses again below.
        environment.pairing = std::make_shared<runtime::PairingCenter>(runtime::PairingCenter::Deps{
            .identity = identity, .clock = clock, .status = nullptr, .keychainService = {}, .relayToken = {},
            .hostName = {}, .defaults = nullptr, .replayGuard = nullptr, .replayMarks = nullptr});
        const auto runtime = runtime::composeRuntime(std::move(environment));
        // A reference obtained from `runtime`, which must stay alive through the signing loop.
        runtime::DeviceLinkService& devices = runtime->devices();

        // Made before the clock starts, so random ids and text formatting do not count against the
        // envelopes.
        std::vector<Payload> payloads;
        payloads.reserve(kEnvelopes);
        for (int i = 0; i < kEnvelopes; ++i)
            payloads.push_back(makeEvent(i));

        std::vector<link::Envelope> envelopes;
        envelopes.reserve(kEnvelopes);
        auto started = bench::SteadyClock::now();
        // Each call yields its finished envelope before the next begins, so this measures signing
        // one after the other. The envelopes are kept because the second stage needs their bytes.
        for (const Payload& payload : payloads)
            envelopes.push_back(runTask(devices.signedEnvelope(payload, std::nullopt)));
        // Milliseconds to seconds, then a rate: 500 ms for the 10,000 would give 20,000 per
        // second.
        envelopeRate = kEnvelopes / (bench::millisecondsSince(started) / 1000.0);

        // Rendered outside both timed stretches, so the second one holds nothing but signatures.
        std::vector<QByteArray> signedBytes;
        signedBytes.reserve(kEnvelopes);
        for (const link::Envelope& envelope : envelopes)
            signedBytes.push_back(envelope.signingBytes());

        const crypto::Ed25519PrivateKey key = crypto::Ed25519PrivateKey::fromRaw(identity.signer.rawRepresentation);
        started = bench::SteadyClock::now();
        // Handing the signature's size to DoNotOptimize keeps the result in use, so the signing
        // cannot be dropped as dead code.
        for (const QByteArray& bytes : signedBytes)
            benchmark::DoNotOptimize(key.sign(bytes).size());
        bareRate = kEnvelopes / (bench::millisecondsSince(started) / 1000.0);
    }
    state.counters["envelopes_per_s"] = envelopeRate;
    state.counters["bare_signatures_per_s"] = bareRate;
    // 12,000 envelopes against 20,000 bare signatures per second gives 0.6. A bare rate still at
    // its initial zero gives 0 instead of a division by zero.
    state.counters["ratio"] = bareRate > 0 ? envelopeRate / bareRate : 0;
}

// One iteration is enough, as the body already repeats the work 10,000 times; with more, the
// counters would show only the last, because the rates are overwritten.
BENCHMARK(envelopeSigning)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return runQuietBenchmarks(argc, argv);
}

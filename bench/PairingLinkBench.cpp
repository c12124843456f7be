// Pairing and sealed sends over the local link, with the runtime's own pairing centre, session
// server and device link on loopback. Not a Google Benchmark: each figure is the median of
// timed rounds of a real exchange, printed beside the bare work measured in the same run.
//
//   pairing: a phone peer's classic hello until it has opened its first sealed snapshot (the
//   answer, the trusted devices saved, the binding and the sealed, signed snapshot), against
//   the bare work of the same round: the handshake answered by a pairing service of its own,
//   the same snapshot sealed and signed. No target.
//   broadcast: one sealed broadcast to 4 bound phones (a sealer per device, each envelope
//   sealed, signed and queued), against 4 × (seal + sign) of the same payload with sealers
//   made once ("ratio" = broadcast / bare; the aim is at most 1.2).
//
// The centre keeps the devices and the relay token in the keychain: run it under
// scripts/with-keyring, from a Release build:
//   scripts/with-keyring build-bench/bench/quillmar_pairinglinkbench [--rounds N]

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Devices/DeviceLinkService.h"
#include "QuillmarCompanion/Runtime/Devices/LocalLinkServer.h"
#include "QuillmarCompanion/Runtime/Devices/PairingCenter.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Hub/ComposeRuntime.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/tests/support/HubHarness.h"

#include "QuillmarNetworking/Pairing/CompanionIdentityStore.h"
#include "QuillmarNetworking/Pairing/PairingService.h"
#include "QuillmarNetworking/tests/support/PhonePairing.h"

#include "QuillmarCore/EventStore/EventStore.h"
#include "QuillmarCore/Registry/WorkerRegistry.h"

#include "protocol/Crypto/SecureRandom.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"

#include "EventWait.h"
#include "TaskWait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace quillmar;
using quillmar::tests::runTask;

namespace {

constexpr int kPhones = 4;

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double microsecondsSince(const QElapsedTimer& timer) { return double(timer.nsecsElapsed()) / 1000.0; }

// The runtime with its real device link on loopback and a registry of a few workers.
struct LinkUnderTest {
    QTemporaryDir dir;
    ManualClock clock;
    runtime::tests::HubHarness harness{dir.path(), clock};
    networking::CompanionIdentity identity = networking::makeCompanionIdentity(
        randomUuid(), randomUuid(), crypto::SecureRandom::bytes(32), crypto::SecureRandom::bytes(32),
        QStringLiteral("desk"));
    std::shared_ptr<runtime::PairingCenter> center;
    std::unique_ptr<runtime::CompanionRuntime> hub;
    std::shared_ptr<runtime::LocalLinkServer> server;

    LinkUnderTest()
    {
        center = std::make_shared<runtime::PairingCenter>(runtime::PairingCenter::Deps{
            .identity = identity, .clock = clock, .keychainService = QStringLiteral("com.dallowmere.quillmar.bench"),
            .relayToken = {},
            .hostName = {},
            .defaults = nullptr,
            .replayGuard = nullptr,
            .replayMarks = nullptr});
        runtime::Environment environment = harness.environment();
        environment.pairing = center;
        hub = runtime::composeRuntime(std::move(environment));
        // The event store and the registry of this computer, without a session manager.
        harness.machineID = identity.machineID;
        harness.machineName = identity.machineName;
        harness.openStores(hub->stores(), {.sessions = false});
        const std::shared_ptr<registry::WorkerRegistry>& registry = harness.registry;
        for (int i = 0; i < 5; ++i) {
            Worker worker;
            worker.id = WorkerID::random();
            worker.name = QStringLiteral("worker-%1").arg(i);
            worker.runtime = QStringLiteral("claude");
            registry->upsertWorker(worker);
        }
        server = runtime::LocalLinkServer::make({.pairing = *center,
                                                 .devices = hub->devices(),
                                                 .clock = clock,
                                                 .marksPath = dir.filePath(QStringLiteral("marks.json")),
                                                 .identity = std::nullopt});
        hub->devices().setServer(server);
        runTask(server->start(QStringLiteral("desk"), 0, false));
        hub->devices().setListeningPort(server->boundPort());
    }

    networking::PairingQRPayload freshPayload()
    {
        runTask(center->refreshPairingPayload());
        return *networking::PairingQRPayload::fromLink(*center->pairingPayloadURL());
    }
};

struct PairingFigures {
    double pairing = 0;
    double bare = 0;
};

PairingFigures measurePairing(LinkUnderTest& ends, int rounds, std::vector<std::unique_ptr<quillmar::testing::PhonePairing>>& keep)
{
    std::vector<double> paired;
    std::vector<double> bare;
    const link::Envelope snapshotEnvelope = [&] {
        link::Envelope made;
        made.payload = Payload::SnapshotCase{._0 = *runTask(ends.hub->fleet().currentSnapshot())};
        return made;
    }();
    const crypto::Ed25519PrivateKey macKey = crypto::Ed25519PrivateKey::fromRaw(ends.identity.signer.rawRepresentation);
    for (int round = 0; round < rounds; ++round) {
        auto phone = std::make_unique<quillmar::testing::PhonePairing>(SystemClock::shared(), QStringLiteral("Phone %1").arg(round));
        const networking::PairingQRPayload payload = ends.freshPayload();
        if (!phone->connectTo(payload))
            return {};
        QElapsedTimer timer;
        timer.start();
        if (!phone->pair(payload, false))
            return {};
        const std::optional<Payload> opened = phone->nextOpened();
        if (!opened || !opened->as<Payload::SnapshotCase>())
            return {};
        paired.push_back(microsecondsSince(timer));

        // The same round's work done bare: the answer, then the snapshot sealed and signed.
        networking::PairingTrustStore trust;
        networking::PairingService service(trust, ends.identity.machineID, ends.identity.machineName, ends.clock);
        quillmar::testing::PairingPhone other;
        const networking::PairingQRPayload issued = service.issuePairingPayload(payload.endpointHint, {});
        const PairingMessage hello = other.hello(issued.token, false);
        const link::Envelope helloEnvelope = other.envelope(hello);
        timer.restart();
        const PairingMessage answer =
            service.handleHello(hello, helloEnvelope, ends.identity.signingPublicKey, ends.identity.agreementPublicKey);
        const auto sealer = link::PayloadSealer::initClassic(ends.identity.agreementPrivateRaw,
                                                             other.agreement.publicKey().rawRepresentation(),
                                                             *payload.relayPairingKey);
        link::Envelope envelope = snapshotEnvelope;
        envelope.id = randomUuid();
        envelope.sequence = quint64(round + 1);
        envelope.sender = ends.identity.deviceID;
        envelope.payload = sealer.seal(snapshotEnvelope.payload);
        const link::Envelope signedEnvelope = envelope.sign(macKey);
        bare.push_back(microsecondsSince(timer));
        if (!std::holds_alternative<PairingMessage::Accept>(answer.message) || signedEnvelope.signature.isEmpty())
            return {};
        if (int(keep.size()) < kPhones)
            keep.push_back(std::move(phone));
    }
    return {median(paired), median(bare)};
}

struct BroadcastFigures {
    double broadcast = 0;
    double bare = 0;
};

BroadcastFigures measureBroadcast(LinkUnderTest& ends, int rounds, std::vector<std::unique_ptr<quillmar::testing::PhonePairing>>& phones)
{
    const Payload payload = Payload::RuntimeStatusCase{._0 = MacRuntimeStatus{}};
    std::vector<link::PayloadSealer> sealers;
    for (const auto& phone : phones) {
        const std::optional<link::PayloadSealer> sealer = runTask(ends.center->sealer(phone->id()));
        if (!sealer)
            return {};
        sealers.push_back(*sealer);
    }
    const crypto::Ed25519PrivateKey macKey = crypto::Ed25519PrivateKey::fromRaw(ends.identity.signer.rawRepresentation);
    // The phones not kept have gone; only the kept ones are bound.
    if (!quillmar::tests::waitUntil([&] { return ends.server->connectedDevices().size() == kPhones; }))
        return {};
    std::vector<double> broadcast;
    std::vector<double> bare;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        // Until the broadcast has ended: it does without suspending when every send goes
        // out at once, so the test's nested event loop is entered (and timed) only when not.
        QCoro::Task<void> sending = ends.hub->devices().broadcast(payload);
        if (!sending.isReady())
            runTask(sending);
        broadcast.push_back(microsecondsSince(timer));
        runTask(sending);

        timer.restart();
        for (const link::PayloadSealer& sealer : sealers) {
            link::Envelope envelope;
            envelope.id = randomUuid();
            envelope.sequence = quint64(round + 1);
            envelope.timestamp = ends.clock.now();
            envelope.sender = ends.identity.deviceID;
            envelope.payload = sealer.seal(payload);
            const link::Envelope signedEnvelope = envelope.sign(macKey);
            if (signedEnvelope.signature.isEmpty())
                return {};
        }
        bare.push_back(microsecondsSince(timer));
        // Each phone takes its envelope, so nothing piles up between rounds.
        for (const auto& phone : phones) {
            if (!phone->nextOpened())
                return {};
        }
    }
    return {median(broadcast), median(bare)};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.debug=false"));
    int rounds = 20;
    const QStringList arguments = QCoreApplication::arguments();
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--rounds")); at >= 0 && at + 1 < arguments.size())
        rounds = std::max(kPhones, arguments.at(at + 1).toInt());
    if (!qEnvironmentVariableIsSet("QUILLMAR_KEYRING_DIR")) {
        std::fputs("run it under scripts/with-keyring\n", stderr);
        return 2;
    }

    LinkUnderTest ends;
    std::vector<std::unique_ptr<quillmar::testing::PhonePairing>> phones;
    const PairingFigures pairing = measurePairing(ends, rounds, phones);
    if (pairing.pairing == 0) {
        std::fputs("pairing: a round failed\n", stderr);
        return 1;
    }
    std::printf("pairing: hello to opened sealed snapshot, median %.0f us; bare handshake + seal + sign %.0f us\n",
                pairing.pairing, pairing.bare);
    const BroadcastFigures broadcast = measureBroadcast(ends, rounds * 10, phones);
    if (broadcast.broadcast == 0) {
        std::fputs("broadcast: a round failed\n", stderr);
        return 1;
    }
    std::printf("broadcast to %d phones: median %.1f us; bare %d x (seal + sign) %.1f us; ratio %.2f (aim <= 1.2)\n",
                kPhones, broadcast.broadcast, kPhones, broadcast.bare, broadcast.broadcast / broadcast.bare);
    return 0;
}

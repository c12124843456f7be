// The pairing centre's relay uplink against the test relay on 127.0.0.1:
// - broadcast: `relayBroadcast` of a worker event to 10 trusted devices (each sealed for its
//   device, signed, framed and sent), against the same 10 × (seal + sign + frame) done bare;
//   the aim is at most 1.3 times the bare cost;
// - reconnect: from the relay dropping every socket to the next envelope a phone sent being
//   delivered through the uplink's new client (the median of several runs); the time beyond
//   the 3 s wait should be at most twice one fresh relay client's connect and registration
//   in the same run. The fresh connect is also timed after 3 s of idling, as the uplink's
//   new client connects after its wait: that figure tells the path's cost from what the
//   idle time does to the caches on a busy machine.
// Not a Google Benchmark: each figure is a timed pass of a real exchange.
//
// Run from a Release build: build-bench/bench/quillmar_relayuplinkbench [--broadcasts N] [--drops N]

#include "QuillmarCompanion/Runtime/Devices/PairingCenter.h"

#include "QuillmarNetworking/Transport/Relay/RelayClient.h"
#include "QuillmarNetworking/tests/support/PhonePeer.h"

#include "protocol/Crypto/SecureRandom.h"
#include "protocol/Crypto/X25519.h"
#include "protocol/Link/EnvelopeCodec.h"
#include "protocol/Link/ReplayGuard.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"

#include "BenchTiming.h"
#include "LinkBenchEvent.h"
#include "TaskWait.h"
#include "TestRelay.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace quillmar;

namespace {

const QString kToken = QStringLiteral("bench-relay-token");
constexpr int kDevices = 10;

// Runs the event loop until `done` holds; false after 60 s.
bool spin(const std::function<bool()>& done)
{
    QElapsedTimer limit;
    limit.start();
    while (!done()) {
        if (limit.elapsed() > 60'000)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

struct Mac {
    networking::CompanionIdentity identity = networking::makeCompanionIdentity(
        QUuid::createUuid(), QUuid::createUuid(), crypto::SecureRandom::bytes(32), crypto::SecureRandom::bytes(32),
        QStringLiteral("bench"));
    quint64 sequence = 0;
    int delivered = 0;
    std::unique_ptr<runtime::PairingCenter> center;

    explicit Mac(const Clock& clock)
    {
        center = std::make_unique<runtime::PairingCenter>(runtime::PairingCenter::Deps{
            .identity = identity,
            .clock = clock,
            .status = nullptr,
            .keychainService = {},
            .relayToken = []() -> QCoro::Task<QString> { co_return kToken; },
            .hostName = [] { return QStringLiteral("bench"); },
            .defaults = nullptr,
            .replayGuard = nullptr,
            .replayMarks = nullptr});
        runtime::PairingHooks hooks;
        hooks.makeEnvelope = [this, &clock](Payload payload,
                                            std::optional<CryptoSuite> suite) -> QCoro::Task<link::Envelope> {
            co_return sign(std::move(payload), suite, clock);
        };
        hooks.onInbound = [this](Payload, DeviceID, runtime::DeviceReply) -> QCoro::Task<void> {
            ++delivered;
            co_return;
        };
        center->installHooks(std::move(hooks));
    }

    link::Envelope sign(Payload payload, std::optional<CryptoSuite> suite, const Clock& clock)
    {
        link::Envelope envelope;
        envelope.sequence = ++sequence;
        envelope.id = randomUuid();
        envelope.timestamp = clock.now();
        envelope.sender = identity.deviceID;
        envelope.payload = std::move(payload);
        envelope.suite = suite;
        return envelope.sign(*identity.signer.signingKey());
    }
};

struct Device {
    networking::PairingPeer peer;
    crypto::Ed25519PrivateKey signing = crypto::Ed25519PrivateKey::generate();

    Device()
    {
        peer.deviceID = DeviceID::random();
        peer.name = QStringLiteral("phone");
        peer.signingKey = signing.publicKey();
        peer.agreementKey = crypto::X25519PrivateKey::generate().publicKey().rawRepresentation();
        peer.pairedAt = Date::fromUnixSeconds(1000);
    }
};

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Microseconds per broadcast to `kDevices` devices, and the same work done bare.
void broadcast(int rounds)
{
    const Clock& clock = SystemClock::shared();
    relay::testing::TestRelay relay;
    relay.start();
    Mac mac(clock);
    std::vector<Device> devices(kDevices);
    for (const Device& device : devices)
        mac.center->trust().upsert(device.peer);
    mac.center->setRelayURLString(relay.url().toString());
    if (!spin([&] { return relay.openConnections() == 1; })) {
        std::fprintf(stderr, "broadcast: the uplink did not connect\n");
        return;
    }
    const Payload event = bench::toolCallEvent();
    // Warm up, then time.
    tests::runTask(mac.center->relayBroadcast(event));
    auto start = bench::SteadyClock::now();
    for (int i = 0; i < rounds; ++i)
        tests::runTask(mac.center->relayBroadcast(event));
    const double uplink = bench::millisecondsSince(start) * 1000.0 / rounds;

    std::vector<link::PayloadSealer> sealers;
    for (const Device& device : devices)
        sealers.push_back(*mac.center->peerSealer(device.peer, kToken));
    qsizetype bytes = 0;
    start = bench::SteadyClock::now();
    for (int i = 0; i < rounds; ++i) {
        for (const link::PayloadSealer& sealer : sealers) {
            const link::Envelope envelope = mac.sign(sealer.seal(event), sealer.suite(), clock);
            bytes += link::EnvelopeCodec::encodeFrame(envelope).size();
        }
    }
    const double bare = bench::millisecondsSince(start) * 1000.0 / rounds;
    std::printf("broadcast to %d devices: uplink %.0f us, bare seal+sign+frame %.0f us (%lld frame bytes), "
                "ratio %.2f (aim <= 1.3)\n",
                kDevices, uplink, bare, static_cast<long long>(bytes / rounds), bare > 0 ? uplink / bare : 0.0);
}

// Milliseconds from `connect` until the relay has the client in its room.
double freshConnect(relay::testing::TestRelay& relay, const DeviceID& id)
{
    const int before = relay.openConnections();
    auto guard = std::make_shared<link::ReplayGuard>(SystemClock::shared());
    relay::RelayClient client(relay.url(), kToken, id, QStringLiteral("mac"), guard, nullptr);
    const auto start = bench::SteadyClock::now();
    client.connect();
    if (!spin([&] { return relay.openConnections() == before + 1; }))
        return 0;
    const double elapsed = bench::millisecondsSince(start);
    client.disconnect();
    spin([&] { return relay.openConnections() == before; });
    return elapsed;
}

// The same after the event loop has idled for the uplink's wait.
double freshConnectAfterIdle(relay::testing::TestRelay& relay, const DeviceID& id)
{
    bool idled = false;
    QTimer::singleShot(runtime::PairingCenter::kRelayRetryDelay, &relay, [&idled] { idled = true; });
    spin([&] { return idled; });
    return freshConnect(relay, id);
}

void reconnect(int drops)
{
    const Clock& clock = SystemClock::shared();
    relay::testing::TestRelay relay;
    relay.start();
    Mac mac(clock);
    Device device;
    mac.center->trust().upsert(device.peer);
    mac.center->setRelayURLString(relay.url().toString());
    testing::PhonePeer phone(device.peer.deviceID, std::make_shared<testing::KeySigningKeyProvider>(device.signing), 0, clock);
    phone.setPeerSigningKey(mac.identity.signingPublicKey);
    if (!spin([&] { return relay.openConnections() == 1; }))
        return;
    const QString macID = mac.identity.deviceID.description().toUpper();
    std::vector<double> beyond;
    std::vector<double> fresh;
    std::vector<double> freshIdle;
    for (int i = 0; i < drops; ++i) {
        phone.connectRelay(relay.url(), kToken, QStringLiteral("phone"));
        if (!spin([&] { return relay.openConnections() == 2; }))
            return;
        const int delivered = mac.delivered;
        relay.dropAll();
        const auto dropped = bench::SteadyClock::now();
        // The phone comes back at once and sends; the relay holds it until the uplink is back.
        phone.connectRelay(relay.url(), kToken, QStringLiteral("phone"));
        if (!spin([&] { return relay.openConnections() >= 1; }))
            return;
        tests::runTask(phone.sendThroughRelay(Payload::RuntimeStatusRequestCase{}, macID));
        if (!spin([&] { return mac.delivered == delivered + 1; })) {
            std::fprintf(stderr, "reconnect: nothing delivered\n");
            return;
        }
        beyond.push_back(bench::millisecondsSince(dropped) - 3000.0);
        fresh.push_back(freshConnect(relay, DeviceID::random()));
        freshIdle.push_back(freshConnectAfterIdle(relay, DeviceID::random()));
    }
    const double overhead = median(beyond);
    const double connect = median(fresh);
    const double connectIdle = median(freshIdle);
    std::printf("reconnect: median %.2f ms beyond the 3 s wait; fresh client connect+registration %.2f ms; "
                "ratio %.2f (aim <= 2); the fresh connect after 3 s idle %.2f ms, ratio %.2f\n",
                overhead, connect, connect > 0 ? overhead / connect : 0.0, connectIdle,
                connectIdle > 0 ? overhead / connectIdle : 0.0);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.debug=false"));
    int broadcasts = 500;
    int drops = 5;
    const QStringList args = app.arguments();
    if (const qsizetype at = args.indexOf(QStringLiteral("--broadcasts")); at >= 0 && at + 1 < args.size())
        broadcasts = std::max(1, args.at(at + 1).toInt());
    if (const qsizetype at = args.indexOf(QStringLiteral("--drops")); at >= 0 && at + 1 < args.size())
        drops = std::max(1, args.at(at + 1).toInt());
    broadcast(broadcasts);
    reconnect(drops);
    return 0;
}

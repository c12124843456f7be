// The relay carrier's delivery: 10 000 signed event envelopes sent by this computer's relay
// client through the test relay on 127.0.0.1 to the phone peer's own relay client, against
// the same envelopes sent by the session server to the phone peer over the local WebSocket
// link ("ratio" = relay rate / local rate; the aim is at least 0.5). Both receivers check
// each signature and pass the phone's replay guard. Not a Google Benchmark: each run is one
// timed pass of a real exchange.
//
// Run from a Release build: build-release/bench/quillmar_relaybench [--envelopes N]

#include "QuillmarNetworking/Transport/Relay/RelayClient.h"
#include "QuillmarNetworking/Transport/SessionServer.h"
#include "QuillmarNetworking/tests/support/PhonePeer.h"

#include "QuillmarNetworking/Pairing/PairingTrustStore.h"

#include "protocol/Link/ReplayGuard.h"

#include "models/Foundation/Clock.h"

#include "LinkBenchEvent.h"
#include "TestRelay.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>

#include <cstdio>

using namespace quillmar;

namespace {

struct Ends {
    ManualClock clock{Date::fromUnixMilliseconds(1'765'000'000'000)};
    DeviceID macID = DeviceID::random();
    crypto::Ed25519PrivateKey macKey = crypto::Ed25519PrivateKey::generate();
    DeviceID phoneID = DeviceID::random();
    QByteArray phoneRaw = QByteArray(32, 'p');
};

// Runs the event loop until `done` holds; false after 120 s.
bool spin(const std::function<bool()>& done)
{
    QElapsedTimer limit;
    limit.start();
    while (!done()) {
        if (limit.elapsed() > 120'000)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

QList<link::Envelope> makeEnvelopes(const Ends& ends, int count)
{
    QList<link::Envelope> envelopes;
    for (int i = 0; i < count; ++i) {
        link::Envelope envelope{randomUuid(), quint64(i + 1), Date::fromUnixMilliseconds(1'765'000'000'000 + i),
                                ends.macID, bench::toolCallEvent(), std::nullopt, {}};
        envelopes.append(envelope.sign(ends.macKey));
    }
    return envelopes;
}

// Counts what reaches the phone peer's inbound stream until it ends.
struct Counter {
    int received = 0;
    bool ended = false;
};

QCoro::Task<void> count(testing::PhonePeer& phone, Counter& counter)
{
    for (;;) {
        const std::optional<link::Envelope> envelope = co_await phone.inbound().next();
        if (!envelope)
            break;
        ++counter.received;
    }
    counter.ended = true;
}

// The rate, once the phone's stream has ended (its reader must not outlive it).
double finish(testing::PhonePeer& phone, const Counter& counter, bool arrived, qint64 elapsed, qsizetype count,
              const char* what)
{
    phone.disconnect();
    spin([&] { return counter.ended; });
    if (!arrived) {
        std::fprintf(stderr, "%s: %d of %lld arrived\n", what, counter.received, static_cast<long long>(count));
        return 0;
    }
    return double(count) * 1000.0 / double(std::max<qint64>(1, elapsed));
}

std::unique_ptr<testing::PhonePeer> makePhone(const Ends& ends)
{
    auto phone = std::make_unique<testing::PhonePeer>(
        ends.phoneID, std::make_shared<testing::RawSigningKeyProvider>(ends.phoneRaw), 0, ends.clock);
    phone->setPeerSigningKey(ends.macKey.publicKey());
    return phone;
}

double relayRate(const Ends& ends, const QList<link::Envelope>& envelopes)
{
    relay::testing::TestRelay relay;
    relay.start();
    auto guard = std::make_shared<link::ReplayGuard>(ends.clock);
    relay::RelayClient mac(relay.url(), QStringLiteral("bench"), ends.macID, QStringLiteral("mac"), guard, nullptr,
                           ends.clock);
    mac.connect();
    auto phone = makePhone(ends);
    phone->connectRelay(relay.url(), QStringLiteral("bench"));
    if (!spin([&] { return relay.openConnections() == 2; }))
        return 0;
    Counter counter;
    auto counting = count(*phone, counter);
    const QString recipient = ends.phoneID.description().toUpper();
    QElapsedTimer timer;
    timer.start();
    for (const link::Envelope& envelope : envelopes)
        (void)mac.send(envelope, recipient, 300, QStringLiteral("event"));
    const bool arrived = spin([&] { return counter.received == envelopes.size(); });
    return finish(*phone, counter, arrived, timer.elapsed(), envelopes.size(), "relay");
}

double localRate(const Ends& ends, const QList<link::Envelope>& envelopes)
{
    networking::PairingTrustStore trust;
    networking::PairingPeer peer;
    peer.deviceID = ends.phoneID;
    peer.signingKey = crypto::Ed25519PrivateKey::fromRaw(ends.phoneRaw).publicKey();
    trust.upsert(peer);
    link::ReplayGuard guard(ends.clock);
    transport::SessionServer server(trust, guard, nullptr, ends.clock);
    bool started = false;
    [](transport::SessionServer& server, bool& started) -> QCoro::Task<void> {
        co_await server.start(QStringLiteral("bench"), 0, false);
        started = true;
    }(server, started);
    if (!spin([&] { return started; }))
        return 0;
    auto phone = makePhone(ends);
    phone->connectTo(QStringLiteral("127.0.0.1"), *server.boundPort());
    if (!spin([&] { return phone->state() == testing::PhonePeer::State::connected; }))
        return 0;
    // A signed envelope binds the phone's connection.
    (void)phone->send(Payload::SyncRequestCase{0});
    if (!spin([&] { return server.connectedDevices().contains(ends.phoneID); }))
        return 0;
    Counter counter;
    auto counting = count(*phone, counter);
    QElapsedTimer timer;
    timer.start();
    for (const link::Envelope& envelope : envelopes)
        (void)server.send(envelope, ends.phoneID);
    const bool arrived = spin([&] { return counter.received == envelopes.size(); });
    return finish(*phone, counter, arrived, timer.elapsed(), envelopes.size(), "local");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.debug=false"));
    int envelopes = 10'000;
    const QStringList args = app.arguments();
    if (const qsizetype at = args.indexOf(QStringLiteral("--envelopes")); at >= 0 && at + 1 < args.size())
        envelopes = args.at(at + 1).toInt();
    const Ends ends;
    const QList<link::Envelope> made = makeEnvelopes(ends, envelopes);
    std::printf("envelopes: %d\n", envelopes);
    const double local = localRate(ends, made);
    const double relayed = relayRate(ends, made);
    std::printf("local link: %.0f envelopes/s\n", local);
    std::printf("relay:      %.0f envelopes/s (ratio %.2f)\n", relayed, local > 0 ? relayed / local : 0.0);
    return 0;
}

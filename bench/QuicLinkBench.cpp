// The local link over QUIC against the same link over WebSocket, phone peer to the session
// server's delegate on loopback: 10 000 signed event frames of about 600 bytes, then 64 MiB in
// frames of almost 4 MiB ("ratio" = QUIC rate / WebSocket rate; the aim is at least 0.25 for
// both). Beside them, the median time from the start of a connection to the first frame the
// delegate takes: QUIC's includes its TLS handshake, WebSocket's its upgrade (no aim).
// Replay marks are kept in memory on both. Not a Google Benchmark: each run is one timed pass
// of a real exchange.
//
// Run from a Release build: build-bench/bench/quillmar_quiclinkbench [--frames N] [--connects N]

#include "QuillmarNetworking/Transport/SessionServer.h"
#include "QuillmarNetworking/Transport/TransportRecords.h"
#include "QuillmarNetworking/tests/support/PhonePeer.h"
#include "QuillmarNetworking/tests/support/PhonePeerQuic.h"

#include "QuillmarNetworking/Pairing/PairingTrustStore.h"

#include "protocol/Link/EnvelopeCodec.h"
#include "protocol/Link/ReplayGuard.h"

#include "models/Foundation/Clock.h"

#include "LinkBenchEvent.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>

#include <algorithm>
#include <cstdio>

using namespace quillmar;
using namespace quillmar::transport;

namespace {

struct Phone {
    DeviceID id = DeviceID::random();
    QByteArray raw = QByteArray(32, 'p');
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

// Frames numbered from `first`, one per payload.
QList<QByteArray> makeFrames(const Phone& phone, quint64 first, const QList<Payload>& payloads)
{
    const auto key = crypto::Ed25519PrivateKey::fromRaw(phone.raw);
    QList<QByteArray> frames;
    quint64 sequence = first;
    for (const Payload& payload : payloads) {
        link::Envelope envelope{randomUuid(), sequence++, Date::fromUnixMilliseconds(1'765'000'000'000), phone.id, payload,
                                std::nullopt, {}};
        frames.append(link::EnvelopeCodec::encodeFrame(envelope.sign(key)));
    }
    return frames;
}

class CountingDelegate final : public SessionServerDelegate {
public:
    QCoro::Task<void> didReceive(SessionServer&, link::Envelope, DeviceID, TransportRoute) override
    {
        ++received;
        co_return;
    }
    QCoro::Task<void> didReceivePairing(SessionServer&, link::Envelope, std::shared_ptr<PairingChannel>) override { co_return; }
    QCoro::Task<void> didConnect(SessionServer&, DeviceID) override { co_return; }
    QCoro::Task<void> didDisconnect(SessionServer&, DeviceID) override { co_return; }
    int received = 0;
};

// One server with QUIC for every run; each run dials a new phone connection.
struct Link {
    ManualClock clock{Date::fromUnixMilliseconds(1'765'000'000'000)};
    networking::PairingTrustStore trust;
    link::ReplayGuard guard{clock};
    std::unique_ptr<SessionServer> server;
    std::shared_ptr<CountingDelegate> delegate = std::make_shared<CountingDelegate>();
    Phone phone;
    quint64 next = 1;

    Link()
    {
        networking::PairingPeer peer;
        peer.deviceID = phone.id;
        peer.signingKey = crypto::Ed25519PrivateKey::fromRaw(phone.raw).publicKey();
        trust.upsert(peer);
        server = std::make_unique<SessionServer>(trust, guard, nullptr, clock);
        server->setDelegate(delegate);
        server->setQuicIdentity(TransportIdentityStore::generate(QStringLiteral("bench"), clock.now()));
        bool started = false;
        [](SessionServer& server, bool& started) -> QCoro::Task<void> {
            co_await server.start(QStringLiteral("bench"), 0, false);
            started = true;
        }(*server, started);
        spin([&] { return started; });
    }

    QList<QByteArray> frames(const QList<Payload>& payloads)
    {
        QList<QByteArray> made = makeFrames(phone, next, payloads);
        next += quint64(payloads.size());
        return made;
    }
};

enum class Carrier { webSocket, quic };

// Sends through one new connection; the frames per second the delegate took, and the time
// from the connection's start to its first frame taken, in milliseconds.
struct Run {
    double rate = 0;
    double firstFrameMs = 0;
};

Run runOnce(Link& link, Carrier carrier, const QList<QByteArray>& frames, int slice)
{
    const auto key = std::make_shared<testing::RawSigningKeyProvider>(link.phone.raw);
    std::unique_ptr<testing::PhonePeer> ws;
    std::unique_ptr<testing::QUICSessionClient> quic;
    const int before = link.delegate->received;
    QElapsedTimer timer;
    timer.start();
    std::function<void(const QByteArray&)> send;
    if (carrier == Carrier::webSocket) {
        ws = std::make_unique<testing::PhonePeer>(link.phone.id, key, 0, link.clock);
        ws->connectTo(QStringLiteral("127.0.0.1"), *link.server->boundPort());
        spin([&] { return ws->state() != testing::PhonePeer::State::connecting; });
        send = [&](const QByteArray& frame) { ws->sendRaw(frame); };
    } else {
        quic = std::make_unique<testing::QUICSessionClient>(link.phone.id, key, 0, link.clock);
        quic->connect(QHostAddress(QHostAddress::LocalHost), *link.server->quicBoundPort(), link.server->spkiHash());
        spin([&] { return quic->state() != testing::QUICSessionClient::State::connecting; });
        send = [&](const QByteArray& frame) { quic->sendRaw(frame); };
    }
    Run run;
    send(frames.first());
    if (!spin([&] { return link.delegate->received > before; }))
        return run;
    run.firstFrameMs = double(timer.nsecsElapsed()) / 1e6;
    timer.restart();
    int sent = 1;
    while (sent < frames.size()) {
        const int until = std::min<int>(int(frames.size()), sent + slice);
        for (; sent < until; ++sent)
            send(frames[sent]);
        if (!spin([&] { return link.delegate->received - before >= sent - slice / 3; }))
            return run;
    }
    if (!spin([&] { return link.delegate->received - before == frames.size(); }))
        return run;
    run.rate = double(frames.size() - 1) * 1e9 / double(std::max<qint64>(1, timer.nsecsElapsed()));
    return run;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.debug=false"));
    int count = 10'000;
    int connects = 21;
    const QStringList args = app.arguments();
    if (const qsizetype at = args.indexOf(QStringLiteral("--frames")); at >= 0 && at + 1 < args.size())
        count = args.at(at + 1).toInt();
    if (const qsizetype at = args.indexOf(QStringLiteral("--connects")); at >= 0 && at + 1 < args.size())
        connects = args.at(at + 1).toInt();

    Link link;
    if (!link.server->quicBoundPort()) {
        std::printf("no QUIC listener\n");
        return 1;
    }
    // The WebSocket server closes a connection with more than 64 messages waiting: both
    // carriers send small frames in slices of 48 and wait for most of each slice.
    QList<Payload> small;
    for (int i = 0; i < count; ++i)
        small.append(bench::toolCallEvent());
    // Sealed bytes travel as base64: 3 MiB of them make a frame just under the 4 MiB limit.
    QList<Payload> large;
    for (int i = 0; i < 17; ++i)
        large.append(Payload::SealedCase{QByteArray(3 * 1024 * 1024 - 64 * 1024, char('a' + i))});

    const QList<QByteArray> wsSmall = link.frames(small);
    const QList<QByteArray> quicSmall = link.frames(small);
    const QList<QByteArray> wsLarge = link.frames(large);
    const QList<QByteArray> quicLarge = link.frames(large);
    std::printf("small frames: %d of %lld bytes; large frames: %lld of %lld bytes\n", count,
                static_cast<long long>(wsSmall.first().size()), static_cast<long long>(wsLarge.size() - 1),
                static_cast<long long>(wsLarge.first().size()));

    const Run wsSmallRun = runOnce(link, Carrier::webSocket, wsSmall, 48);
    const Run quicSmallRun = runOnce(link, Carrier::quic, quicSmall, 48);
    const Run wsLargeRun = runOnce(link, Carrier::webSocket, wsLarge, 2);
    const Run quicLargeRun = runOnce(link, Carrier::quic, quicLarge, 2);
    const double largeMiB = double(wsLarge.first().size()) / (1024.0 * 1024.0);

    QList<double> wsFirst;
    QList<double> quicFirst;
    for (int i = 0; i < connects; ++i) {
        wsFirst.append(runOnce(link, Carrier::webSocket, link.frames({bench::toolCallEvent()}), 1).firstFrameMs);
        quicFirst.append(runOnce(link, Carrier::quic, link.frames({bench::toolCallEvent()}), 1).firstFrameMs);
    }

    const auto ratio = [](double quic, double ws) { return ws > 0 ? quic / ws : 0.0; };
    std::printf("websocket, small: %.0f frames/s\n", wsSmallRun.rate);
    std::printf("quic,      small: %.0f frames/s (ratio %.2f)\n", quicSmallRun.rate, ratio(quicSmallRun.rate, wsSmallRun.rate));
    std::printf("websocket, large: %.1f MiB/s\n", wsLargeRun.rate * largeMiB);
    std::printf("quic,      large: %.1f MiB/s (ratio %.2f)\n", quicLargeRun.rate * largeMiB,
                ratio(quicLargeRun.rate, wsLargeRun.rate));
    std::printf("connect to first admitted frame, median of %d: websocket %.2f ms, quic (with handshake) %.2f ms\n",
                connects, median(wsFirst), median(quicFirst));
    return 0;
}

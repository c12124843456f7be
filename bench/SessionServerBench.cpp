// The local link's intake: 10 000 signed event frames of about 600 bytes sent by a phone peer
// over loopback and handed to the session server's delegate, against the same frames over a
// bare WebSocket pair that only reads each frame's header and checks its signature on
// arrival ("ratio" = server rate / bare rate; the aim is at least 0.6). The server runs once
// with its replay marks kept in memory only and once with them written to a marks file in
// the temporary folder before each delivery (the phone then sends without pausing). Not a
// Google Benchmark: each run is one timed pass of a real exchange.
//
// Run from a Release build: build-release/bench/quillmar_sessionserverbench [--frames N]

#include "QuillmarNetworking/Transport/ReplayMarksFile.h"
#include "protocol/Link/ReplayGuard.h"
#include "QuillmarNetworking/Transport/SessionServer.h"
#include "QuillmarNetworking/Transport/TransportRecords.h"
#include "QuillmarNetworking/tests/support/PhonePeer.h"

#include "QuillmarNetworking/Pairing/PairingTrustStore.h"

#include "protocol/Link/EnvelopeCodec.h"
#include "protocol/Link/ReplayGuard.h"

#include "models/Foundation/Clock.h"

#include "LinkBenchEvent.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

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

QList<QByteArray> makeFrames(const Phone& phone, int count)
{
    const auto key = crypto::Ed25519PrivateKey::fromRaw(phone.raw);
    QList<QByteArray> frames;
    for (int i = 0; i < count; ++i) {
        link::Envelope envelope{randomUuid(), quint64(i + 1), Date::fromUnixMilliseconds(1'765'000'000'000 + i),
                                phone.id, bench::toolCallEvent(), std::nullopt, {}};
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

double bareRate(const Phone& phone, const QList<QByteArray>& frames)
{
    const QByteArray publicKey = crypto::Ed25519PrivateKey::fromRaw(phone.raw).publicKey();
    QWebSocketServer server(QStringLiteral("bare"), QWebSocketServer::NonSecureMode);
    server.listen(QHostAddress::LocalHost, 0);
    int received = 0;
    QObject::connect(&server, &QWebSocketServer::newConnection, &server, [&] {
        QWebSocket* socket = server.nextPendingConnection();
        socket->setParent(&server);
        QObject::connect(socket, &QWebSocket::binaryMessageReceived, socket, [&](const QByteArray& frame) {
            (void)link::EnvelopeCodec::decodeHeader(frame).verify(publicKey);
            ++received;
        });
    });
    QWebSocket client;
    client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(server.serverPort())));
    spin([&] { return client.state() == QAbstractSocket::ConnectedState; });
    QElapsedTimer timer;
    timer.start();
    for (const QByteArray& frame : frames)
        client.sendBinaryMessage(frame);
    if (!spin([&] { return received == frames.size(); }))
        return 0;
    return frames.size() * 1000.0 / double(std::max<qint64>(1, timer.elapsed()));
}

double serverRate(const Phone& phone, const QList<QByteArray>& frames, bool persist)
{
    QTemporaryDir dir;
    const ManualClock clock(Date::fromUnixMilliseconds(1'765'000'000'000));
    networking::PairingTrustStore trust;
    networking::PairingPeer peer;
    peer.deviceID = phone.id;
    peer.signingKey = crypto::Ed25519PrivateKey::fromRaw(phone.raw).publicKey();
    trust.upsert(peer);
    link::ReplayGuard guard(clock);
    ReplayMarksFile marks(dir.filePath(QString::fromLatin1(ReplayMarksFile::kFileName)));
    SessionServer server(trust, guard, persist ? &marks : nullptr, clock);
    auto delegate = std::make_shared<CountingDelegate>();
    server.setDelegate(delegate);
    bool started = false;
    [](SessionServer& server, bool& started) -> QCoro::Task<void> {
        co_await server.start(QStringLiteral("bench"), 0, false);
        started = true;
    }(server, started);
    spin([&] { return started; });
    testing::PhonePeer phonePeer(phone.id, std::make_shared<testing::RawSigningKeyProvider>(phone.raw), 0, clock);
    phonePeer.connectTo(QStringLiteral("127.0.0.1"), *server.boundPort());
    spin([&] { return phonePeer.state() == testing::PhonePeer::State::connected; });
    QElapsedTimer timer;
    timer.start();
    // Without a marks file: sent in slices, as a phone does, since the server closes a
    // connection with more than 64 messages waiting. With one, the frames judged while a
    // write runs wait for the next write together whatever their number (within 16 MiB):
    // sent all at once, as the bare run does.
    const int slice = persist ? int(frames.size()) : 48;
    int sent = 0;
    while (sent < frames.size()) {
        const int until = std::min<int>(int(frames.size()), sent + slice);
        for (; sent < until; ++sent)
            phonePeer.sendRaw(frames[sent]);
        if (!spin([&] { return delegate->received >= sent - 16; }))
            return 0;
    }
    if (!spin([&] { return delegate->received == frames.size(); }))
        return 0;
    return frames.size() * 1000.0 / double(std::max<qint64>(1, timer.elapsed()));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.debug=false"));
    int count = 10'000;
    const QStringList args = app.arguments();
    if (const qsizetype at = args.indexOf(QStringLiteral("--frames")); at >= 0 && at + 1 < args.size())
        count = args.at(at + 1).toInt();
    const Phone phone;
    const QList<QByteArray> frames = makeFrames(phone, count);
    std::printf("frames: %d of %lld bytes\n", count, static_cast<long long>(frames.first().size()));
    const double bare = bareRate(phone, frames);
    const double memory = serverRate(phone, frames, false);
    const double disk = serverRate(phone, frames, true);
    std::printf("bare websocket + verify: %.0f frames/s\n", bare);
    std::printf("session server, marks in memory: %.0f frames/s (ratio %.2f)\n", memory, bare > 0 ? memory / bare : 0.0);
    std::printf("session server, marks on disk:   %.0f frames/s (ratio %.2f)\n", disk, bare > 0 ? disk / bare : 0.0);
    return 0;
}
